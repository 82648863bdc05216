#include "app/shell_facility.h"

namespace app::facility {

util::Result<const app_config::ShellFacility*> check(std::string_view name) {
    const auto* facility = app_config::find_shell_facility(name);
    if (facility == nullptr) return util::fail("Shell facility {} not found", name);
    if (!facility->permission.empty() && !app_config::is_granted(app_config::kMainWindow.label, facility->permission)) {
        return util::fail("Shell facility {} is not allowed", name);
    }
    return facility;
}

util::Status check_open_url(std::string_view url) {
    if (!app_config::shell_open_allows(url)) return util::fail("Not allowed to open url {}", url);
    return {};
}

}  // namespace app::facility
