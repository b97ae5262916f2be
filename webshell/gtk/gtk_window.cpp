#include <cstdio>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "webshell/gtk/gtk_app.h"
#include "webshell/gtk/load_errors.h"
#include "webshell/main_thread.h"

namespace webshell::gtk {

namespace {
constexpr const char* kClosed = "window closed";
}

NativeWindow::~NativeWindow() = default;

template <class F>
Status NativeWindow::on_main(F&& fn) {
  auto self = shared_from_this();
  // After the loop has ended the window is gone with it.
  return run_on_main([self, fn = std::forward<F>(fn)]() -> Status {
           if (!self->alive()) return std::unexpected(kClosed);
           return fn();
         })
      .value_or(std::unexpected(kClosed));
}

std::string NativeWindow::current_uri() const { return view_ ? committed_uri_ : ""; }

void NativeWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  // The web view names the address of a load it has only begun; rights follow the page that is
  // shown, so only same-document changes (history API, fragment) are taken here.
  auto* self = static_cast<NativeWindow*>(data);
  if (self->provisional_ || !self->view_) return;
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->committed_uri_ = uri ? uri : "";
}

std::expected<std::string, std::string> NativeWindow::url() {
  auto self = shared_from_this();
  return run_on_main([self]() -> std::expected<std::string, std::string> {
           if (!self->alive()) return std::unexpected(kClosed);
           return self->current_uri();
         })
      .value_or(std::unexpected(kClosed));
}

Status NativeWindow::show() {
  return on_main([this]() -> Status {
    gtk_widget_show(window_);
    return {};
  });
}

Status NativeWindow::hide() {
  return on_main([this]() -> Status {
    gtk_widget_hide(window_);
    return {};
  });
}

