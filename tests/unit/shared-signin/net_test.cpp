// The sign-in HTTP calls against the fixture platform on loopback.
#include "shared-signin/src/net.h"

#include <gtest/gtest.h>

#include "shared-signin/src/context.h"
#include "tests/unit/shared-signin/fixture_platform.h"
#include "tests/unit/shared-signin/memory_vault.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using signin::ApiError;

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

TEST_F(Net, AServerThatNeverAnswersIsGivenUpAfterTheTotalTimeout) {
  fixture->route("/api/sso/ticket", 200, {{"ticket", "0123456789abcdef"}}, /*hang=*/true);
  auto start = std::chrono::steady_clock::now();
  auto t = signin::request_ticket(*ctx, "tok");
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error(), ApiError::unavailable);
  EXPECT_GE(took, 7900ms);
  EXPECT_LT(took, 9500ms);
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
