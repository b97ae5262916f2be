#pragma once
// The sign-in's blocking HTTPS client and the platform calls made through it.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace signin {

struct SigninContext;

enum class ApiError { refused, unavailable, bad_reply };

// The word callers report: "refused", "unavailable", "bad-reply".
std::string_view api_error_word(ApiError e);

struct ClientConfig {
  std::string user_agent;                      // empty: none of our own
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::chrono::milliseconds total_timeout{30000};
  std::string ca_file;                         // empty: the system's store alone; else added to it
};

// One blocking client; each request runs on the calling thread, on a session and main context of
// its own, bounded by the limits whatever the server sends. Safe to share between threads. Proxies
// and TLS trust are the system's (glib-networking), as for the web view; `ca_file` adds one CA to
// the system's store. Without a TLS provider every HTTPS request fails as unavailable.
class HttpClient {
 public:
  HttpClient(std::string base, ClientConfig config);

  // Every call's address is this base followed by the call's path.
  const std::string& base() const { return base_; }
  const ClientConfig& config() const { return config_; }

  struct Answer {
    long status = 0;
    std::string body;
    bool body_complete = true;  // false when the body failed, timed out, ran past its limit or came short
  };

  // POST of the compact JSON body; `bearer` goes into the Authorization header and is never logged.
  // Not sent, or no status line: unavailable. A body cut short, too long, or past the total
  // timeout is not complete.
  std::expected<Answer, ApiError> post_json(std::string_view path, const nlohmann::ordered_json& body,
                                            std::optional<std::string_view> bearer = std::nullopt) const;

 private:
  std::string base_;
  ClientConfig config_;
};

// The settings of the sign-in client: our user agent, 4 s to connect, 8 s per request.
ClientConfig signin_client_config();

// The sign-in client for the platform's base address. It can always be made: what the system
// lacks (a TLS provider, say) makes its requests fail instead.
HttpClient signin_http_client();
// The same against another base address (the local fixture platform in tests).
HttpClient signin_http_client(std::string base);

// 401/403 refused; 2xx with a JSON body gives the value; 2xx otherwise bad-reply; else unavailable.
std::expected<nlohmann::json, ApiError> check_response_json(const HttpClient::Answer& answer);

// Whether the value can be sent in a header as it is (no control characters, no line breaks).
bool header_value_ok(std::string_view value);

// POST /api/sso/ticket with the access token as bearer: the ticket (at least 16 bytes).
std::expected<std::string, ApiError> request_ticket(const SigninContext& ctx, std::string_view access_token);

struct ClientSession {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
};

// POST /api/sso/client-session with the ticket: the user id and the two tokens, as received.
std::expected<ClientSession, ApiError> exchange_ticket(const SigninContext& ctx, std::string_view ticket);

}  // namespace signin
