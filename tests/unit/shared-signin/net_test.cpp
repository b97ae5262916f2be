// The sign-in HTTP calls against the fixture platform on loopback.
#include "shared-signin/src/net.h"

#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

#include "shared-signin/src/context.h"
#include "tests/unit/shared-signin/fixture_platform.h"
#include "tests/unit/shared-signin/memory_vault.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using signin::ApiError;
using testing_support::EnvGuard;

// A loopback port that completes TCP handshakes (the kernel does) but never answers anything.
class SilentListener {
 public:
  SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

template <class F>
std::chrono::steady_clock::duration timed(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

// The sign-in client with shorter limits, so that a test of a limit waits a second or two.
signin::HttpClient short_client(std::string base, std::chrono::milliseconds total,
                                std::optional<std::chrono::milliseconds> connect = std::nullopt) {
  auto config = signin::signin_client_config();
  config.total_timeout = total;
  config.connect_timeout = connect.value_or(total);
  return signin::HttpClient(std::move(base), std::move(config));
}

// One of the small servers here, on loopback; it stops by itself after a while.
struct LoopbackServer {
  bool start(std::vector<std::string> argv) {
    const auto port_file = dir.path() / "port";
    argv.insert(argv.end(), {"--port-file", port_file.string()});
    daemon = testing_support::Daemon::start(argv, {}, {}, {}, (dir.path() / "log").string());
    if (!daemon || !testing_support::wait_until([&] { return !testing_support::read_file(port_file).empty(); }, 30s))
      return false;
    port = std::stoi(testing_support::read_file(port_file));
    return true;
  }
  std::string on(std::string scheme_and_host) const { return scheme_and_host + ":" + std::to_string(port); }

  testing_support::TempDir dir;
  std::optional<testing_support::Daemon> daemon;
  int port = 0;
};

// Sets GNOME's proxy setting, in a settings store of the test's own, to a proxy on loopback,
// with no proxy variable set; false when this process chose its proxy resolver earlier.
class DesktopProxy {
 public:
  DesktopProxy() : desktop_("XDG_CURRENT_DESKTOP", "GNOME"), store_("GSETTINGS_BACKEND", "memory") {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      unset_.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
  }
  ~DesktopProxy() {
    if (https_) g_object_unref(https_);
    if (system_) g_object_unref(system_);
  }
  // Set before the process first asks for its proxy resolver, which then reads them.
  bool use(int port) {
    system_ = g_settings_new("org.gnome.system.proxy");
    https_ = g_settings_new("org.gnome.system.proxy.https");
    g_settings_set_string(system_, "mode", "manual");
    g_settings_set_strv(system_, "ignore-hosts", nullptr);
    g_settings_set_string(https_, "host", "127.0.0.1");
    g_settings_set_int(https_, "port", port);
    resolver = G_OBJECT_TYPE_NAME(g_proxy_resolver_get_default());
    return resolver == "GProxyResolverGnome";
  }
  std::string resolver;

 private:
  EnvGuard desktop_, store_;
  std::vector<std::unique_ptr<EnvGuard>> unset_;
  GSettings* system_ = nullptr;
  GSettings* https_ = nullptr;
};

class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = testing_support::FixturePlatform::start();
    ASSERT_TRUE(fixture) << "the fixture platform did not start";
    ctx = std::make_unique<signin::SigninContext>(signin::SigninContext{
        signin::credential_ids(), "/nonexistent", signin::kLockWait, signin::signin_http_client(fixture->base()),
        std::make_shared<testing_support::MemoryVault>()});
  }
  std::unique_ptr<testing_support::FixturePlatform> fixture;
  std::unique_ptr<signin::SigninContext> ctx;
};

TEST_F(Net, TicketRequestSendsTheBearerAndThePanel) {
  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}, {"other", 1}});
  auto ticket = signin::request_ticket(*ctx, "  access token  ");
  ASSERT_TRUE(ticket.has_value()) << signin::api_error_word(ticket.error());
  EXPECT_EQ(*ticket, "0123456789abcdef");

  auto seen = fixture->requests();
  ASSERT_EQ(seen.size(), 1u);
  const auto& r = seen[0];
  EXPECT_EQ(r["method"], "POST");
  EXPECT_EQ(r["path"], "/api/sso/ticket");
  EXPECT_EQ(r["host"].get<std::string>().rfind("app.kelvo.localhost", 0), 0u) << r["host"];
  EXPECT_EQ(r["headers"]["authorization"], "Bearer   access token  ") << "the token unchanged";
  EXPECT_EQ(r["headers"]["user-agent"], "KelvoDesktop-Signin/0.1.0");
  EXPECT_EQ(r["headers"]["content-type"], "application/json");
  EXPECT_EQ(r["body"], R"({"panel":"vesko-desktop"})");
}

