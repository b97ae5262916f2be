#pragma once
// The page's window commands: control of its own window, further windows of this process,
// and a second shell process on a platform address.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/app.h"
#include "webshell/invoke.h"
#include "webshell/window.h"

namespace shell {

struct SizeRule {
  double default_width, default_height;
  double min_width, max_width;
  double min_height, max_height;
};
inline constexpr SizeRule kWindowCtlSize{1280, 800, 320, 7680, 240, 4320};
inline constexpr SizeRule kOpenWindowSize{1280, 800, 480, 7680, 360, 4320};

// The default when absent, else kept within [lo, hi].
double window_extent(std::optional<double> value, double fallback, double lo, double hi);

// ASCII letters, digits, '_' and '-' of `label`, at most 48; "kelvo-game" when none are left.
std::string further_window_label(const std::optional<std::string>& label);

// One operation on the calling window: size, close, front, framed, frameless, maximize, fullscreen.
std::expected<void, std::string> window_ctl(webshell::WindowHandle& window, std::string_view op,
                                            std::optional<double> width, std::optional<double> height);

struct OpenWindowRequest {
  std::string url;
  std::optional<double> width, height;
  std::optional<std::string> label, title;
};
// Opens a further window on the platform's host, or brings the window of that label forward.
std::expected<void, std::string> open_window(webshell::AppHandle& app, const OpenWindowRequest& request);

// Starts this program again, detached, with the address as its one argument.
std::expected<void, std::string> open_app_window(std::string_view url);

void cmd_kelvo_window_ctl(webshell::InvokeMessage& m);
void cmd_kelvo_open_window(webshell::InvokeMessage& m);
void cmd_kelvo_open_app_window(webshell::InvokeMessage& m);

}  // namespace shell
