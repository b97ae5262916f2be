#include "webshell/gtk/gtk_app.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "webshell/main_thread.h"
#include "webshell/page_api.h"
#include "url/url.h"

namespace webshell::gtk {

namespace {

std::string random_key() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "no random source\n");
      std::abort();
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 15]);
  }
  return key;
}

bool same_key(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  unsigned acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') break;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
    }
  }
  return out;
}

// Answers go back as a JSON envelope that the page API script unpacks.
class GtkResolver final : public Resolver {
 public:
  GtkResolver(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~GtkResolver() override {
    // Released on the main thread, where WebKit objects live.
    auto* reply = reply_;
    auto* context = context_;
    auto release = [reply, context] {
      if (reply) webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) release();
    else post_to_main(release);
  }

 protected:
  void send(bool ok, Json value) override {
    Json envelope = {{"ok", ok}, {ok ? "value" : "error", std::move(value)}};
    std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto deliver = [this, text = std::move(text)] {
      JSCValue* v = jsc_value_new_string(context_, text.c_str());
      webkit_script_message_reply_return_value(reply_, v);
      g_object_unref(v);
    };
    // Once the loop has ended the page is gone; its late answer is dropped.
    (void)run_on_main(deliver);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// WebKit keeps the first handler of a scheme on its default context for the life of the
// process, so the handler finds the live application here rather than through a pointer
// that a later application in the same process would outlive.
GtkApp* g_asset_server = nullptr;
bool g_scheme_registered = false;

}  // namespace

int web_error_status(const GError* error) {
  if (!error) return 0;
  std::string_view domain = g_quark_to_string(error->domain);
  int code = error->code;
  if (domain == "g-resolver-error-quark") return 13;
  if (domain == "g-io-error-quark") {
    switch (code) {
      case G_IO_ERROR_CONNECTION_REFUSED: return 12;
      case G_IO_ERROR_TIMED_OUT: return 7;
      case G_IO_ERROR_CANCELLED: return 14;
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return 6;
      case G_IO_ERROR_CONNECTION_CLOSED: return 11;
      case G_IO_ERROR_NOT_CONNECTED: return 12;
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH: return 18;
      case G_IO_ERROR_PROXY_FAILED: return 12;
      default: return 0;
    }
  }
  if (domain == "g-tls-error-quark") return 5;
  if (domain == "WebKitNetworkError") {
    if (code == WEBKIT_NETWORK_ERROR_CANCELLED) return 14;
    return 0;
  }
  if (domain == "WebKitPolicyError") {
    // A response that became a download interrupts the load; that counts as cancelled.
    if (code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) return 14;
    return 0;
  }
  if (domain == "soup-session-error-quark") return 8;
  return 0;
}

int tls_error_status(GTlsCertificateFlags flags) {
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return 1;
  if (flags & G_TLS_CERTIFICATE_EXPIRED) return 2;
  if (flags & G_TLS_CERTIFICATE_REVOKED) return 4;
  return 5;
}

GtkApp::GtkApp(Context context, InvokeHandler handler, std::optional<TestTrust> trust, bool trace)
    : context_(std::move(context)),
      handler_(std::move(handler)),
      trust_(std::move(trust)),
      trace_(trace),
      runtime_(std::max(4u, std::thread::hardware_concurrency()), 16),
      invoke_key_(random_key()),
      page_api_(webshell::page_api_script()),
      bridge_(webshell::bridge_script() + "(" + Json(invoke_key_).dump() + ");") {
  add_core_plugins(plugins_);
}

GtkApp::~GtkApp() {
  if (g_asset_server == this) g_asset_server = nullptr;
  // Windows still open when the loop ended go with the application: their widgets'
  // signal handlers point at window objects that die with it.
  if (on_main_thread()) {
    auto open = windows_;
    for (const auto& w : open)
      if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->native_window()));
  }
  runtime_.shutdown();
}

std::expected<void, std::string> GtkApp::init() {
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("failed to initialise GTK (no display?)");
  web_context_ = webkit_web_context_get_default();
  g_asset_server = this;
  allow_test_certificate();
  if (g_scheme_registered) return {};
  g_scheme_registered = true;
  webkit_web_context_register_uri_scheme(web_context_, std::string(kLocalScheme).c_str(), serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kLocalScheme).c_str());
  return {};
}

