#include "shared-signin/src/net.h"

#include <libsoup/soup.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "settings/settings.h"
#include "shared-signin/src/context.h"

namespace signin {
namespace {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Each call has a main context of its own, the thread default while it runs: a session belongs to
// the context it was made in, and calls come from the main thread and from pool threads at once.
class CallContext {
 public:
  CallContext() : ctx_(g_main_context_new()) { g_main_context_push_thread_default(ctx_); }
  ~CallContext() {
    // The library's own cleanup (closing the connection, ending lookups) runs here before it goes.
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
    g_main_context_pop_thread_default(ctx_);
    g_main_context_unref(ctx_);
  }
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

 private:
  GMainContext* ctx_;
};

// Cancels a call from a thread of its own once a limit has passed. A timer on the call's context
// would not do: the library goes on parsing a reply that never pauses (a run of 1xx answers
// without end) without ever going back to that context. A cancellable may be cancelled from any
// thread, and the blocking reads and writes of the call look at it at every step.
class Watchdog {
 public:
  Watchdog(GCancellable* cancel, const ClientConfig& config, const std::atomic<bool>& connected)
      : cancel_(cancel), thread_([this, &config, &connected] { watch(config, connected); }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    woken_.notify_one();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  void watch(const ClientConfig& config, const std::atomic<bool>& connected) {
    const auto start = std::chrono::steady_clock::now();
    const auto total_end = start + config.total_timeout;
    std::unique_lock lock(mutex_);
    auto done = [this] { return done_; };
    bool expired = false;
    if (config.connect_timeout && start + *config.connect_timeout < total_end &&
        !woken_.wait_until(lock, start + *config.connect_timeout, done))
      expired = !connected;
    if (!expired && !done_) expired = !woken_.wait_until(lock, total_end, done);
    lock.unlock();
    if (expired) g_cancellable_cancel(cancel_);
  }

  GCancellable* cancel_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

// A sign-in reply is small: more than this (after any content decoding) is not read on.
constexpr std::size_t kMaxReplyBytes = 1 << 20;

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* stream, gpointer connected) {
  // HTTP/1.1 alone is offered: over HTTP/2 the library does not look at the cancellable while a
  // server keeps sending frames (PINGs without end), so the limits would not hold.
  if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING && G_IS_TLS_CONNECTION(stream)) {
    const gchar* const http1[] = {"http/1.1", nullptr};
    g_tls_connection_set_advertised_protocols(G_TLS_CONNECTION(stream), http1);
  }
  if (event == G_SOCKET_CLIENT_COMPLETE) static_cast<std::atomic<bool>*>(connected)->store(true);
}

struct Body {
  std::string bytes;
  bool whole = false;
};

// Reads the body up to the limit; whole only when it ended where the reply said it would.
Body read_body(SoupMessage* msg, GInputStream* stream, GCancellable* cancel) {
  Body body;
  char chunk[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, cancel, nullptr);
    if (n < 0) return body;
    if (n == 0) break;
    if (body.bytes.size() + static_cast<std::size_t>(n) > kMaxReplyBytes) return body;
    body.bytes.append(chunk, static_cast<std::size_t>(n));
  }
  // The library takes a connection that closes early for the end of a body of announced length.
  SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
    const auto announced = static_cast<guint64>(soup_message_headers_get_content_length(headers));
    const guint64 received = soup_message_metrics_get_response_body_bytes_received(soup_message_get_metrics(msg));
    if (received < announced) return body;
  }
  body.whole = true;
  return body;
}

// A certificate the system store does not know passes only when the test build's own CA vouches
// for it, for this host.
gboolean accept_test_ca(SoupMessage* msg, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
  auto* trusted = static_cast<GTlsDatabase*>(data);
  GUri* uri = soup_message_get_uri(msg);
  GObjectPtr<GSocketConnectable> identity(
      g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(g_uri_get_port(uri))));
  const GTlsCertificateFlags flags =
      g_tls_database_verify_chain(trusted, peer, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
                                  nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
  return flags == 0;
}