TEST_F(Net, TicketAnswerChecks) {
  struct Case {
    const char* name;
    json body;
    bool ok;
  } cases[] = {
      {"16 bytes", {{"ticket", "0123456789abcdef"}}, true},
      {"15 bytes", {{"ticket", "0123456789abcde"}}, false},
      {"a number", {{"ticket", 1234567890123456789}}, false},
      {"missing", {{"tickets", "0123456789abcdef"}}, false},
      {"not an object", json::array({"0123456789abcdef"}), false},
  };
  for (const auto& c : cases) {
    fixture->route("/api/sso/ticket", 200, c.body);
    auto t = signin::request_ticket(*ctx, "tok");
    EXPECT_EQ(t.has_value(), c.ok) << c.name;
    if (!c.ok && !t) {
      EXPECT_EQ(t.error(), ApiError::bad_reply) << c.name;
    }
  }
  // A packed answer is whole once its announced (packed) length has come.
  fixture->route("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})", false, {{"Content-Encoding", "gzip"}});
  auto packed = signin::request_ticket(*ctx, "tok");
  EXPECT_TRUE(packed.has_value()) << signin::api_error_word(packed.error());
}

TEST_F(Net, ExchangeSendsTheTicketAndReadsTheSession) {
  fixture->route("/api/sso/client-session", 200,
                 {{"user", {{"id", "u-1"}, {"name", "x"}}}, {"token", " acc "}, {"refreshToken", "ref"}, {"z", 0}});
  auto s = signin::exchange_ticket(*ctx, " T+/= ");
  ASSERT_TRUE(s.has_value()) << signin::api_error_word(s.error());
  EXPECT_EQ(s->user_id, "u-1");
  EXPECT_EQ(s->access_token, " acc ") << "as received";
  EXPECT_EQ(s->refresh_token, "ref");
  auto seen = fixture->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/api/sso/client-session");
  EXPECT_EQ(seen[0]["body"], R"({"ticket":" T+/= "})");
  EXPECT_FALSE(seen[0]["headers"].contains("authorization"));

  struct Case {
    const char* name;
    json body;
    bool ok;
  } cases[] = {
      {"empty token passes", {{"user", {{"id", "u"}}}, {"token", ""}, {"refreshToken", "r"}}, true},
      {"empty id", {{"user", {{"id", ""}}}, {"token", "a"}, {"refreshToken", "r"}}, false},
      {"numeric id", {{"user", {{"id", 7}}}, {"token", "a"}, {"refreshToken", "r"}}, false},
      {"no refreshToken", {{"user", {{"id", "u"}}}, {"token", "a"}}, false},
      {"no token", {{"user", {{"id", "u"}}}, {"refreshToken", "r"}}, false},
      {"user not an object", {{"user", "u"}, {"token", "a"}, {"refreshToken", "r"}}, false},
  };
  for (const auto& c : cases) {
    fixture->route("/api/sso/client-session", 200, c.body);
    auto r = signin::exchange_ticket(*ctx, "T");
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok && !r) {
      EXPECT_EQ(r.error(), ApiError::bad_reply) << c.name;
    }
  }
}

