// Files dragged onto the window: the shell takes drags away from the web
// view and tells the page with "drag-drop" events ({type, paths}); the page
// gets the files' paths, never their contents.
#include "shell/shell_gtk.h"

#include <string>
#include <vector>

#include "app/drag_drop.h"

namespace shell {
namespace {

constexpr const char* kUriList = "text/uri-list";

bool offers_files(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string(kUriList);
    for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
        if (GDK_POINTER_TO_ATOM(item->data) == uri_list) return true;
    }
    return false;
}

void emit_drag(Shell& shell, const char* type, const std::vector<std::string>& paths = {}) {
    shell.handle->emit("drag-drop", app::drag_drop::payload(type, paths));
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    if (!offers_files(context)) return FALSE;  // anything else is the web view's business
    auto& shell = *static_cast<Shell*>(data);
    emit_drag(shell, shell.dragging ? "over" : "enter");
    shell.dragging = true;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (!offers_files(context)) return;
    if (shell.dragging) {
        shell.dragging = false;
        emit_drag(shell, "leave");
    }
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!offers_files(context)) return FALSE;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
    return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                      guint time, gpointer data) {
    if (gtk_selection_data_get_target(selection) != gdk_atom_intern_static_string(kUriList)) return;
    auto& shell = *static_cast<Shell*>(data);
    std::vector<std::string> paths;
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** uri = uris; uris != nullptr && *uri != nullptr; ++uri) {
        // Only local files have a path; other dropped addresses are left out.
        if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr); path != nullptr) {
            paths.push_back(path);
            g_free(path);
        }
    }
    g_strfreev(uris);
    shell.dragging = false;
    emit_drag(shell, "drop", paths);
    gtk_drag_finish(context, TRUE, FALSE, time);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void install_drag_and_drop(Shell& shell) {
    // The web view stops being a drop target, so drags reach the window,
    // which takes files only.
    gtk_drag_dest_unset(GTK_WIDGET(shell.view));
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>(kUriList), 0, 0}};
    GtkWidget* window = shell.window;
    gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), kTargets, 1, GDK_ACTION_COPY);
    g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), &shell);
    g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), &shell);
    g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), &shell);
    g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data_received), &shell);
}

}  // namespace shell