// The Authorization value is copied into the message's header store: wipe it there before the
// message frees it (the library's own serialised copy of the request is beyond reach).
void wipe_header(SoupMessage* msg, const char* name) {
  if (const char* v = soup_message_headers_get_one(soup_message_get_request_headers(msg), name))
    explicit_bzero(const_cast<char*>(v), std::strlen(v));
}

}  // namespace

std::string_view api_error_word(ApiError e) {
  switch (e) {
    case ApiError::refused: return "refused";
    case ApiError::unavailable: return "unavailable";
    case ApiError::bad_reply: return "bad-reply";
  }
  return "unavailable";
}

HttpClient::HttpClient(std::string base, ClientConfig config) : base_(std::move(base)), config_(std::move(config)) {}

bool header_value_ok(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

std::expected<HttpClient::Answer, ApiError> HttpClient::post_json(std::string_view path,
                                                                  const nlohmann::ordered_json& body,
                                                                  std::optional<std::string_view> bearer) const {
  // A header that cannot carry the token is refused before anything goes out.
  if (bearer && !header_value_ok(*bearer)) return std::unexpected(ApiError::unavailable);

  const std::string url = base_ + std::string(path);
  GUri* parsed = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!parsed) return std::unexpected(ApiError::unavailable);
  const bool usable = g_uri_get_host(parsed) && *g_uri_get_host(parsed) &&
                      (std::strcmp(g_uri_get_scheme(parsed), "https") == 0 ||
                       std::strcmp(g_uri_get_scheme(parsed), "http") == 0);
  if (!usable) {
    g_uri_unref(parsed);
    return std::unexpected(ApiError::unavailable);
  }

  CallContext call;
  // Proxies and trust are the system's (the default resolver and TLS database), as for the web view.
  GObjectPtr<SoupSession> session(soup_session_new_with_options(
      "user-agent", config_.user_agent.empty() ? nullptr : config_.user_agent.c_str(), nullptr));
  GObjectPtr<SoupMessage> msg(soup_message_new_from_uri("POST", parsed));
  g_uri_unref(parsed);
  // Only the platform's own address is ever asked; nothing follows a redirect elsewhere.
  soup_message_set_flags(msg.get(), SOUP_MESSAGE_NO_REDIRECT);

  const std::string payload = body.dump();
  GBytes* bytes = g_bytes_new(payload.data(), payload.size());
  soup_message_set_request_body_from_bytes(msg.get(), "application/json", bytes);
  g_bytes_unref(bytes);
  if (bearer) {
    std::string value;
    value.reserve(7 + bearer->size());  // one buffer, wiped below: no reallocated copy left behind
    value.append("Bearer ").append(*bearer);
    soup_message_headers_append(soup_message_get_request_headers(msg.get()), "Authorization", value.c_str());
    explicit_bzero(value.data(), value.size());
  }

  GObjectPtr<GTlsDatabase> test_ca;
  if (!config_.ca_file.empty()) {
    test_ca.reset(g_tls_file_database_new(config_.ca_file.c_str(), nullptr));
    if (test_ca) g_signal_connect(msg.get(), "accept-certificate", G_CALLBACK(&accept_test_ca), test_ca.get());
  }

  // Every step blocks this thread; the watchdog bounds them all.
  soup_message_add_flags(msg.get(), SOUP_MESSAGE_COLLECT_METRICS);
  std::atomic<bool> connected = false;
  g_signal_connect(msg.get(), "network-event", G_CALLBACK(&on_network_event), &connected);
  GObjectPtr<GCancellable> cancel(g_cancellable_new());
  GError* error = nullptr;
  Body reply;
  std::optional<Watchdog> watchdog;
  try {
    watchdog.emplace(cancel.get(), config_, connected);
  } catch (const std::system_error&) {
  }
  // With no thread for the watchdog nothing is sent: its limits could not be kept.
  const bool bounded = watchdog.has_value();
  if (bounded) {
    if (GInputStream* stream = soup_session_send(session.get(), msg.get(), cancel.get(), &error)) {
      reply = read_body(msg.get(), stream, cancel.get());
      g_input_stream_close(stream, cancel.get(), nullptr);
      g_object_unref(stream);
    }
    soup_session_abort(session.get());
    watchdog.reset();
  }
  g_signal_handlers_disconnect_by_data(msg.get(), &connected);
  if (test_ca) g_signal_handlers_disconnect_by_data(msg.get(), test_ca.get());
  if (bearer) wipe_header(msg.get(), "Authorization");

  // The transport's own error text is never passed on; only whether a status came.
  const bool sent = bounded && error == nullptr;
  g_clear_error(&error);
  if (!sent) return std::unexpected(ApiError::unavailable);
  Answer answer;
  answer.status = static_cast<long>(soup_message_get_status(msg.get()));
  answer.body = std::move(reply.bytes);
  answer.body_complete = reply.whole;
  return answer;
}

