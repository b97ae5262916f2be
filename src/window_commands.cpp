#include "src/window_commands.h"

#include <algorithm>

#include "platform/process.h"
#include "platform/system.h"
#include "scripts/page_script.h"
#include "src/args.h"
#include "src/page_text.h"
#include "src/start_address.h"
#include "url/url.h"

namespace shell {

double window_extent(std::optional<double> value, double fallback, double lo, double hi) {
  if (!value) return fallback;
  return std::min(std::max(*value, lo), hi);
}

std::string further_window_label(const std::optional<std::string>& label) {
  std::string kept;
  if (label) {
    for (char c : *label) {
      if (kept.size() == 48) break;
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (ok) kept += c;
    }
  }
  return kept.empty() ? "kelvo-game" : kept;
}

std::expected<void, std::string> window_ctl(webshell::WindowHandle& window, std::string_view op,
                                            std::optional<double> width, std::optional<double> height) {
  if (op == "size") {
    const SizeRule& r = kWindowCtlSize;
    (void)window.set_fullscreen(false);
    (void)window.unmaximize();
    auto sized = window.set_inner_size(window_extent(width, r.default_width, r.min_width, r.max_width),
                                       window_extent(height, r.default_height, r.min_height, r.max_height));
    if (sized) (void)window.center();
    return sized;
  }
  if (op == "close") return window.close();
  if (op == "front") {
    (void)window.show();
    return window.set_focus();
  }
  if (op == "framed") return window.set_decorations(true);
  if (op == "frameless") return window.set_decorations(false);
  if (op == "maximize") return window.maximize();
  if (op == "fullscreen") return window.set_fullscreen(true);
  return std::unexpected("kelvo_window_ctl: unknown op");
}

std::expected<void, std::string> open_window(webshell::AppHandle& app, const OpenWindowRequest& request) {
  auto address = on_platform_host(request.url);
  if (!address) {
    switch (address.error()) {
      case HostRule::no_panel_address: return std::unexpected("kelvo_open_window: no panel address");
      case HostRule::bad_address: return std::unexpected("kelvo_open_window: bad address");
      default: return std::unexpected("kelvo_open_window: foreign host refused");
    }
  }
  auto start = url::parse(builtin_start_address());
  if (!start) return std::unexpected("kelvo_open_window: no panel address");

  std::string label = further_window_label(request.label);
  if (auto existing = app.get_window(label)) {
    (void)(*existing)->show();
    (void)(*existing)->set_focus();
    return {};
  }

  const SizeRule& r = kOpenWindowSize;
  webshell::WindowSettings settings;
  settings.label = label;
  settings.url = address->href();
  settings.title = request.title.value_or("کلوو");
  settings.width = window_extent(request.width, r.default_width, r.min_width, r.max_width);
  settings.height = window_extent(request.height, r.default_height, r.min_height, r.max_height);
  settings.init_scripts.push_back(further_init_script(start->href(), scripts::page_script()));
  auto window = app.create_window(settings);
  if (!window) return std::unexpected(window.error());
  (void)(*window)->set_focus();
  return {};
}

std::expected<void, std::string> open_app_window(std::string_view url) {
  auto address = on_platform_host(url);
  if (!address) {
    switch (address.error()) {
      case HostRule::no_panel_address: return std::unexpected("kelvo_open_app_window: no panel address");
      case HostRule::bad_address: return std::unexpected("bad address");
      default: return std::unexpected("foreign host refused");
    }
  }
  auto exe = platform::current_exe();
  if (!exe) return std::unexpected(exe.error());
  // The new instance is on its own: not waited for, not tracked.
  return platform::spawn_detached(exe->string(), {address->href()});
}

namespace {

using args::settle_error;
using args::answer;
}  // namespace

void cmd_kelvo_window_ctl(webshell::InvokeMessage& m) {
  constexpr std::string_view name = "kelvo_window_ctl";
  auto op = args::required_string(m.body, name, "op");
  if (settle_error(m, op)) return;
  auto width = args::optional_number(m.body, name, "width");
  if (settle_error(m, width)) return;
  auto height = args::optional_number(m.body, name, "height");
  if (settle_error(m, height)) return;
  answer(m, window_ctl(*m.window, *op, *width, *height));
}

void cmd_kelvo_open_window(webshell::InvokeMessage& m) {
  constexpr std::string_view name = "kelvo_open_window";
  OpenWindowRequest request;
  auto url = args::required_string(m.body, name, "url");
  if (settle_error(m, url)) return;
  request.url = *url;
  auto width = args::optional_number(m.body, name, "width");
  if (settle_error(m, width)) return;
  request.width = *width;
  auto height = args::optional_number(m.body, name, "height");
  if (settle_error(m, height)) return;
  request.height = *height;
  auto label = args::optional_string(m.body, name, "label");
  if (settle_error(m, label)) return;
  request.label = *label;
  auto title = args::optional_string(m.body, name, "title");
  if (settle_error(m, title)) return;
  request.title = *title;
  answer(m, open_window(*m.app, request));
}

void cmd_kelvo_open_app_window(webshell::InvokeMessage& m) {
  auto url = args::required_string(m.body, "kelvo_open_app_window", "url");
  if (settle_error(m, url)) return;
  answer(m, open_app_window(*url));
}

}  // namespace shell
