#include "util/uuid.h"

#include <glib.h>

namespace util {

// Copies GLib's random UUID text, then frees GLib's buffer.
std::string new_uuid_v4() {
    gchar* text = g_uuid_string_random();
    std::string out(text);
    g_free(text);
    return out;
}

}  // namespace util