ClientConfig signin_client_config() {
  ClientConfig c;
  c.user_agent = "KelvoDesktop-Signin/0.1.0";
  c.connect_timeout = std::chrono::milliseconds(4000);
  c.total_timeout = std::chrono::milliseconds(8000);
  // Only the test build trusts a CA of its own; the shipped one has the system's store alone.
  if (!settings::test_cert_dir.empty()) c.ca_file = std::string(settings::test_cert_dir) + "/ca.pem";
  return c;
}

HttpClient signin_http_client(std::string base) { return HttpClient(std::move(base), signin_client_config()); }

HttpClient signin_http_client() { return signin_http_client(settings::platform_base()); }

std::expected<nlohmann::json, ApiError> check_response_json(const HttpClient::Answer& answer) {
  if (answer.status == 401 || answer.status == 403) return std::unexpected(ApiError::refused);
  if (answer.status < 200 || answer.status > 299) return std::unexpected(ApiError::unavailable);
  if (!answer.body_complete) return std::unexpected(ApiError::bad_reply);
  auto value = nlohmann::json::parse(answer.body, nullptr, false);
  if (value.is_discarded()) return std::unexpected(ApiError::bad_reply);
  return value;
}

namespace {

const std::string* text_member(const nlohmann::json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::expected<std::string, ApiError> request_ticket(const SigninContext& ctx, std::string_view access_token) {
  nlohmann::ordered_json body = {{"panel", "vesko-desktop"}};
  auto answer = ctx.http.post_json("/api/sso/ticket", body, access_token);
  if (!answer) return std::unexpected(answer.error());
  auto json = check_response_json(*answer);
  if (!json) return std::unexpected(json.error());
  const std::string* ticket = text_member(*json, "ticket");
  if (!ticket || ticket->size() < 16) return std::unexpected(ApiError::bad_reply);
  return *ticket;
}

std::expected<ClientSession, ApiError> exchange_ticket(const SigninContext& ctx, std::string_view ticket) {
  nlohmann::ordered_json body = {{"ticket", std::string(ticket)}};
  auto answer = ctx.http.post_json("/api/sso/client-session", body);
  if (!answer) return std::unexpected(answer.error());
  auto json = check_response_json(*answer);
  if (!json) return std::unexpected(json.error());
  const nlohmann::json* user = nullptr;
  if (json->is_object()) {
    auto it = json->find("user");
    if (it != json->end() && it->is_object()) user = &*it;
  }
  const std::string* id = user ? text_member(*user, "id") : nullptr;
  const std::string* token = text_member(*json, "token");
  const std::string* refresh = text_member(*json, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return std::unexpected(ApiError::bad_reply);
  return ClientSession{*id, *token, *refresh};
}

}  // namespace signin