TEST_F(Net, StatusesMapToTheThreeFailures) {
  struct Case {
    int status;
    json body;
    std::optional<ApiError> error;
  } cases[] = {
      {401, {{"ticket", "0123456789abcdef"}}, ApiError::refused},
      {403, {{"ticket", "0123456789abcdef"}}, ApiError::refused},
      {400, {{"ticket", "0123456789abcdef"}}, ApiError::unavailable},
      {404, {{"ticket", "0123456789abcdef"}}, ApiError::unavailable},
      {429, {{"ticket", "0123456789abcdef"}}, ApiError::unavailable},
      {500, {{"ticket", "0123456789abcdef"}}, ApiError::unavailable},
      {302, {{"ticket", "0123456789abcdef"}}, ApiError::unavailable},
      {204, "", ApiError::bad_reply},
      {200, "not json", ApiError::bad_reply},
      {201, {{"ticket", "0123456789abcdef"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    fixture->route("/api/sso/ticket", c.status, c.body);
    auto t = signin::request_ticket(*ctx, "tok");
    if (c.error) {
      ASSERT_FALSE(t.has_value()) << c.status;
      EXPECT_EQ(t.error(), *c.error) << c.status;
    } else {
      EXPECT_TRUE(t.has_value()) << c.status;
    }
  }
}

TEST_F(Net, ATokenAHeaderCannotCarryIsNeverSent) {
  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}});
  for (const std::string& bad : std::vector<std::string>{"tok\r\nX-Injected: 1", std::string("tok\nen"), std::string("t\x01k"), std::string("t\x7fk"),
                          std::string("t\0k", 3)}) {
    auto t = signin::request_ticket(*ctx, bad);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error(), ApiError::unavailable);
  }
  EXPECT_TRUE(fixture->requests().empty()) << "nothing went out";
  EXPECT_TRUE(signin::request_ticket(*ctx, "tab\tand space ok").has_value());
}

// The total limit ends a call that gets no answer; the connect limit ends with the connection
// made, so a slow answer within the total is taken.
TEST_F(Net, AServerThatNeverAnswersIsGivenUpAfterTheTotalTimeout) {
  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}}, false, json::object(), 2000);
  ctx->http = short_client(fixture->base(), 8000ms, 1000ms);
  auto slow = signin::request_ticket(*ctx, "tok");
  EXPECT_TRUE(slow.has_value()) << "an answer after 2 s, connected at once";

  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}}, /*hang=*/true);
  ctx->http = short_client(fixture->base(), 1500ms, 4000ms);
  std::expected<std::string, ApiError> t;
  auto took = timed([&] { t = signin::request_ticket(*ctx, "tok"); });
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), ApiError::unavailable);
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 4000ms);
}

TEST(NetTimeouts, AServerThatNeverCompletesTheHandshakeIsGivenUpAfterTheConnectTimeout) {
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  auto http = short_client("https://127.0.0.1:" + std::to_string(silent.port()), 8000ms, 1000ms);
  std::expected<signin::HttpClient::Answer, ApiError> a;
  auto took = timed([&] { a = http.post_json("/api/sso/ticket", {{"panel", "vesko-desktop"}}); });
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), ApiError::unavailable);
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 5000ms) << "the connect timeout, not the total one";
}

TEST_F(Net, ARedirectIsNotFollowed) {
  fixture->route("/api/sso/ticket", 302, "", false, {{"Location", fixture->base() + "/api/sso/elsewhere"}});
  fixture->route("/api/sso/elsewhere", 200, {{"ticket", "0123456789abcdef"}});
  auto t = signin::request_ticket(*ctx, "tok");
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), ApiError::unavailable);
  auto seen = fixture->requests();
  ASSERT_EQ(seen.size(), 1u) << seen.dump();
  EXPECT_EQ(seen[0]["path"], "/api/sso/ticket");
}

// The fixture's CA is trusted by the test build alone, and only for the hosts its certificate names.
// (These calls name hosts that the fixture's control calls do not, so that no TLS session made
// under another trust is resumed: glib-networking keeps them for the whole process.)
TEST_F(Net, TheTestCaIsTrustedByTheTestBuildAlone) {
  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}});
  const std::string named = "https://localhost:" + std::to_string(fixture->port());
  const nlohmann::ordered_json body = {{"panel", "vesko-desktop"}};
  auto shipped = signin::signin_client_config();
  shipped.ca_file.clear();
  auto refused = signin::HttpClient(named, shipped).post_json("/api/sso/ticket", body);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), ApiError::unavailable);

  auto wrong_host = signin::signin_http_client("https://stranger.localhost:" + std::to_string(fixture->port()))
                        .post_json("/api/sso/ticket", body);
  ASSERT_FALSE(wrong_host.has_value()) << "a name the certificate does not carry";
  EXPECT_EQ(wrong_host.error(), ApiError::unavailable);
  EXPECT_TRUE(fixture->requests().empty()) << "neither got past the handshake";

  auto accepted = signin::signin_http_client(named).post_json("/api/sso/ticket", body);
  ASSERT_TRUE(accepted.has_value()) << signin::api_error_word(accepted.error());
  EXPECT_EQ(accepted->status, 200);
}

