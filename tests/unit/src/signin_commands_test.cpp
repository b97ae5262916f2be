// The page's sign-in commands, driven like the command table does, against the fixture platform
// on loopback and an in-memory vault.
#include "src/signin_commands.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "shared-signin/src/signin_start.h"
#include "shared-signin/src/signout_marker.h"
#include "shared-signin/src/vault.h"
#include "src/start_address.h"
#include "tests/unit/shared-signin/fixture_call.h"
#include "tests/unit/shared-signin/memory_vault.h"
#include "tests/unit/shared-signin/test_support.h"
#include "webshell/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::EnvGuard;
using webshell::testing::TestApp;
using webshell::testing::TestResolver;
using webshell::testing::TestWindow;

// The e2e fixture platform, reached as 127.0.0.1 (its certificate names that address too), so
// that nothing here depends on the program's host settings.
class LocalPlatform {
 public:
  static std::unique_ptr<LocalPlatform> start() {
    auto p = std::unique_ptr<LocalPlatform>(new LocalPlatform());
    const fs::path script = KL_FIXTURE_SERVER;
    const auto port_file = p->dir_.path() / "port";
    p->server_ = testing_support::Daemon::start(
        {"python3", script.string(), "--cert-dir", cert_dir().string(), "--port-file", port_file.string()}, {}, {},
        {}, (p->dir_.path() / "server.log").string());
    if (!p->server_) return nullptr;
    if (!testing_support::wait_until([&] { return !testing_support::read_file(port_file).empty(); }, 30s))
      return nullptr;
    p->base_ = "https://127.0.0.1:" + std::to_string(std::stoi(testing_support::read_file(port_file)));
    return p;
  }

  // Shared between test processes; the fixture makes the files once, under its own lock.
  static fs::path cert_dir() { return fs::temp_directory_path() / "kl-unit-fixture-certs"; }

  signin::HttpClient client() const {
    auto config = signin::signin_client_config();
    config.ca_file = (cert_dir() / "ca.pem").string();
    return signin::HttpClient(base_, config);
  }

  void route(const std::string& path, int status, const nlohmann::json& body) const {
    call("/__fixture/route", nlohmann::json{{"method", "POST"}, {"path", path}, {"status", status}, {"body", body}}
                                 .dump());
  }
  nlohmann::json requests() const { return nlohmann::json::parse(call("/__fixture/requests", std::nullopt)); }
  void reset() const { call("/__fixture/reset", "{}"); }

 private:
  LocalPlatform() = default;

  std::string call(const std::string& path, const std::optional<std::string>& post) const {
    return testing_support::fixture_call(base_ + path, post, (cert_dir() / "ca.pem").string());
  }

  testing_support::TempDir dir_;
  std::optional<testing_support::Daemon> server_;
  std::string base_;
};

using Command = void (*)(webshell::InvokeMessage&, const shell::SigninContextMaker&);
using Call = std::pair<Command, nlohmann::json>;

const std::string kRefresh = "refresh-token-0123456789";
const std::string kTicket = "ticket-0123456789abcdef";

class SigninCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    platform = LocalPlatform::start();
    ASSERT_TRUE(platform);
    make = [this](fs::path dir) {
      return signin::SigninContext{signin::credential_ids(), std::move(dir), 300ms, platform->client(), vault};
    };
  }

  fs::path signin_dir() const { return dir.path() / "signin"; }
  signin::SigninContext context() const { return make(signin_dir()); }

  void store_record(const std::string& user = "user-0", const std::string& token = "old-token-0123456789") {
    ASSERT_TRUE(signin::store_secret(context(), signin::SharedRecord::create(user, token)->to_json()));
  }
  std::optional<signin::SharedRecord> record() const {
    auto r = signin::read_shared_record(context());
    return r && r->has_value() ? **r : std::optional<signin::SharedRecord>{};
  }
  void route_session(const std::string& user = "user-1") const {
    platform->route("/api/sso/ticket", 200, {{"ticket", kTicket}});
    platform->route("/api/sso/client-session", 200,
                    {{"user", {{"id", user}}}, {"token", "access-2"}, {"refreshToken", kRefresh}});
  }

  struct Outcome {
    bool ok = false;
    nlohmann::json value;
    std::string log;
  };
  // Calls the command from `window` (the own page unless given) and waits for its answer.
  Outcome call(Command command, nlohmann::json args,
               std::shared_ptr<TestWindow> from = nullptr) {
    if (!from) from = main;
    ::testing::internal::CaptureStderr();
    auto answer = webshell::testing::answer(
        app, from, "cmd", std::move(args), [&](webshell::InvokeMessage& m) { command(m, make); }, 20);
    Outcome out;
    out.log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answer.has_value()) << "no answer";
    if (answer) {
      out.ok = answer->ok;
      out.value = answer->value;
    }
    return out;
  }

  testing_support::TempDir dir;
  EnvGuard where{"KELVO_SIGNIN_DIR", (dir.path() / "signin").string()};
  EnvGuard sharing{"KELVO_SHARED_SIGNIN", std::nullopt};
  std::shared_ptr<testing_support::MemoryVault> vault = std::make_shared<testing_support::MemoryVault>();
  std::unique_ptr<LocalPlatform> platform;
  shell::SigninContextMaker make;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  std::shared_ptr<TestWindow> main = std::make_shared<TestWindow>("main", shell::builtin_start_address());
};

