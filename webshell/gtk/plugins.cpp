#include "webshell/gtk/gtk_app.h"

namespace webshell::gtk {
void add_app_plugin(PluginTable& table);
void add_event_plugin(PluginTable& table);
void add_image_plugin(PluginTable& table);
void add_menu_tray_plugins(PluginTable& table);
void add_path_plugin(PluginTable& table);
void add_resources_plugin(PluginTable& table);
void add_webview_plugin(PluginTable& table);
void add_window_plugin(PluginTable& table);
}  // namespace webshell::gtk

namespace webshell {

void add_core_plugins(PluginTable& table) {
  gtk::add_app_plugin(table);
  gtk::add_event_plugin(table);
  gtk::add_image_plugin(table);
  gtk::add_menu_tray_plugins(table);
  gtk::add_path_plugin(table);
  gtk::add_resources_plugin(table);
  gtk::add_webview_plugin(table);
  gtk::add_window_plugin(table);
}

}  // namespace webshell
