// The sign-in start against the fixture platform: hand-off, every way back to an own sign-in,
// the record's rotation or removal, and the last-seen sign-out mark.
#include "shared-signin/src/signin_start.h"

#include <gtest/gtest.h>

#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/url_helpers.h"
#include "shared-signin/src/vault.h"
#include "tests/unit/shared-signin/fixture_platform.h"
#include "tests/unit/shared-signin/memory_vault.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EnvGuard;

// The query matters: inside the hand-off address this whole text travels as one parameter, so its
// ?, = and & have to come out as %3F, %3D and %26.
const std::string kStart = "https://app.kelvo.localhost/app/brightacre?standalone=1&sv=1.0.0.3";
const std::string kOldToken = "old-refresh-token-0123456789";
const std::string kNewToken = "new-refresh-token-9876543210";
// Holds +, / and =, which mean something else in a query, so a ticket put into the address
// unescaped would fail the comparison.
const std::string kTicket = "ticket+/=0123456789abcdef";

// GoogleTest builds a new object for each test, so platform, folder, vault and context start
// afresh; within one test they persist from one start() to the next.
class SigninStart : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture = testing_support::FixturePlatform::start();
    // A failed ASSERT in SetUp skips the test body, which would otherwise dereference a null
    // fixture.
    ASSERT_TRUE(fixture);
    // The 300ms is how long a start waits for the device lock, the figure the busy case measures.
    // The signin folder is only named here, not created, so a test that places files in it has to
    // create it first.
    ctx = std::make_unique<signin::SigninContext>(signin::SigninContext{
        signin::credential_ids(), dir.path() / "signin", 300ms, signin::signin_http_client(fixture->base()), vault});
  }

  // Goes through store_secret on the same context that signin_start reads. The result of create is
  // dereferenced directly, so pass only a token that create accepts.
  void store_record(const std::string& token = kOldToken) {
    ASSERT_TRUE(signin::store_secret(*ctx, signin::SharedRecord::create("user-1", token)->to_json()));
  }
  // Flattens two layers: the outer value says whether the read worked, the inner one whether a
  // record is there. A failed read and a missing record both give nullopt.
  std::optional<signin::SharedRecord> record() const {
    auto r = signin::read_shared_record(*ctx);
    return r && r->has_value() ? **r : std::optional<signin::SharedRecord>{};
  }
  void route_good_refresh() const {
    fixture->route("/api/auth/refresh", 200, {{"token", "access-token-1"}, {"refreshToken", kNewToken}});
  }

  // Runs the start; gives the address and what it logged.
  std::pair<std::string, std::string> start() {
    ::testing::internal::CaptureStderr();
    // Has to run between the two capture calls: GetCapturedStderr ends the capture and returns all
    // that was written since it began.
    std::string address = signin::signin_start(*ctx, kStart);
    return {address, ::testing::internal::GetCapturedStderr()};
  }

  // Declared first and therefore destroyed last, so the folder outlives the context that points
  // into it.
  testing_support::TempDir dir;
  // The context holds this same object, which lets a test flip fail_read after SetUp and have the
  // next start see it.
  std::shared_ptr<testing_support::MemoryVault> vault = std::make_shared<testing_support::MemoryVault>();
  std::unique_ptr<testing_support::FixturePlatform> fixture;
  std::unique_ptr<signin::SigninContext> ctx;
};