// The desktop's proxy setting, read through glib-networking as the web view reads it, carries the
// calls.
TEST(NetProxy, CallsFollowTheDesktopProxySetting) {
  DesktopProxy desktop;
  LoopbackServer proxy;
  const auto tunnels = proxy.dir.path() / "tunnels";
  ASSERT_TRUE(proxy.start({"python3", KL_CONNECT_PROXY, "--tunnels", tunnels.string()}));
  if (!desktop.use(proxy.port))
    GTEST_SKIP() << "this process chose its proxy resolver (" << desktop.resolver << ") earlier; run the test alone";

  auto fixture = testing_support::FixturePlatform::start();
  ASSERT_TRUE(fixture);
  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}});
  auto a = signin::signin_http_client(fixture->base()).post_json("/api/sso/ticket", {{"panel", "vesko-desktop"}});
  ASSERT_TRUE(a.has_value()) << signin::api_error_word(a.error());
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(testing_support::read_file(tunnels),
            std::string(settings::platform_host) + ":" + std::to_string(fixture->port()) + "\n");
  EXPECT_EQ(fixture->requests().size(), 1u);
}

// A proxy on the way is as hostile as a server: one that floods its answer to CONNECT, and a
// tunnel to a server that floods, are both given up within the limits.
TEST(NetProxy, AFloodThroughTheProxyIsGivenUpInTime) {
  DesktopProxy desktop;
  LoopbackServer proxy, server;
  const auto tunnels = proxy.dir.path() / "tunnels";
  ASSERT_TRUE(proxy.start({"python3", KL_CONNECT_PROXY, "--tunnels", tunnels.string(), "--flood-host",
                           "flood.kelvo.localhost"}));
  ASSERT_TRUE(server.start({"python3", KL_HOSTILE_SERVER, "--answer", "flood-1xx", "--tls",
                            std::string(settings::test_cert_dir)}));
  if (!desktop.use(proxy.port))
    GTEST_SKIP() << "this process chose its proxy resolver (" << desktop.resolver << ") earlier; run the test alone";

  for (const std::string& base : {server.on("https://flood.kelvo.localhost"), server.on(settings::platform_base())}) {
    std::expected<signin::HttpClient::Answer, ApiError> a;
    auto took = timed([&] { a = short_client(base, 1500ms).post_json("/api/sso/ticket", {{"panel", "vesko-desktop"}}); });
    ASSERT_FALSE(a.has_value()) << base;
    EXPECT_EQ(a.error(), ApiError::unavailable) << base;
    EXPECT_LT(took, 6s) << base;
  }
  const std::string port = ":" + std::to_string(server.port) + "\n";
  EXPECT_EQ(testing_support::read_file(tunnels),
            "flood.kelvo.localhost" + port + std::string(settings::platform_host) + port);
}

// Each call has its own session and context: calls from pool threads and from a thread running
// the default main loop (the window's thread) at once.
TEST_F(Net, CallsFromSeveralThreadsAtOnce) {
  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}});
  std::atomic<int> ok = 0;
  std::vector<std::jthread> pool;
  for (int i = 0; i < 6; ++i)
    pool.emplace_back([&] {
      for (int j = 0; j < 3; ++j) ok += signin::request_ticket(*ctx, "tok").has_value();
    });
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  struct Job {
    const signin::SigninContext* ctx;
    GMainLoop* loop;
    std::atomic<int>* ok;
  } job{ctx.get(), loop, &ok};
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        *j->ok += signin::request_ticket(*j->ctx, "tok").has_value();
        g_main_loop_quit(j->loop);
        return G_SOURCE_REMOVE;
      },
      &job);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  pool.clear();
  EXPECT_EQ(ok, 19);
  EXPECT_EQ(fixture->requests().size(), 19u);
}