TEST_F(SigninCommands, MintTurnsTheAccessTokenIntoASharedRecord) {
  route_session();
  auto out = call(shell::signin_mint, {{"access", "  access-1 "}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, true);
  EXPECT_EQ(out.log, "[kelvo-signin] mint: shared record written\n");
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->user_id, "user-1");
  EXPECT_EQ(record()->refresh_token, kRefresh);
  EXPECT_FALSE(fs::exists(signin_dir() / "device.lock"));

  auto seen = platform->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/api/sso/ticket");
  EXPECT_EQ(seen[0]["headers"]["authorization"], "Bearer   access-1 ") << "sent as the page gave it";
  EXPECT_EQ(seen[0]["body"], R"({"panel":"vesko-desktop"})");
  EXPECT_EQ(seen[1]["path"], "/api/sso/client-session");
  EXPECT_EQ(seen[1]["body"], R"({"ticket":")" + kTicket + R"("})");
}

TEST_F(SigninCommands, ShareAdoptsTheTicketAsGiven) {
  route_session("user_2");
  auto out = call(shell::signin_share, {{"ticket", " " + kTicket}});
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.value, true);
  EXPECT_EQ(out.log, "[kelvo-signin] adopt: shared record written\n");
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->user_id, "user_2");
  auto seen = platform->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["body"], R"({"ticket":" )" + kTicket + R"("})");
}

TEST_F(SigninCommands, FailuresRejectWithOneWordAndLeaveTheRecordAsItWas) {
  struct Case {
    const char* name;
    Command command;
    nlohmann::json args;
    int ticket_status;
    nlohmann::json ticket_body;
    int session_status;
    nlohmann::json session_body;
    const char* word;
    std::size_t requests;
  };
  const nlohmann::json ticket = {{"ticket", kTicket}};
  auto session = [](const nlohmann::json& id) {
    return nlohmann::json{{"user", {{"id", id}}}, {"token", "access-2"}, {"refreshToken", kRefresh}};
  };
  // The blank arguments come first: they must not even make the sign-in folder.
  const std::vector<Case> cases = {
      {"blank access", shell::signin_mint, {{"access", " \t "}}, 200, ticket, 200, session("u"), "bad-token", 0},
      {"blank ticket", shell::signin_share, {{"ticket", ""}}, 200, ticket, 200, session("u"), "bad-ticket", 0},
      {"ticket refused", shell::signin_mint, {{"access", "a"}}, 403, {{"e", 1}}, 200, session("u"), "refused", 1},
      {"ticket 401", shell::signin_mint, {{"access", "a"}}, 401, {{"e", 1}}, 200, session("u"), "refused", 1},
      {"exchange fails", shell::signin_mint, {{"access", "a"}}, 200, ticket, 500, {{"e", 1}}, "unavailable", 2},
      {"no refresh token", shell::signin_mint, {{"access", "a"}}, 200, ticket, 200,
       {{"user", {{"id", "u"}}}, {"token", "t"}}, "bad-reply", 2},
      {"user id too long", shell::signin_mint, {{"access", "a"}}, 200, ticket, 200, session(std::string(65, 'u')),
       "no-vault", 2},
      {"user id with a point", shell::signin_mint, {{"access", "a"}}, 200, ticket, 200, session("u.1"), "no-vault",
       2},
      {"exchange refused", shell::signin_share, {{"ticket", "t"}}, 200, ticket, 401, {{"e", 1}}, "refused", 1},
      {"short refresh token", shell::signin_share, {{"ticket", "t"}}, 200, ticket, 200,
       {{"user", {{"id", "u"}}}, {"token", "t"}, {"refreshToken", "short"}}, "no-vault", 1},
  };
  store_record("user-0", "old-token-0123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform->reset();
    platform->route("/api/sso/ticket", c.ticket_status, c.ticket_body);
    platform->route("/api/sso/client-session", c.session_status, c.session_body);
    auto out = call(c.command, c.args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, c.word);
    const std::string area = c.command == shell::signin_mint ? "mint" : "adopt";
    EXPECT_EQ(out.log, "[kelvo-signin] " + area + ": " + c.word + "\n");
    EXPECT_EQ(platform->requests().size(), c.requests);
    ASSERT_TRUE(record());
    EXPECT_EQ(record()->refresh_token, "old-token-0123456789");
    EXPECT_FALSE(fs::exists(signin_dir() / "device.lock"));
    if (c.requests == 0) {
      EXPECT_FALSE(fs::exists(signin_dir())) << "no lock was taken";
    }
  }
}

