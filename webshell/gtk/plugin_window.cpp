// The window plugin: read-only queries answered from the real GtkWindow and its monitors,
// and the title-bar maximize toggle. Positions and sizes are physical pixels (GTK's
// logical pixels times the scale factor).
#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/plugin_args.h"

namespace webshell::gtk {

namespace {

Json point(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }
Json extent(int w, int h, int scale) { return {{"width", w * scale}, {"height", h * scale}}; }

Json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  int s = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? Json(model) : Json()},
          {"size", extent(geometry.width, geometry.height, s)},
          {"position", point(geometry.x, geometry.y, s)},
          {"scaleFactor", static_cast<double>(s)},
          {"workArea", {{"position", point(work.x, work.y, s)}, {"size", extent(work.width, work.height, s)}}}};
}

// The monitor whose physical rectangle holds the point, if any.
GdkMonitor* monitor_at(GdkDisplay* display, double x, double y) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    double s = gdk_monitor_get_scale_factor(monitor);
    if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s) return monitor;
  }
  return nullptr;
}

// The window a query is about: the one named by `label`, or the caller's.
std::shared_ptr<NativeWindow> target(InvokeMessage& m, const char* command) {
  auto label = args::optional_string(m, command, "label");
  if (args::failed(m, label)) return nullptr;
  std::shared_ptr<NativeWindow> w;
  if (!*label) {
    w = std::static_pointer_cast<NativeWindow>(m.window);
  } else if (auto found = m.app->get_window(**label)) {
    w = std::static_pointer_cast<NativeWindow>(*found);
  }
  if (!w || !w->alive()) {
    m.resolver->reject(std::string(command) + ": " + (*label ? "no window labelled `" + **label + "`" : "window closed"));
    return nullptr;
  }
  return w;
}

GdkWindowState gdk_state(GtkWindow* win) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
}

int scale_of(GtkWindow* win) { return gtk_widget_get_scale_factor(GTK_WIDGET(win)); }

using Query = Json (*)(GtkWindow*);

