// The shared sign-out: lock, logout call, entry removal and the marker, with every failure.
#include "shared-signin/src/sign_out.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/signout_marker.h"
#include "shared-signin/src/vault.h"
#include "tests/unit/shared-signin/fixture_platform.h"
#include "tests/unit/shared-signin/memory_vault.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using signin::SignOutFailure;

// These tests run the shared sign-out against a local HTTP fixture, an in-memory vault and a
// temporary directory, then check what is left in each. A sign-out takes the device lock, reads
// the record, sends the logout call if the record is valid, deletes the entry and writes the
// marker. A failed logout call does not stop it, but a lock it cannot get, a refused directory or
// a failing vault does, and then neither the entry is removed nor the marker written.
const std::string kToken = "refresh-token-0123456789";

class SignOut : public ::testing::Test {
 protected:
  // The context is built here because its HTTP client needs the address of the started fixture.
  // The sign-in directory is only named, not made, so a sign-out also has to create it. The 300 ms
  // lock wait keeps the busy case short.
  void SetUp() override {
    fixture = testing_support::FixturePlatform::start();
    ASSERT_TRUE(fixture);
    ctx = std::make_unique<signin::SigninContext>(signin::SigninContext{
        signin::credential_ids(), dir.path() / "signin", 300ms, signin::signin_http_client(fixture->base()), vault});
  }
  // A successful sign-out deletes the entry, so tests call this again before each further one.
  void store_record() {
    auto r = signin::SharedRecord::create("user-1", kToken);
    ASSERT_TRUE(signin::store_secret(*ctx, r->to_json()).has_value());
  }
  // Looks in the map itself, so an entry whose text is no valid record counts too.
  bool has_entry() const { return vault->entries.count({ctx->ids.service, "shared"}) == 1; }

  testing_support::TempDir dir;
  std::shared_ptr<testing_support::MemoryVault> vault = std::make_shared<testing_support::MemoryVault>();
  // Members are destroyed in reverse order, so the context and its HTTP client go before the
  // platform they talk to.
  std::unique_ptr<testing_support::FixturePlatform> fixture;
  std::unique_ptr<signin::SigninContext> ctx;
};

TEST_F(SignOut, WithARecordLogsOutRemovesItAndWritesTheMarker) {
  fixture->route("/api/auth/logout", 200, {{"ok", true}});
  const auto victim = dir.path() / "victim";
  testing_support::write_file(victim, "precious\n");
  // The directory made here, then as another of the maker's programs may leave one: this user's
  // but open to others (made private again), with a link at the marker's name (replaced, not
  // written through).
  for (bool left_open : {false, true}) {
    SCOPED_TRACE(left_open ? "left open" : "made here");
    if (left_open) {
      // The first pass left a real marker here, and the link can only be made once that name is
      // free.
      fs::remove(ctx->dir / "signed-out-at");
      fs::create_symlink(victim, ctx->dir / "signed-out-at");
      fs::permissions(ctx->dir, fs::perms::all);
    }
    store_record();
    const auto before = signin::now_ms();
    auto r = signin::shared_sign_out(*ctx);
    ASSERT_TRUE(r.has_value()) << signin::sign_out_word(r.error());
    // True means a valid record was found and signed out; without one the call still succeeds but
    // gives false.
    EXPECT_TRUE(*r);
    EXPECT_FALSE(has_entry());
    EXPECT_GE(signin::read_signed_out_at(ctx->dir), before);
    EXPECT_FALSE(fs::is_symlink(ctx->dir / "signed-out-at"));
    EXPECT_EQ(fs::status(ctx->dir).permissions(), fs::perms::owner_all);
    EXPECT_FALSE(std::filesystem::exists(ctx->dir / "device.lock")) << "released";
  }
  EXPECT_EQ(testing_support::read_file(victim), "precious\n");

  auto seen = fixture->requests();
  // One logout call for each pass. The body is compared as exact text, so the order of its members
  // counts as well.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/api/auth/logout");
  EXPECT_EQ(seen[0]["body"], R"({"refreshToken":")" + kToken + R"(","everywhere":true})");
}

// The result stays true when the platform answers 401 or 500 or cannot be reached, since it
// reports on the local record and not on the logout call.
TEST_F(SignOut, APlatformFailureDoesNotStopTheLocalSignOut) {
  for (int status : {401, 500}) {
    fixture->route("/api/auth/logout", status, {{"error", "x"}});
    store_record();
    auto r = signin::shared_sign_out(*ctx);
    ASSERT_TRUE(r.has_value()) << status;
    EXPECT_TRUE(*r);
    EXPECT_FALSE(has_entry());
  }
  // Unreachable platform.
  store_record();
  ctx->http = signin::signin_http_client("https://127.0.0.1:9");
  auto r = signin::shared_sign_out(*ctx);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(*r);
  EXPECT_FALSE(has_entry());
}