TEST_F(SigninCommands, AnotherHoldersLockMakesTheChangingCommandsBusy) {
  route_session();
  store_record();
  fs::create_directories(signin_dir());
  testing_support::write_file(signin_dir() / "device.lock", "1\n");
  for (auto [command, args] : {Call{shell::signin_mint, {{"access", "a"}}}, Call{shell::signin_share, {{"ticket", "t"}}},
                               Call{shell::signin_forget, nlohmann::json::object()}}) {
    auto out = call(command, args);
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.value, "busy");
  }
  EXPECT_TRUE(record());
  EXPECT_TRUE(fs::exists(signin_dir() / "device.lock"));
  EXPECT_EQ(platform->requests().size(), 0u);
}

TEST_F(SigninCommands, CallsWaitingForTheLockHoldUpNoOtherTask) {
  route_session();
  fs::create_directories(signin_dir());
  testing_support::write_file(signin_dir() / "device.lock", "1\n");
  // Long enough that a worker held by a waiting call would show, short enough to end the test.
  auto patient = [this](fs::path d) {
    return signin::SigninContext{signin::credential_ids(), std::move(d), 15s, platform->client(), vault};
  };
  std::vector<std::shared_ptr<TestResolver>> mints;
  for (int i = 0; i < 5; ++i) {
    auto resolver = std::make_shared<TestResolver>();
    auto m = webshell::testing::message(app, main, "kelvo_signin_mint", {{"access", "a"}}, resolver);
    app->runtime().spawn([m, patient]() mutable { shell::signin_mint(m, patient); });
    mints.push_back(resolver);
  }
  // More waiting calls than the runtime has workers, then a quick task.
  auto quick = std::make_shared<TestResolver>();
  app->runtime().spawn([quick] { quick->resolve(webshell::Json("quick")); });
  ASSERT_TRUE(quick->wait(5)) << "the quick task waited behind the calls that wait for the lock";
  for (const auto& mint : mints) EXPECT_FALSE(mint->wait(0)) << "a call went on while the lock was held";
  fs::remove(signin_dir() / "device.lock");
  for (const auto& mint : mints) {
    auto a = mint->wait(20);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->ok) << a->value;
  }
}

TEST_F(SigninCommands, AForeignPageIsRefusedBeforeTheSharingSwitchButMayForget) {
  store_record();
  auto foreign = std::make_shared<TestWindow>("main", "https://other.example/app/brightacre");
  auto other_label = std::make_shared<TestWindow>("second", shell::builtin_start_address());
  auto plain_http = std::make_shared<TestWindow>("main", "http://app.kelvo.ir/app/brightacre");
  for (const char* sharing : {"1", "0"}) {
    EnvGuard env("KELVO_SHARED_SIGNIN", sharing);
    for (const auto& from : {foreign, other_label, plain_http}) {
      for (auto command : {shell::signin_mint, shell::signin_share, shell::signin_state, shell::signin_forget_here}) {
        auto out = call(command, {{"access", "a"}, {"ticket", "t"}}, from);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.value, "no");
        EXPECT_EQ(out.log, "");
      }
    }
  }
  EXPECT_TRUE(record());
  EXPECT_TRUE(foreign->calls().empty()) << "nothing cleared, nothing navigated";

  // Forget checks no page: the permission tables alone decide who may call it.
  auto out = call(shell::signin_forget, nlohmann::json::object(), foreign);
  EXPECT_EQ(out.value, true);
  EXPECT_FALSE(record());
}

TEST_F(SigninCommands, AMissingArgumentFailsInTheDecoding) {
  auto out = call(shell::signin_mint, nlohmann::json::object());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.value, "invalid args `access` for command `kelvo_signin_mint`: command kelvo_signin_mint missing "
                       "required key access");
}