TEST_F(SigninStart, AStoredRecordIsRefreshedRotatedAndHandedOffAsATicket) {
  store_record();
  route_good_refresh();
  fixture->route("/api/sso/ticket", 200, {{"ticket", kTicket}});

  auto [address, log] = start();
  // The ticket's +/= becomes %2B%2F%3D. Only the & that joins the two parameters stays literal;
  // the one inside the start address is %26.
  EXPECT_EQ(address, fixture->base() + "/api/sso/session?ticket=ticket%2B%2F%3D0123456789abcdef"
                                       "&next=%2Fapp%2Fbrightacre%3Fstandalone%3D1%26sv%3D1.0.0.3");
  EXPECT_EQ(log, "[kelvo-signin] start: shared session \u2192 ticket hand-off\n");
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->refresh_token, kNewToken);
  EXPECT_EQ(record()->user_id, "user-1");
  EXPECT_FALSE(std::filesystem::exists(ctx->dir / "device.lock"));

  auto seen = fixture->requests();
  // ASSERT rather than EXPECT, since the lines below index both entries. The order counts too: the
  // ticket request needs the access token that the refresh answer brings.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/api/auth/refresh");
  // The raw string pieces join to {"refreshToken":"old-refresh-token-0123456789"}, compared as
  // text, so extra spaces or fields in the body would fail.
  EXPECT_EQ(seen[0]["body"], R"({"refreshToken":")" + kOldToken + R"("})");
  EXPECT_EQ(seen[1]["path"], "/api/sso/ticket");
  EXPECT_EQ(seen[1]["headers"]["authorization"], "Bearer access-token-1");
  // Nothing secret reaches the log.
  for (const auto& secret : {kOldToken, kNewToken, kTicket, std::string("access-token-1")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(SigninStart, EveryFailureOpensTheStartAddressWithItsWordAndItsEffectOnTheRecord) {
  // What the vault holds afterwards: the old token, no record, or the new token. The last arises
  // when the refresh worked and only the ticket step failed.
  enum class After { untouched, deleted, rotated };
  struct Case {
    const char* name;
    int refresh_status;
    nlohmann::json refresh_body;
    int ticket_status;
    nlohmann::json ticket_body;
    const char* word;
    After record;
  };
  const nlohmann::json good = {{"token", "access-token-1"}, {"refreshToken", kNewToken}};
  // A 401 or 403 from either request gives "refused" and removes the record; a 500 gives "offline"
  // and keeps it. For "ticket fails" the refresh has already replaced the old token, so the new
  // one must survive. The 15-character token arrives in a well-formed answer yet ends as
  // "no-vault", with the old record kept.
  const std::vector<Case> cases = {
      {"refresh refused", 401, {{"error", "x"}}, 200, {}, "refused", After::deleted},
      {"refresh forbidden", 403, {{"error", "x"}}, 200, {}, "refused", After::deleted},
      {"refresh fails", 500, {{"error", "x"}}, 200, {}, "offline", After::untouched},
      {"refresh not json", 200, "not json", 200, {}, "offline", After::untouched},
      {"no rotated token", 200, {{"token", "access-token-1"}}, 200, {}, "offline", After::untouched},
      {"token not a text", 200, {{"token", 5}, {"refreshToken", kNewToken}}, 200, {}, "offline", After::untouched},
      {"rotated token too short", 200, {{"token", "a"}, {"refreshToken", "short-15-chars!"}}, 200, {}, "no-vault",
       After::untouched},
      {"ticket refused", 200, good, 403, {{"error", "x"}}, "refused", After::deleted},
      {"ticket fails", 200, good, 500, {{"error", "x"}}, "offline", After::rotated},
      {"ticket too short", 200, good, 200, {{"ticket", "short"}}, "offline", After::rotated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fixture->route("/api/auth/refresh", c.refresh_status, c.refresh_body);
    fixture->route("/api/sso/ticket", c.ticket_status, c.ticket_body);
    // Resets the vault to the old token on each turn; otherwise a row would begin with whatever
    // the row before it left, such as no record after "ticket refused".
    store_record();

    auto [address, log] = start();
    EXPECT_EQ(address, kStart);
    EXPECT_EQ(log, std::string("[kelvo-signin] start: own sign-in (") + c.word + ")\n");
    switch (c.record) {
      case After::untouched:
        ASSERT_TRUE(record());
        EXPECT_EQ(record()->refresh_token, kOldToken);
        break;
      case After::deleted: EXPECT_FALSE(record()); break;
      case After::rotated:
        ASSERT_TRUE(record());
        EXPECT_EQ(record()->refresh_token, kNewToken);
        break;
    }
    EXPECT_FALSE(std::filesystem::exists(ctx->dir / "device.lock"));
  }
}

TEST_F(SigninStart, WithoutARecordOrVaultOrLockNothingIsSent) {
  // No record.
  EXPECT_EQ(start(), std::make_pair(kStart, std::string("[kelvo-signin] start: own sign-in (no-record)\n")));
  // A vault that cannot be read.
  vault->fail_read = true;
  EXPECT_EQ(start().second, "[kelvo-signin] start: own sign-in (no-vault)\n");
  vault->fail_read = false;
  // Another holder's fresh lock for longer than the wait.
  store_record();
  // Needed because write_file opens a plain ofstream, which does not create missing folders.
  std::filesystem::create_directories(ctx->dir);
  testing_support::write_file(ctx->dir / "device.lock", "1\n");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(start(), std::make_pair(kStart, std::string("[kelvo-signin] start: own sign-in (busy)\n")));
  // Only a lower bound, so a slow machine cannot fail it; returning sooner would mean the wait for
  // the lock was cut short.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  EXPECT_TRUE(std::filesystem::exists(ctx->dir / "device.lock")) << "not ours to remove";

  // Covers all three starts above, as the fixture collects requests over the whole test.
  EXPECT_EQ(fixture->requests().size(), 0u);
}

TEST_F(SigninStart, TheLastSeenMarkIsTheMarkerReadAtStartWhateverTheOutcome) {
  std::filesystem::create_directories(ctx->dir);
  testing_support::write_file(ctx->dir / "signed-out-at", "1700000000123\n");
  // A seed that matches none of the values expected below, so a start that left the mark alone
  // would be noticed.
  signin::last_seen_signout() = 5;
  start();  // no record
  EXPECT_EQ(signin::last_seen_signout().load(), 1700000000123);

  testing_support::write_file(ctx->dir / "signed-out-at", "1700000000999\n");
  testing_support::write_file(ctx->dir / "device.lock", "1\n");
  start();  // busy
  EXPECT_EQ(signin::last_seen_signout().load(), 1700000000999);

  // With the marker gone the mark has to fall back to 0 and not keep 1700000000999. The test
  // leaves device.lock in place for this start.
  std::filesystem::remove(ctx->dir / "signed-out-at");
  start();
  EXPECT_EQ(signin::last_seen_signout().load(), 0);
}

TEST(SharedSigninMode, OnlyATrimmedZeroTurnsSharingOff) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, true}, {"", true},     {"0", false},     {" 0 ", false}, {"\t0\n", false},
      {"\u20030", false},   {"00", true},   {"false", true},  {"1", true},    {"0x", true},
      {"\xff" "0", true},
  };
  for (const auto& [value, on] : cases) {
    EnvGuard env("KELVO_SHARED_SIGNIN", value);
    EXPECT_EQ(signin::shared_signin_mode(), on) << (value ? "'" + *value + "'" : "unset");
  }
}

TEST(SigninStartOff, GivesTheStartAddressAndLogsOff) {
  testing_support::TempDir dir;
  EnvGuard off("KELVO_SHARED_SIGNIN", " 0 ");
  // Points the one-argument signin_start, which is given no context, at a folder that does not
  // exist yet, so its absence afterwards shows that nothing was created there.
  EnvGuard where("KELVO_SIGNIN_DIR", (dir.path() / "signin").string());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(signin::signin_start(kStart), kStart);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[kelvo-signin] start: off\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "signin")) << "no lock was taken";
}

}  // namespace
