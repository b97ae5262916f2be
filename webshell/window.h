#pragma once
// A window with its web view, as commands see it. Every method may be called from any
// thread: the real backend carries the call to the main thread and waits for it.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webshell/json.h"

namespace webshell {

using Status = std::expected<void, std::string>;

// Outcome of one top-level navigation; `error_status` follows WebView2's web error numbering
// (0 unknown, 5 certificate invalid, 7 timeout, 12 cannot connect, 13 host not resolved,
// 14 cancelled, ...).
struct NavigationResult {
  bool success = false;
  int error_status = 0;
  std::string uri;
};

struct WindowSettings {
  std::string label;
  // An external address, or a path of the embedded front-end when `app_asset` is set.
  std::string url;
  bool app_asset = false;
  std::string title;
  double width = 800, height = 600;  // inner size, logical pixels
  std::optional<std::pair<double, double>> min_size;
  // Run before every page load, in the main frame only, at document start, in order.
  std::vector<std::string> init_scripts;
  bool visible = true;
  bool focus = true;
};

class WindowHandle {
 public:
  virtual ~WindowHandle() = default;

  virtual std::string label() const = 0;
  virtual std::string webview_label() const { return label(); }
  // The web view's current address.
  virtual std::expected<std::string, std::string> url() = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_inner_size(double width, double height) = 0;
  virtual Status center() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Status set_decorations(bool on) = 0;
  virtual Status close() = 0;

  virtual Status navigate(const std::string& url) = 0;
  // Shows `html` in place of the current page; inside a navigation handler it replaces
  // the failed page without a history entry.
  virtual Status navigate_to_string(const std::string& html) = 0;
  // Clears every kind of browsing data of the web view's profile; does not wait.
  virtual Status clear_all_browsing_data() = 0;

  // Called on the main thread after every top-level navigation.
  virtual void on_navigation_completed(std::function<void(WindowHandle&, const NavigationResult&)> fn) = 0;
  // Called on the main thread when the window gains (true) or loses (false) the focus.
  virtual void on_focus_changed(std::function<void(bool focused)> fn) = 0;
};

using Window = std::shared_ptr<WindowHandle>;

}  // namespace webshell
