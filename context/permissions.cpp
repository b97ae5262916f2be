#include "context/permissions.h"

#include <string_view>
#include <utility>

namespace context {
namespace {

// One core plugin: its commands, and which of them its default set grants.
struct PluginCommands {
  const char* plugin;
  std::vector<std::string_view> granted;  // by the plugin's default set
  std::vector<std::string_view> others;
};

// The default sets grant read-only queries and a few harmless helpers; nothing that moves,
// resizes, closes, shows, hides or focuses a window, or navigates a web view.
const std::vector<PluginCommands>& plugin_commands() {
  static const std::vector<PluginCommands> table = {
      {"app",
       {"version", "name", "framework_version", "identifier", "bundle_type", "supports_multiple_windows",
        "register_listener", "remove_listener"},
       {"app_show", "app_hide", "default_window_icon", "fetch_data_store_identifiers", "remove_data_store",
        "set_app_theme", "set_dock_visibility"}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked",
        "set_checked", "set_icon"},
       {}},
      {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"resources", {"close"}, {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click", "set_menu_on_left_click"},
       {}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "webview_navigate", "set_webview_size",
        "set_webview_position", "set_webview_focus", "set_webview_zoom", "webview_hide", "webview_show", "print",
        "reparent", "clear_all_browsing_data", "set_webview_background_color"}},
      {"window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top", "title",
        "current_monitor", "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position",
        "theme", "activity_name", "scene_identifier", "internal_toggle_maximize"},
       {"create",
        "center",
        "request_user_attention",
        "set_resizable",
        "set_maximizable",
        "set_minimizable",
        "set_closable",
        "set_title",
        "maximize",
        "unmaximize",
        "minimize",
        "unminimize",
        "show",
        "hide",
        "close",
        "destroy",
        "set_decorations",
        "set_shadow",
        "set_effects",
        "set_always_on_top",
        "set_always_on_bottom",
        "set_content_protected",
        "set_size",
        "set_min_size",
        "set_max_size",
        "set_size_constraints",
        "set_position",
        "set_fullscreen",
        "set_simple_fullscreen",
        "set_focus",
        "set_focusable",
        "set_enabled",
        "set_icon",
        "set_skip_taskbar",
        "set_cursor_grab",
        "set_cursor_visible",
        "set_cursor_icon",
        "set_cursor_position",
        "set_ignore_cursor_events",
        "start_dragging",
        "start_resize_dragging",
        "set_progress_bar",
        "set_badge_count",
        "set_overlay_icon",
        "set_badge_label",
        "set_visible_on_all_workspaces",
        "set_title_bar_style",
        "set_theme",
        "set_background_color",
        "toggle_maximize"}},
  };
  return table;
}

void add_pair(Manifest& m, std::string_view command) {
  std::string suffix = permission_suffix(command);
  Permission allow{"allow-" + suffix, std::nullopt, {std::string(command)}, {}};
  Permission deny{"deny-" + suffix, std::nullopt, {}, {std::string(command)}};
  m.permissions.emplace(allow.identifier, std::move(allow));
  m.permissions.emplace(deny.identifier, std::move(deny));
}

}  // namespace

const std::vector<std::string>& own_commands() {
  static const std::vector<std::string> commands = {
      "vesko_devtools",       "vesko_private_window",   "vesko_set_options",     "kelvo_app_ready",
      "kelvo_gate_open",      "kelvo_gate_show",        "kelvo_open_app_window", "kelvo_open_window",
      "kelvo_dolvik_begin",   "kelvo_dolvik_cancel",    "kelvo_dolvik_chunk",    "kelvo_dolvik_install",
      "kelvo_dolvik_installed", "kelvo_dolvik_launch",  "kelvo_rd_info",         "kelvo_rd_new_password",
      "kelvo_rd_set_password", "kelvo_rd_start",        "kelvo_signin_forget",   "kelvo_signin_forget_here",
      "kelvo_signin_mint",    "kelvo_signin_share",     "kelvo_signin_state",    "kelvo_update_begin",
      "kelvo_update_chunk",   "kelvo_update_install",   "kelvo_window_ctl",      "tts_available",
      "tts_speak",            "tts_stop",
  };
  return commands;
}

std::string permission_suffix(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

Manifest app_manifest() {
  Manifest m;
  for (const auto& command : own_commands()) add_pair(m, command);
  return m;
}

Manifests framework_manifests() {
  Manifests out;
  Manifest core;
  PermissionSet core_default{"default", {}};
  // The order in which the core manifest's default set lists the plugins' sets.
  for (const char* plugin : {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"})
    core_default.members.push_back(std::string("core:") + plugin + ":default");
  core.default_set = std::move(core_default);
  out.emplace("core", std::move(core));

  for (const auto& p : plugin_commands()) {
    Manifest m;
    PermissionSet defaults{"default", {}};
    for (auto command : p.granted) {
      add_pair(m, command);
      defaults.members.push_back("allow-" + permission_suffix(command));
    }
    for (auto command : p.others) add_pair(m, command);
    m.default_set = std::move(defaults);
    out.emplace(std::string("core:") + p.plugin, std::move(m));
  }
  return out;
}

Manifests all_manifests() {
  Manifests out = framework_manifests();
  out.emplace(kAppManifest, app_manifest());
  return out;
}

}  // namespace context