TEST_F(SigninCommands, WithSharingOffNothingIsTouchedButForgetHereStillWipesTheView) {
  route_session();
  store_record();
  EnvGuard off("KELVO_SHARED_SIGNIN", " 0 ");
  for (auto [command, args] : {Call{shell::signin_mint, {{"access", "a"}}}, Call{shell::signin_share, {{"ticket", "t"}}},
                               Call{shell::signin_forget, nlohmann::json::object()}}) {
    auto out = call(command, args);
    EXPECT_TRUE(out.ok);
    EXPECT_EQ(out.value, false);
    EXPECT_EQ(out.log, "");
  }
  EXPECT_EQ(call(shell::signin_state, nlohmann::json::object()).value, (nlohmann::json{{"signed_in", false}}));

  auto out = call(shell::signin_forget_here, nlohmann::json::object());
  EXPECT_EQ(out.value, false);
  EXPECT_EQ(out.log, "[kelvo-signin] forget: this app clears its cookies now\n");
  EXPECT_EQ(main->calls(),
            (std::vector<std::string>{"clear-browsing-data", "navigate " + shell::builtin_start_address()}));

  EXPECT_EQ(record()->refresh_token, "old-token-0123456789");
  EXPECT_EQ(platform->requests().size(), 0u);
  EXPECT_FALSE(fs::exists(signin_dir() / "signed-out-at"));
}

TEST_F(SigninCommands, StateReportsWhetherARecordCanBeRead) {
  const nlohmann::json out = nlohmann::json{{"signed_in", false}};
  EXPECT_EQ(call(shell::signin_state, nlohmann::json::object()).value, out);
  store_record();
  EXPECT_EQ(call(shell::signin_state, nlohmann::json::object()).value, (nlohmann::json{{"signed_in", true}}));
  vault->fail_read = true;
  EXPECT_EQ(call(shell::signin_state, nlohmann::json::object()).value, out);
  EXPECT_FALSE(fs::exists(signin_dir() / "device.lock"));
}

TEST_F(SigninCommands, ForgetSignsOutAndLeavesTheMarkForTheWatch) {
  platform->route("/api/auth/logout", 200, {{"ok", true}});
  auto none = call(shell::signin_forget, nlohmann::json::object());
  EXPECT_EQ(none.value, false);
  EXPECT_EQ(none.log, "[kelvo-signin] forget: no record\n");
  EXPECT_EQ(platform->requests().size(), 0u);

  store_record();
  signin::last_seen_signout() = 0;
  auto out = call(shell::signin_forget, nlohmann::json::object());
  EXPECT_EQ(out.value, true);
  EXPECT_EQ(out.log, "[kelvo-signin] forget: record removed\n");
  EXPECT_FALSE(record());
  EXPECT_EQ(platform->requests().size(), 1u);
  EXPECT_LT(signin::last_seen_signout().load(), signin::read_signed_out_at(signin_dir()))
      << "the watch must still see this sign-out";
  EXPECT_TRUE(main->calls().empty());

  vault->fail_remove = true;
  store_record();
  auto failed = call(shell::signin_forget, nlohmann::json::object());
  EXPECT_EQ(failed.value, "no-vault");
  EXPECT_EQ(failed.log, "[kelvo-signin] forget: no-vault\n");
}

TEST_F(SigninCommands, ForgetHereTakesNoteOfItsOwnSignOutThenWipesAndReloads) {
  platform->route("/api/auth/logout", 200, {{"ok", true}});
  store_record();
  signin::last_seen_signout() = 0;
  auto out = call(shell::signin_forget_here, nlohmann::json::object());
  EXPECT_EQ(out.value, true);
  EXPECT_EQ(out.log,
            "[kelvo-signin] forget: record removed\n"
            "[kelvo-signin] forget: this app clears its cookies now\n");
  EXPECT_FALSE(record());
  EXPECT_GT(signin::read_signed_out_at(signin_dir()), 0);
  EXPECT_EQ(signin::last_seen_signout().load(), signin::read_signed_out_at(signin_dir()));
  EXPECT_EQ(main->calls(),
            (std::vector<std::string>{"clear-browsing-data", "navigate " + shell::builtin_start_address()}));

  // A failed sign-out touches the view not at all.
  fs::create_directories(signin_dir());
  testing_support::write_file(signin_dir() / "device.lock", "1\n");
  auto busy = call(shell::signin_forget_here, nlohmann::json::object());
  EXPECT_EQ(busy.value, "busy");
  EXPECT_EQ(busy.log, "[kelvo-signin] forget: busy\n");
  EXPECT_EQ(main->calls().size(), 2u);
}

}  // namespace