const std::vector<std::pair<const char*, Query>>& queries() {
  static const std::vector<std::pair<const char*, Query>> table = {
      {"scale_factor", [](GtkWindow* w) -> Json { return static_cast<double>(scale_of(w)); }},
      {"inner_position",
       [](GtkWindow* w) -> Json {
         int x = 0, y = 0;
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         if (gdk) gdk_window_get_origin(gdk, &x, &y);
         else gtk_window_get_position(w, &x, &y);
         return point(x, y, scale_of(w));
       }},
      {"outer_position",
       [](GtkWindow* w) -> Json {
         int x = 0, y = 0;
         if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
           GdkRectangle frame;
           gdk_window_get_frame_extents(gdk, &frame);
           x = frame.x;
           y = frame.y;
         } else {
           gtk_window_get_position(w, &x, &y);
         }
         return point(x, y, scale_of(w));
       }},
      {"inner_size",
       [](GtkWindow* w) -> Json {
         int width = 0, height = 0;
         gtk_window_get_size(w, &width, &height);
         return extent(width, height, scale_of(w));
       }},
      {"outer_size",
       [](GtkWindow* w) -> Json {
         int width = 0, height = 0;
         if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) {
           GdkRectangle frame;
           gdk_window_get_frame_extents(gdk, &frame);
           width = frame.width;
           height = frame.height;
         } else {
           gtk_window_get_size(w, &width, &height);
         }
         return extent(width, height, scale_of(w));
       }},
      {"is_fullscreen", [](GtkWindow* w) -> Json { return (gdk_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }},
      {"is_minimized", [](GtkWindow* w) -> Json { return (gdk_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }},
      {"is_maximized", [](GtkWindow* w) -> Json { return gtk_window_is_maximized(w) != FALSE; }},
      {"is_focused", [](GtkWindow* w) -> Json { return gtk_window_is_active(w) != FALSE; }},
      {"is_decorated", [](GtkWindow* w) -> Json { return gtk_window_get_decorated(w) != FALSE; }},
      {"is_resizable", [](GtkWindow* w) -> Json { return gtk_window_get_resizable(w) != FALSE; }},
      // GTK has no switch of its own for these: a window that cannot be resized cannot be
      // maximized, and a normal top-level window can always be iconified.
      {"is_maximizable", [](GtkWindow* w) -> Json { return gtk_window_get_resizable(w) != FALSE; }},
      {"is_minimizable",
       [](GtkWindow* w) -> Json { return gtk_window_get_type_hint(w) == GDK_WINDOW_TYPE_HINT_NORMAL; }},
      {"is_closable", [](GtkWindow* w) -> Json { return gtk_window_get_deletable(w) != FALSE; }},
      {"is_visible", [](GtkWindow* w) -> Json { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; }},
      {"is_enabled", [](GtkWindow* w) -> Json { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE; }},
      {"is_always_on_top", [](GtkWindow* w) -> Json { return (gdk_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }},
      {"title",
       [](GtkWindow* w) -> Json {
         const char* title = gtk_window_get_title(w);
         return title ? title : "";
       }},
      {"current_monitor",
       [](GtkWindow* w) -> Json {
         GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
         if (!gdk) return nullptr;
         return monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w)), gdk));
       }},
      {"primary_monitor",
       [](GtkWindow* w) -> Json {
         return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))));
       }},
      {"available_monitors",
       [](GtkWindow* w) -> Json {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         Json out = Json::array();
         for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
           out.push_back(monitor_json(gdk_display_get_monitor(display, i)));
         return out;
       }},
      {"cursor_position",
       [](GtkWindow* w) -> Json {
         GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
         GdkSeat* seat = gdk_display_get_default_seat(display);
         GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
         if (!pointer) return nullptr;
         int x = 0, y = 0;
         gdk_device_get_position(pointer, nullptr, &x, &y);
         GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
         return point(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
       }},
      {"theme",
       [](GtkWindow* w) -> Json {
         gboolean dark = FALSE;
         g_object_get(gtk_widget_get_settings(GTK_WIDGET(w)), "gtk-application-prefer-dark-theme", &dark, nullptr);
         return dark ? "dark" : "light";
       }},
  };
  return table;
}

void monitor_from_point(InvokeMessage& m) {
  auto w = target(m, "monitor_from_point");
  if (!w) return;
  auto x = args::required_number(m, "monitor_from_point", "x");
  if (args::failed(m, x)) return;
  auto y = args::required_number(m, "monitor_from_point", "y");
  if (args::failed(m, y)) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w->native_window()));
  m.resolver->resolve(monitor_json(monitor_at(display, *x, *y)));
}

void get_all_windows(InvokeMessage& m) {
  Json labels = Json::array();
  for (const auto& w : m.app->windows()) labels.push_back(w->label());
  m.resolver->resolve(labels);
}

// What a double click on the title bar does: maximize, or restore a maximized window.
void internal_toggle_maximize(InvokeMessage& m) {
  auto w = target(m, "internal_toggle_maximize");
  if (!w) return;
  GtkWindow* win = w->native_window();
  if (gtk_window_get_resizable(win)) {
    if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
    else gtk_window_maximize(win);
  }
  m.resolver->resolve(nullptr);
}

}  // namespace

void add_window_plugin(PluginTable& table) {
  for (const auto& [name, query] : queries()) {
    table[std::string("plugin:window|") + name] = [name, query](InvokeMessage& m) {
      if (auto w = target(m, name)) m.resolver->resolve(query(w->native_window()));
    };
  }
  table["plugin:window|monitor_from_point"] = monitor_from_point;
  table["plugin:window|get_all_windows"] = get_all_windows;
  table["plugin:window|internal_toggle_maximize"] = internal_toggle_maximize;
  // Identifiers of mobile platforms' windows; a desktop window has none.
  for (const char* name : {"activity_name", "scene_identifier"}) {
    table[std::string("plugin:window|") + name] = [name](InvokeMessage& m) {
      m.resolver->reject(std::string(name) + ": not supported on this platform");
    };
  }
}

}  // namespace webshell::gtk