void GtkApp::serve_asset(WebKitURISchemeRequest* request, gpointer) {
  auto* self = g_asset_server;
  if (!self) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : self->context_.assets) {
    if (asset.path != path) continue;
    std::string out;
    BrotliDecoderState* dec = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t avail_in = asset.brotli.size();
    const uint8_t* next_in = asset.brotli.data();
    BrotliDecoderResult r;
    do {
      uint8_t buf[4096];
      size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(dec, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(dec);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) break;
    GBytes* bytes = g_bytes_new(out.data(), out.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    const char* mime = path.ends_with(".html") ? "text/html" : path.ends_with(".js") ? "text/javascript" : "application/octet-stream";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(out.size()), mime);
    g_object_unref(stream);
    g_bytes_unref(bytes);
    return;
  }
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

std::expected<Window, std::string> GtkApp::create_window(const WindowSettings& settings) {
  auto self = this->self();
  return run_on_main([self, settings]() -> std::expected<Window, std::string> {
           for (const auto& w : self->windows_)
             if (w->alive() && w->label() == settings.label)
               return std::unexpected("a window with the label `" + settings.label + "` already exists");
           if (!self->web_context_) return std::unexpected("the application is not initialised");
           auto window = std::make_shared<NativeWindow>(self.get(), settings.label);
           self->windows_.push_back(window);
           window->build(settings);
           return window;
         })
      .value_or(std::unexpected("the event loop has ended"));
}

std::optional<Window> GtkApp::get_window(std::string_view label) {
  auto self = this->self();
  std::string wanted(label);
  return run_on_main([self, wanted]() -> std::optional<Window> {
           for (const auto& w : self->windows_)
             if (w->alive() && w->label() == wanted) return w;
           return std::nullopt;
         })
      .value_or(std::nullopt);
}

std::vector<Window> GtkApp::windows() {
  auto self = this->self();
  return run_on_main([self] {
           std::vector<Window> out;
           for (const auto& w : self->windows_)
             if (w->alive()) out.push_back(w);
           return out;
         })
      .value_or(std::vector<Window>{});
}

Status GtkApp::emit(std::string_view event, const Json& payload) {
  auto self = this->self();
  std::string name(event);
  std::string data = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  post_to_main([self, name, data] {
    for (const auto& w : self->windows_) w->deliver_event(name, data);
  });
  return {};
}

Status GtkApp::request_exit(int code) {
  auto self = this->self();
  post_to_main([self, code] {
    self->exit_code_ = code;
    if (self->running_) {
      self->running_ = false;
      gtk_main_quit();
    }
  });
  return {};
}

void GtkApp::window_destroyed(NativeWindow* window) {
  std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
  bool any = false;
  for (const auto& w : windows_) any |= w->alive();
  if (!any && running_) {
    running_ = false;
    gtk_main_quit();
  }
}

GTlsCertificate* GtkApp::read_test_certificate() const {
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(trust_->certificate_file.c_str(), &error);
  g_clear_error(&error);
  return cert;
}

bool GtkApp::accepts_test_certificate(GTlsCertificate* cert, const std::string& host) {
  if (!trust_ || !cert) return false;
  bool listed = false;
  for (const auto& h : trust_->hosts) listed |= (h == host);
  if (!listed) return false;
  // Read afresh: the fixture may have made its certificate after the shell started.
  GTlsCertificate* expected = read_test_certificate();
  if (!expected) return false;
  bool same = g_tls_certificate_is_same(expected, cert);
  g_object_unref(expected);
  return same;
}

void GtkApp::allow_test_certificate() {
  if (!trust_) return;
  // Known before the first load, the certificate needs no refused attempt and reload; one made
  // later is still taken when a load meets it.
  GTlsCertificate* cert = read_test_certificate();
  if (!cert) return;
  for (const auto& host : trust_->hosts) webkit_web_context_allow_tls_certificate_for_host(web_context_, cert, host.c_str());
  g_object_unref(cert);
}

namespace {
// The page names its own address in each call; a call from a document that is no longer the
// one shown (queued before a navigation committed) does not match the web view's address.
bool same_document_origin(const std::string& shown, const std::string& page_href) {
  if (shown == page_href) return true;
  auto a = url::parse(shown);
  auto b = url::parse(page_href);
  if (!a || !b) return false;
  return a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}
}  // namespace

bool GtkApp::admits(NativeWindow& window, std::string_view key) const {
  std::string uri = window.current_uri();
  bool local = uri.starts_with(std::string(kLocalOrigin) + "/") || uri == kLocalOrigin;
  std::string label = window.label();
  std::string webview_label = window.webview_label();
  CallSite site{key, label, webview_label, uri, local};
  return context_.access && context_.access->allows(site);
}

void GtkApp::dispatch(const std::shared_ptr<NativeWindow>& window, std::string command, InvokeBody body,
                      const std::string& page_href, std::string document, std::shared_ptr<Resolver> resolver) {
  if (!same_document_origin(window->current_uri(), page_href) || !admits(*window, command)) {
    resolver->reject("Command " + command + " not allowed by ACL");
    return;
  }
  InvokeMessage message{std::move(command), std::move(body), window, self(), resolver, std::move(document)};
  if (message.command.starts_with("plugin:")) {
    auto it = plugins_.find(message.command);
    if (it == plugins_.end()) {
      resolver->reject("Command " + message.command + " not found");
      return;
    }
    it->second(message);
    return;
  }
  std::string name = message.command;
  if (!handler_ || !handler_(message)) resolver->reject("Command " + name + " not found");
}

gboolean NativeWindow::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer data) {
  auto* self = static_cast<NativeWindow*>(data);
  if (!self->alive() || !jsc_value_is_string(value)) return TRUE;
  // WebKit drops its shared script context after a quiet spell and builds a new one for the next
  // message; the bridge keeps the first for the life of the process (its teardown inside the
  // engine also upsets the sanitizers' type checks).
  static JSCContext* kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  (void)kept;
  char* text = jsc_value_to_string(value);
  Json message = Json::parse(text ? text : "", nullptr, false);
  g_free(text);
  // Only the bridge's end in the top document's own script world holds the key and can reach
  // this handler; its message names the document's address as that world sees it, and carries
  // the page API's call as text. Anything else is dropped unanswered.
  if (!message.is_object() || !message["key"].is_string() ||
      !same_key(message["key"].get<std::string>(), self->app_->invoke_key()) || !message["href"].is_string() ||
      !message["doc"].is_string() || !message["call"].is_string()) {
    self->hold_unanswered(reply);
    return TRUE;
  }
  Json call = Json::parse(message["call"].get<std::string>(), nullptr, false);
  if (!call.is_object() || !call["cmd"].is_string()) {
    self->hold_unanswered(reply);
    return TRUE;
  }
  InvokeBody body;
  const Json& b = call["body"];
  if (b.is_object() && b.contains("raw") && b["raw"].is_string()) {
    auto bytes = decode_base64(b["raw"].get<std::string>());
    if (!bytes) {
      self->hold_unanswered(reply);
      return TRUE;
    }
    body.raw = true;
    body.bytes = std::move(*bytes);
  } else if (b.is_object() && b.contains("json") && b["json"].is_object()) {
    body.json = b["json"];
  }
  auto resolver = std::make_shared<GtkResolver>(reply, jsc_value_get_context(value));
  self->app_->dispatch(self->shared_from_this(), call["cmd"].get<std::string>(), std::move(body),
                       message["href"].get<std::string>(), message["doc"].get<std::string>(), resolver);
  return TRUE;
}