Status NativeWindow::set_focus() {
  return on_main([this]() -> Status {
    gtk_window_present(GTK_WINDOW(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    return {};
  });
}

Status NativeWindow::set_inner_size(double width, double height) {
  return on_main([this, width, height]() -> Status {
    int w = static_cast<int>(width + 0.5), h = static_cast<int>(height + 0.5);
    if (w <= 0 || h <= 0) return std::unexpected("invalid window size");
    gtk_window_resize(GTK_WINDOW(window_), w, h);
    asked_size_ = {w, h};
    return {};
  });
}

Status NativeWindow::center() {
  return on_main([this]() -> Status {
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::unexpected("no monitor");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // The window manager applies a resize some time later (after leaving full screen or the
    // maximised state, later still), so the size just asked for is the one to centre.
    int w = 0, h = 0;
    if (asked_size_) {
      std::tie(w, h) = *asked_size_;
      asked_size_.reset();
    } else {
      gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    }
    gtk_window_move(GTK_WINDOW(window_), area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
    return {};
  });
}

Status NativeWindow::set_fullscreen(bool on) {
  return on_main([this, on]() -> Status {
    if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
    else gtk_window_unfullscreen(GTK_WINDOW(window_));
    return {};
  });
}

Status NativeWindow::maximize() {
  return on_main([this]() -> Status {
    gtk_window_maximize(GTK_WINDOW(window_));
    return {};
  });
}

Status NativeWindow::unmaximize() {
  return on_main([this]() -> Status {
    gtk_window_unmaximize(GTK_WINDOW(window_));
    return {};
  });
}

Status NativeWindow::set_decorations(bool on) {
  return on_main([this, on]() -> Status {
    gtk_window_set_decorated(GTK_WINDOW(window_), on);
    return {};
  });
}

Status NativeWindow::close() {
  // The close goes through the loop as a request, like a click on the close button.
  auto self = shared_from_this();
  post_to_main([self] {
    if (self->alive()) gtk_window_close(GTK_WINDOW(self->window_));
  });
  return {};
}

Status NativeWindow::navigate(const std::string& url) {
  return on_main([this, url]() -> Status {
    if (clearings_ > 0) {
      after_clearing_ = url;
      return {};
    }
    webkit_web_view_load_uri(view_, url.c_str());
    return {};
  });
}

Status NativeWindow::navigate_to_string(const std::string& html) {
  return on_main([this, html]() -> Status {
    if (failing_uri_) {
      replacement_ = html;  // loaded in place of the failed page when the handlers are done
    } else {
      webkit_web_view_load_html(view_, html.c_str(), nullptr);
    }
    return {};
  });
}

namespace {

// One clearing, finished by the engine's answer or, should that never come, by a deadline.
struct Clearing {
  std::weak_ptr<NativeWindow> window;
  bool done = false;
};
constexpr guint kClearingDeadlineMs = 5000;

void finish(const std::shared_ptr<Clearing>& c) {
  if (std::exchange(c->done, true)) return;
  if (auto w = c->window.lock()) w->clearing_done();
}

}  // namespace

Status NativeWindow::clear_all_browsing_data() {
  return on_main([this]() -> Status {
    WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view_);
    if (!data) return std::unexpected("no website data manager");
    // The clearing and a load asked for after it travel to the engine's processes by different
    // roads; a load that overtook it would still send the cookies being cleared.
    auto clearing = std::make_shared<Clearing>(Clearing{weak_from_this()});
    ++clearings_;
    webkit_website_data_manager_clear(
        data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer user) {
          std::unique_ptr<std::shared_ptr<Clearing>> c(static_cast<std::shared_ptr<Clearing>*>(user));
          (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
          finish(*c);
        },
        new std::shared_ptr<Clearing>(clearing));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kClearingDeadlineMs,
        [](gpointer user) -> gboolean {
          finish(*static_cast<std::shared_ptr<Clearing>*>(user));
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Clearing>(clearing),
        [](gpointer user) { delete static_cast<std::shared_ptr<Clearing>*>(user); });
    return {};
  });
}

void NativeWindow::clearing_done() {
  if (clearings_ > 0) --clearings_;
  if (clearings_ > 0 || !after_clearing_ || !alive()) return;
  std::string url = std::move(*after_clearing_);
  after_clearing_.reset();
  webkit_web_view_load_uri(view_, url.c_str());
}

void NativeWindow::on_navigation_completed(std::function<void(WindowHandle&, const NavigationResult&)> fn) {
  auto self = shared_from_this();
  (void)run_on_main([self, fn = std::move(fn)]() mutable { self->nav_handlers_.push_back(std::move(fn)); });
}

void NativeWindow::on_focus_changed(std::function<void(bool)> fn) {
  auto self = shared_from_this();
  (void)run_on_main([self, fn = std::move(fn)]() mutable { self->focus_handlers_.push_back(std::move(fn)); });
}

void NativeWindow::build(const WindowSettings& s) {
  content_ = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source, WebKitUserContentInjectedFrames frames, const char* world) {
    auto start = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script = world ? webkit_user_script_new_for_world(source.c_str(), frames, start, world, nullptr, nullptr)
                                     : webkit_user_script_new(source.c_str(), frames, start, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  };
  // The bridge's end goes to the top frame only, in its own world; the handler exists in that
  // world alone, so no frame and no page script can post to it.
  add_script(app_->bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld);
  if (app_->context().config.security.global_api)
    add_script(app_->page_api_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  for (const auto& extra : app_->context().global_api_scripts) add_script(extra, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  for (const auto& init : s.init_scripts) add_script(init, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::webshell", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "webshell", kBridgeWorld);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_->web_context(),
                                       "user-content-manager", content_, nullptr));
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), s.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), static_cast<int>(s.width + 0.5), static_cast<int>(s.height + 0.5));
  if (s.min_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(s.min_size->first + 0.5);
    hints.min_height = static_cast<int>(s.min_size->second + 0.5);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  const auto& icon = app_->context().default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<size_t>(icon.width) * icon.height * 4) {
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(on_uri_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), this);

  gtk_widget_show(GTK_WIDGET(view_));
  if (s.visible) {
    if (s.focus) gtk_window_present(GTK_WINDOW(window_));
    else gtk_widget_show(window_);
  }
  std::string address = s.app_asset ? std::string(kLocalOrigin) + (s.url.starts_with('/') ? "" : "/") + s.url : s.url;
  webkit_web_view_load_uri(view_, address.c_str());
}

void NativeWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!alive()) return;
  auto it = listeners.find(event);
  if (it == listeners.end() || it->second.empty()) return;
  // Rights follow the page shown now, not the one that registered.
  if (!app_->admits(*this, "plugin:event|listen")) return;
  for (const auto& [document, ids] : it->second) {
    if (ids.empty()) continue;
    // Only the listeners that the page registered through the event commands are named, and
    // the bridge's end hands them on only while that document is the one shown.
    std::string detail = "{\"event\":" + Json(event).dump() + ",\"payload\":" + payload_json +
                         ",\"ids\":" + Json(ids).dump() + "}";
    std::string script = "window.__webshellBridge&&window.__webshellBridge.deliver(" + Json(document).dump() + "," +
                         Json(detail).dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
  }
}

