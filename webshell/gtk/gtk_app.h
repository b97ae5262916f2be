#pragma once
// The real backend: GTK 3 windows with WebKitGTK web views.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "webshell/app.h"
#include "webshell/builder.h"
#include "webshell/invoke.h"
#include "webshell/plugins.h"

namespace webshell::gtk {

class GtkApp;

// The script world of the bridge's end: the only world that can reach the native side.
inline constexpr const char* kBridgeWorld = "webshell-bridge";

class NativeWindow final : public WindowHandle, public std::enable_shared_from_this<NativeWindow> {
 public:
  NativeWindow(GtkApp* app, std::string label) : app_(app), label_(std::move(label)) {}
  ~NativeWindow() override;

  std::string label() const override { return label_; }
  std::expected<std::string, std::string> url() override;
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status set_inner_size(double width, double height) override;
  Status center() override;
  Status set_fullscreen(bool on) override;
  Status maximize() override;
  Status unmaximize() override;
  Status set_decorations(bool on) override;
  Status close() override;
  Status navigate(const std::string& url) override;
  Status navigate_to_string(const std::string& html) override;
  Status clear_all_browsing_data() override;
  void on_navigation_completed(std::function<void(WindowHandle&, const NavigationResult&)> fn) override;
  void on_focus_changed(std::function<void(bool)> fn) override;

  // Main thread only, while alive().
  bool alive() const { return window_ != nullptr; }
  GtkWindow* native_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* native_webview() const { return view_; }
  std::string current_uri() const;
  void hold_unanswered(WebKitScriptMessageReply* reply);
  // Hands an event to the page's listeners of `event` (main thread only), while the page that is
  // shown may still listen.
  void deliver_event(const std::string& event, const std::string& payload_json);
  // A clearing of the browsing data has finished (main thread only): the address asked for
  // meanwhile is loaded once none is left.
  void clearing_done();

  // Event listeners that the page registered, by event and by the document that registered
  // them (main thread only). A newly committed document starts with none.
  std::map<std::string, std::map<std::string, std::set<long long>>> listeners;
  // Listeners of application events that the page registered (main thread only); likewise.
  std::map<std::string, std::set<long long>> app_listeners;

 private:
  friend class GtkApp;
  template <class F>
  Status on_main(F&& fn);

  void build(const WindowSettings& settings);
  void destroyed();
  void navigation_done(const NavigationResult& result);
  bool handle_failure(const std::string& uri, int status);

  static void on_destroy(GtkWidget*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self);
  static gboolean on_tls_error(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

  GtkApp* app_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::vector<std::function<void(WindowHandle&, const NavigationResult&)>> nav_handlers_;
  std::vector<std::function<void(bool)>> focus_handlers_;
  // Set while a failed navigation is being reported, so navigate_to_string replaces the failed page.
  std::optional<std::string> failing_uri_;
  std::optional<std::string> replacement_;
  // Set when the current load has ended without an outcome to report as finished: its failure was
  // reported, or it was refused and is being loaded again. WebKit still signals a finish for it.
  bool finish_is_not_outcome_ = false;
  // The address of the page that is shown: set when a load commits, never from a load only begun.
  std::string committed_uri_;
  bool provisional_ = false;
  std::deque<WebKitScriptMessageReply*> unanswered_;
  // Clearings of the browsing data not yet finished, and the address asked for meanwhile: it is
  // loaded once they are done, so that its requests carry nothing of what was being cleared.
  int clearings_ = 0;
  std::optional<std::string> after_clearing_;
  // The inner size last asked for, until a centring has used it.
  std::optional<std::pair<int, int>> asked_size_;
};

class GtkApp final : public AppHandle {
 public:
  GtkApp(Context context, InvokeHandler handler, std::optional<TestTrust> trust, bool trace);
  ~GtkApp() override;

  const Context& context() const override { return context_; }
  Runtime& runtime() override { return runtime_; }
  std::expected<Window, std::string> create_window(const WindowSettings& settings) override;
  std::optional<Window> get_window(std::string_view label) override;
  std::vector<Window> windows() override;
  Status emit(std::string_view event, const Json& payload) override;
  Status request_exit(int code) override;

  std::expected<void, std::string> init();
  int run(SetupHook setup);

  // Main thread only.
  void dispatch(const std::shared_ptr<NativeWindow>& window, std::string command, InvokeBody body,
                const std::string& page_href, std::string document, std::shared_ptr<Resolver> resolver);
  // Whether the access rules let the page that `window` shows now call `key`.
  bool admits(NativeWindow& window, std::string_view key) const;
  void window_destroyed(NativeWindow* window);
  bool accepts_test_certificate(GTlsCertificate* cert, const std::string& host);
  const std::string& invoke_key() const { return invoke_key_; }
  const std::string& page_api_script() const { return page_api_; }
  const std::string& bridge_script() const { return bridge_; }
  bool trace() const { return trace_; }
  WebKitWebContext* web_context() const { return web_context_; }
  const PluginTable& plugins() const { return plugins_; }
  std::shared_ptr<GtkApp> self() { return std::static_pointer_cast<GtkApp>(shared_from_this()); }

 private:
  GTlsCertificate* read_test_certificate() const;  // a new reference, or null
  void allow_test_certificate();

  Context context_;
  InvokeHandler handler_;
  std::optional<TestTrust> trust_;
  bool trace_;
  Runtime runtime_;
  PluginTable plugins_;
  std::string invoke_key_;
  std::string page_api_;
  std::string bridge_;
  WebKitWebContext* web_context_ = nullptr;
  std::vector<std::shared_ptr<NativeWindow>> windows_;  // main thread only
  int exit_code_ = 0;
  bool running_ = false;
};

}  // namespace webshell::gtk
