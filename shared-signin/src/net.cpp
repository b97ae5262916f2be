#include "shared-signin/src/net.h"

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "settings/settings.h"
#include "shared-signin/src/context.h"
#include "shared-signin/src/log.h"

namespace signin {
namespace {

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

// Header lines may hold the bearer token: wipe them before they are freed.
struct SlistDeleter {
  void operator()(curl_slist* l) const {
    for (curl_slist* n = l; n; n = n->next) explicit_bzero(n->data, std::strlen(n->data));
    curl_slist_free_all(l);
  }
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

}  // namespace

struct HttpClient::Impl {
  std::mutex mutex;  // guards the template handle while it is copied
  CurlPtr prototype;
};

std::string_view api_error_word(ApiError e) {
  switch (e) {
    case ApiError::refused: return "refused";
    case ApiError::unavailable: return "unavailable";
    case ApiError::bad_reply: return "bad-reply";
  }
  return "unavailable";
}

HttpClient::HttpClient(std::string base, ClientConfig config, std::unique_ptr<Impl> impl)
    : base_(std::move(base)), config_(std::move(config)), impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, std::string> HttpClient::build(std::string base, ClientConfig config) {
  if (!curl_ready()) return std::unexpected("the HTTP library cannot be initialised");
  CurlPtr h(curl_easy_init());
  if (!h) return std::unexpected("no HTTP handle");
  bool ok = curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count())) ==
                CURLE_OK &&
            curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS,
                             static_cast<long>(config.connect_timeout ? config.connect_timeout->count() : 0)) ==
                CURLE_OK &&
            // Only the platform's own address is ever asked; nothing follows a redirect elsewhere.
            curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  if (ok && !config.user_agent.empty())
    ok = curl_easy_setopt(h.get(), CURLOPT_USERAGENT, config.user_agent.c_str()) == CURLE_OK;
  if (ok && !config.ca_file.empty())
    ok = curl_easy_setopt(h.get(), CURLOPT_CAINFO, config.ca_file.c_str()) == CURLE_OK;
  if (!ok) return std::unexpected("the HTTP client cannot be configured");
  auto impl = std::make_unique<Impl>();
  impl->prototype = std::move(h);
  return HttpClient(std::move(base), std::move(config), std::move(impl));
}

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

  CurlPtr h;
  {
    std::lock_guard lock(impl_->mutex);
    h.reset(curl_easy_duphandle(impl_->prototype.get()));
  }
  if (!h) return std::unexpected(ApiError::unavailable);

  const std::string url = base_ + std::string(path);
  const std::string payload = body.dump();
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  bool ok = add("Content-Type: application/json") && add("Expect:");
  if (ok && bearer) {
    std::string line = "Authorization: Bearer " + std::string(*bearer);
    ok = add(line);
    explicit_bzero(line.data(), line.size());
  }
  if (!ok) return std::unexpected(ApiError::unavailable);

  Answer answer;
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &answer.body);

  CURLcode rc = curl_easy_perform(h.get());
  curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  if (rc != CURLE_OK) {
    if (answer.status == 0) return std::unexpected(ApiError::unavailable);
    answer.body_complete = false;  // a status came, the body did not
  }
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

HttpClient signin_http_client(std::string base) {
  if (auto c = HttpClient::build(base, signin_client_config())) return std::move(*c);
  if (auto c = HttpClient::build(base, ClientConfig{})) return std::move(*c);
  log("no HTTP client can be built");
  std::abort();
}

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