void NativeWindow::hold_unanswered(WebKitScriptMessageReply* reply) {
  // WebKit settles a reply that is released unanswered; held, the sender hears nothing.
  // The oldest is let go once many pile up, so a page cannot grow this without bound.
  unanswered_.push_back(webkit_script_message_reply_ref(reply));
  if (unanswered_.size() > 256) {
    webkit_script_message_reply_unref(unanswered_.front());
    unanswered_.pop_front();
  }
}

void NativeWindow::destroyed() {
  for (auto* reply : unanswered_) webkit_script_message_reply_unref(reply);
  unanswered_.clear();
  window_ = nullptr;
  view_ = nullptr;
  if (content_) {
    webkit_user_content_manager_unregister_script_message_handler_in_world(content_, "webshell", kBridgeWorld);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  listeners.clear();
  app_listeners.clear();
}

void NativeWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  auto keep = self->shared_from_this();
  self->destroyed();
  self->app_->window_destroyed(self);
}

void NativeWindow::navigation_done(const NavigationResult& result) {
  if (app_->trace()) {
    if (result.success) std::fprintf(stderr, "[e2e] load-finished %s\n", result.uri.c_str());
    else std::fprintf(stderr, "[e2e] load-failed %d %s\n", result.error_status, result.uri.c_str());
  }
  auto keep = shared_from_this();
  auto handlers = nav_handlers_;
  for (auto& h : handlers) h(*this, result);
}

void NativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->finish_is_not_outcome_ = false;
    self->provisional_ = true;
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    self->provisional_ = false;
    const char* uri = webkit_web_view_get_uri(self->view_);
    self->committed_uri_ = uri ? uri : "";
    // A new document: the listeners of the one before are not its own.
    self->listeners.clear();
    self->app_listeners.clear();
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (self->finish_is_not_outcome_) {
      self->finish_is_not_outcome_ = false;
      return;
    }
    self->navigation_done({true, 0, self->current_uri()});
  }
}

bool NativeWindow::handle_failure(const std::string& uri, int status) {
  finish_is_not_outcome_ = true;
  provisional_ = false;
  failing_uri_ = uri;
  replacement_.reset();
  navigation_done({false, status, uri});
  failing_uri_.reset();
  if (!replacement_ || !alive()) return false;
  std::string html = std::move(*replacement_);
  replacement_.reset();
  if (app_->trace()) std::fprintf(stderr, "[e2e] offline-page %d\n", status);
  webkit_web_view_load_alternate_html(view_, html.c_str(), uri.c_str(), nullptr);
  return true;
}

gboolean NativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if (self->app_->trace() && error)
    std::fprintf(stderr, "[e2e] load-error %s %d %s\n", g_quark_to_string(error->domain), error->code, error->message);
  return self->handle_failure(uri ? uri : "", web_error_status(error)) ? TRUE : FALSE;
}

gboolean NativeWindow::on_tls_error(WebKitWebView* view, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags flags,
                                 gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  const char* host_start = uri ? std::strstr(uri, "://") : nullptr;
  std::string host;
  if (host_start) {
    host_start += 3;
    host.assign(host_start, std::strcspn(host_start, ":/?#"));
  }
  if (self->app_->accepts_test_certificate(cert, host)) {
    webkit_web_context_allow_tls_certificate_for_host(self->app_->web_context(), cert, host.c_str());
    webkit_web_view_load_uri(view, uri);
    // The refused attempt is neither a failure nor a finished load: the load just asked for
    // reports the outcome. Marked after asking, so the mark falls on the refused attempt's finish
    // even if the new load has started by then.
    self->finish_is_not_outcome_ = true;
    return TRUE;
  }
  return self->handle_failure(uri ? uri : "", tls_error_status(flags)) ? TRUE : FALSE;
}

gboolean NativeWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  auto handlers = self->focus_handlers_;
  for (auto& h : handlers) h(true);
  return FALSE;
}

gboolean NativeWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  auto handlers = self->focus_handlers_;
  for (auto& h : handlers) h(false);
  return FALSE;
}

}  // namespace webshell::gtk