int GtkApp::run(SetupHook setup) {
  running_ = true;
  auto self = this->self();
  post_to_main([self, setup = std::move(setup)] {
    if (!setup) return;
    App app = self;
    auto result = setup(app);
    if (!result) {
      std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  });
  gtk_main();
  running_ = false;
  // Nothing waits for the loop from here on, so the tasks still running can end, and are waited
  // for here on the main thread rather than by whichever thread lets the application go last.
  main_loop_ended();
  runtime_.shutdown();
  return exit_code_;
}

}  // namespace webshell::gtk

namespace webshell {

struct Application::Impl {
  std::shared_ptr<gtk::GtkApp> app;
  SetupHook setup;
};

int Application::run() { return impl_->app->run(std::move(impl_->setup)); }

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::trust_test_certificate(TestTrust trust) {
  trust_ = std::move(trust);
  return *this;
}
Builder& Builder::trace_navigation(bool on) {
  trace_ = on;
  return *this;
}

std::expected<Application, std::string> Builder::build(Context context) {
  set_main_thread();
  auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(handler_), std::move(trust_), trace_);
  if (auto r = app->init(); !r) return std::unexpected(r.error());
  auto impl = std::make_shared<Application::Impl>();
  impl->app = std::move(app);
  impl->setup = std::move(setup_);
  return Application(std::move(impl));
}

}  // namespace webshell
