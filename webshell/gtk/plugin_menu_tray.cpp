// Menus and tray icons: the access rules admit their commands, but this window layer has
// neither, so every one of them says so instead of pretending to work.
#include "webshell/gtk/gtk_app.h"

namespace webshell::gtk {

void add_menu_tray_plugins(PluginTable& table) {
  for (const char* name :
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
        "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}) {
    table[std::string("plugin:menu|") + name] = [](InvokeMessage& m) {
      m.resolver->reject("menus are not supported by this window layer");
    };
  }
  for (const char* name : {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                           "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click",
                           "set_menu_on_left_click"}) {
    table[std::string("plugin:tray|") + name] = [](InvokeMessage& m) {
      m.resolver->reject("tray icons are not supported by this window layer");
    };
  }
}

}  // namespace webshell::gtk
