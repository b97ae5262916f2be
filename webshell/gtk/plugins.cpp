#include "webshell/gtk/gtk_app.h"

namespace webshell::gtk {
void add_event_plugin(PluginTable& table);
}

namespace webshell {

void add_core_plugins(PluginTable& table) { gtk::add_event_plugin(table); }

}  // namespace webshell