// Whatever a server sends, a call ends within its limits, in its failure: a reply that is not
// whole is a bad reply, however much of it looks like JSON, and a sign-in reply (a few hundred
// bytes) far larger is one too, whether it comes as it is or packed small, and is not gathered
// whole in memory first. Each server sends for 20 s; the client gives up after 1.5 s.
TEST(NetLimits, HostileAnswersEndInTheirFailureWithinTheLimits) {
  struct Case {
    const char* name;
    std::vector<std::string> server;
    bool tls;
    ApiError error;
  } cases[] = {
      {"64 MiB padded inside a string", {"--answer", "oversized"}, false, ApiError::bad_reply},
      {"64 MiB packed with gzip", {"--answer", "oversized", "--gzip"}, false, ApiError::bad_reply},
      {"a whole ticket, then 2 MiB of white space", {"--answer", "json-then-more", "--size", "2097152"}, false,
       ApiError::bad_reply},
      {"a whole ticket short of its Content-Length", {"--answer", "short-body"}, true, ApiError::bad_reply},
      {"a whole ticket, then a chunk that never comes", {"--answer", "stalled-chunk"}, true, ApiError::bad_reply},
      {"a body trickle", {"--answer", "body-trickle"}, true, ApiError::bad_reply},
      {"a header trickle", {"--answer", "header-trickle"}, true, ApiError::unavailable},
      {"a 1xx flood over HTTP", {"--answer", "flood-1xx"}, false, ApiError::unavailable},
      {"a 1xx flood over HTTPS", {"--answer", "flood-1xx"}, true, ApiError::unavailable},
      {"a PING flood over HTTP/2", {"--answer", "h2-ping-flood"}, true, ApiError::unavailable},
  };
  for (const auto& c : cases) {
    LoopbackServer server;
    std::vector<std::string> argv = {"python3", KL_HOSTILE_SERVER};
    argv.insert(argv.end(), c.server.begin(), c.server.end());
    if (c.tls) argv.insert(argv.end(), {"--tls", std::string(settings::test_cert_dir)});
    ASSERT_TRUE(server.start(argv)) << c.name;
    auto http = short_client(c.tls ? server.on(settings::platform_base()) : server.on("http://127.0.0.1"), 1500ms);

    std::optional<ApiError> error;
    std::size_t kept = 0;
    auto took = timed([&] {
      auto a = http.post_json("/api/sso/ticket", {{"panel", "vesko-desktop"}});
      if (!a) {
        error = a.error();
        return;
      }
      kept = a->body.size();
      if (auto json = signin::check_response_json(*a); !json) error = json.error();
    });
    EXPECT_EQ(error, c.error) << c.name << (error ? "" : ": taken as a whole reply");
    EXPECT_LE(kept, std::size_t{1} << 20) << c.name;
    EXPECT_LT(took, 6s) << c.name;
  }
}

// A process that may start no more threads (its user at the limit) gets a failed call, not an
// ended process: nothing is sent whose limits cannot be kept.
TEST(NetLimits, NoThreadForTheLimitsIsAFailedCall) {
  const int code = testing_support::as_another_account([] {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return 2;
    try {
      auto a = short_client("http://127.0.0.1:9", 1500ms).post_json("/api/sso/ticket", {{"panel", "vesko-desktop"}});
      return !a && a.error() == ApiError::unavailable ? 0 : 1;
    } catch (...) {
      return 3;
    }
  });
  EXPECT_EQ(code, 0) << "1: another outcome, 3: an exception, -1: the process ended";
}

TEST(NetOffline, NoServerIsUnavailable) {
  auto http = signin::signin_http_client("https://127.0.0.1:9");
  auto a = http.post_json("/api/auth/logout", {{"refreshToken", "r"}});
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error(), ApiError::unavailable);
  EXPECT_EQ(signin::api_error_word(ApiError::bad_reply), "bad-reply");
}

TEST(NetClient, UsesTheSigninSettings) {
  auto http = signin::signin_http_client();
  EXPECT_EQ(http.base(), "https://app.kelvo.localhost");
  EXPECT_EQ(http.config().user_agent, "KelvoDesktop-Signin/0.1.0");
  EXPECT_EQ(http.config().connect_timeout, 4000ms);
  EXPECT_EQ(http.config().total_timeout, 8000ms);
  EXPECT_EQ(http.config().ca_file, std::string(settings::test_cert_dir) + "/ca.pem");
}

}  // namespace