TEST_F(SignOut, WithoutAValidRecordSendsNothingAndStillMarks) {
  // Nothing stored, then a text that is no valid record: both count as none.
  for (bool invalid_text : {false, true}) {
    if (invalid_text) {
      // store_secret does not apply the record rules, so this text gets in although its version is
      // 2 and its token is too short.
      ASSERT_TRUE(signin::store_secret(*ctx, R"({"v":2,"user_id":"u","refresh_token":"t"})"));
    }
    // Read anew in each round: the second sign-out must leave a larger marker than the first, even
    // if both fall within the same millisecond.
    const auto marker = signin::read_signed_out_at(ctx->dir);
    auto r = signin::shared_sign_out(*ctx);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    EXPECT_FALSE(has_entry()) << "an invalid text is deleted too";
    EXPECT_GT(signin::read_signed_out_at(ctx->dir), marker);
  }
  EXPECT_TRUE(fixture->requests().empty());
}

// The temporary folder is shared: a sign-in directory of that name may belong to another account,
// open to everyone or not, with links planted in it. Such a directory is not used at all.
TEST_F(SignOut, ADirectoryOfAnotherAccountIsBusyAndNothingInItIsTouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another account";
  const auto victim = dir.path() / "victim";
  testing_support::write_file(victim, "precious\n");
  struct Case {
    const char* name;
    fs::perms mode;
  } cases[] = {
      {"another-account", fs::perms::owner_all},
      {"another-account-open-to-all", fs::perms::all},
  };
  for (const auto& c : cases) {
    const auto planted = dir.path() / c.name;
    fs::create_directory(planted);
    fs::create_symlink(victim, planted / "signed-out-at");
    fs::permissions(planted, c.mode);
    // From here on the directory belongs to the other account, which is what gets it refused; the
    // first case is private to its owner and is refused just the same.
    ASSERT_EQ(::chown(planted.c_str(), testing_support::kOtherAccount, testing_support::kOtherAccount), 0);
    store_record();
    ctx->dir = planted;

    ::testing::internal::CaptureStderr();
    // The caller only learns "busy", as for a held lock; the actual reason goes to standard error,
    // which is why that is captured.
    auto r = signin::shared_sign_out(*ctx);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(signin::sign_out_word(r.error()), "busy") << c.name;
    EXPECT_NE(said.find("[kelvo-signin] sign-in directory refused: " + planted.string() + ": "), std::string::npos)
        << said;
    EXPECT_EQ(testing_support::read_file(victim), "precious\n") << c.name;
    EXPECT_FALSE(fs::exists(planted / "device.lock")) << c.name;
    EXPECT_TRUE(has_entry()) << c.name;
    EXPECT_EQ(signin::read_signed_out_at(planted), 0) << c.name;
    // An open directory of this user's own is made private again, but one of another account keeps
    // its mode.
    EXPECT_EQ(fs::status(planted).permissions(), c.mode) << c.name;
  }
  EXPECT_TRUE(fixture->requests().empty());
}

TEST_F(SignOut, FailuresChangeNothing) {
  store_record();

  // Another holder's fresh lock for the whole wait: busy.
  std::filesystem::create_directories(ctx->dir);
  // Written by hand just now, the file counts as a fresh lock, so the sign-out waits its 300 ms
  // and gives up.
  testing_support::write_file(ctx->dir / "device.lock", "1\n");
  auto busy = signin::shared_sign_out(*ctx);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, SignOutFailure::Kind::busy);
  EXPECT_EQ(signin::sign_out_word(busy.error()), "busy");
  EXPECT_TRUE(has_entry());
  EXPECT_FALSE(std::filesystem::exists(ctx->dir / "signed-out-at"));
  EXPECT_TRUE(std::filesystem::exists(ctx->dir / "device.lock")) << "the other holder's file stays";
  // With the lock file gone, the next calls get as far as the vault.
  std::filesystem::remove(ctx->dir / "device.lock");

  // The vault fails on the read, then on the delete: no-vault, no marker.
  vault->fail_read = true;
  auto no_read = signin::shared_sign_out(*ctx);
  ASSERT_FALSE(no_read.has_value());
  EXPECT_EQ(signin::sign_out_word(no_read.error()), "no-vault");
  // The read has to work again, or the next call would stop there and never reach the delete.
  vault->fail_read = false;
  vault->fail_remove = true;
  auto no_delete = signin::shared_sign_out(*ctx);
  ASSERT_FALSE(no_delete.has_value());
  EXPECT_EQ(signin::sign_out_word(no_delete.error()), "no-vault");
  EXPECT_TRUE(has_entry());
  // A marker would tell its readers that a sign-out took place while the entry is still stored.
  EXPECT_FALSE(std::filesystem::exists(ctx->dir / "signed-out-at"));
  EXPECT_FALSE(std::filesystem::exists(ctx->dir / "device.lock")) << "released on every path";
}

// Busy, no-vault and refused each map to a fixed word; only the last kind passes its own text
// through.
TEST(SignOutWords, OtherFailuresCarryTheirText) {
  EXPECT_EQ(signin::sign_out_word({SignOutFailure::Kind::refused, {}}), "refused");
  EXPECT_EQ(signin::sign_out_word({SignOutFailure::Kind::other, "disk on fire"}), "disk on fire");
}

}  // namespace
