// The command-line sign-in modes, run as processes against a private keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/process.h"
#include "shared-signin/src/context.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/signout_marker.h"
#include "shared-signin/src/vault.h"
#include "tests/unit/shared-signin/private_vault.h"

namespace {

using namespace std::chrono_literals;
using testing_support::EnvGuard;
using testing_support::PrivateVault;

// The programs that serve the modes: the small driver, and the shell itself once it is built.
std::vector<std::string> mode_programs() {
  // Test parameters: each program listed here runs every TEST_P below as its own instance.
  // KL_MODES_DRIVER and KL_E2E_PROGRAM are paths fixed at compile time, so a build without the
  // second one tests the driver alone.
  std::vector<std::string> p = {KL_MODES_DRIVER};
#ifdef KL_E2E_PROGRAM
  p.push_back(KL_E2E_PROGRAM);
#endif
  return p;
}

// GIO shares one session bus connection per process for as long as something holds a reference to
// it, and work queued on the default main context can hold one. Running the context dry without
// blocking lets that connection go, so that the next test connects to its own bus and not to the
// one of the test before.
void let_connection_go() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Gives each test its own bus, keyring and sign-in directory, and runs the program under test as a
// child process that finds them through the environment. The test process carries the same
// environment, so store() and has_record() work on the same vault as the child.
class Modes : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { start(true); }
  // Runs while the bus is still up, since the members are destroyed only after TearDown.
  void TearDown() override { let_connection_go(); }

  void start(bool with_keyring) {
    // The old guards go before the new ones are made, so that a second start() in one test does
    // not stack its variables on those of the first.
    guards.clear();
    vault = PrivateVault::start(with_keyring);
    ASSERT_TRUE(vault);
    for (const auto& [k, v] : vault->env()) guards.push_back(std::make_unique<EnvGuard>(k, v));
    // The same path that store() and has_record() pass to signin_context, so that both sides share
    // one lock and one marker.
    guards.push_back(std::make_unique<EnvGuard>("KELVO_SIGNIN_DIR", (vault->root() / "signin").string()));
    // The modes open no window: they must not even need a display.
    guards.push_back(std::make_unique<EnvGuard>("DISPLAY", std::nullopt));
    guards.push_back(std::make_unique<EnvGuard>("WAYLAND_DISPLAY", std::nullopt));
  }

  platform::ProcessOutput run(const std::vector<std::string>& args) {
    // Standard output and error are captured apart: results are expected on the first and failures
    // on the second.
    auto r = platform::run_and_wait(GetParam(), args,
                                    {.out = platform::Stdio::capture, .err = platform::Stdio::capture});
    EXPECT_TRUE(r.has_value());
    // The exit code -1 matches none of the codes that the tests expect, so a program that could
    // not be run fails their checks and no empty result is dereferenced.
    return r ? *r : platform::ProcessOutput{-1, "", ""};
  }

  void store(const std::string& text) {
    // Takes any text, not just a valid record, which lets a test plant one that the reader must
    // turn down.
    auto ctx = signin::signin_context(vault->root() / "signin");
    ASSERT_TRUE(signin::store_secret(ctx, text).has_value());
  }
  void store_record() { store(signin::SharedRecord::create("user-1", "refresh-token-0123456789")->to_json()); }
  bool has_record() {
    auto ctx = signin::signin_context(vault->root() / "signin");
    auto r = signin::read_shared_record(ctx);
    // False both for an empty vault and for a read that failed; a test that must tell them apart
    // reads the secret store itself, as StateFollowsTheVault does at its end.
    return r && r->has_value();
  }

  std::unique_ptr<PrivateVault> vault;
  std::vector<std::unique_ptr<EnvGuard>> guards;
};

// Walks one vault through empty, valid, malformed and oversized contents. The state query ends
// with 0 in each case, so only its line tells signed in from signed out.
TEST_P(Modes, StateFollowsTheVault) {
  auto empty = run({"--kelvo-signin-state"});
  EXPECT_EQ(empty.exit_code, 0);
  EXPECT_EQ(empty.out, "shared sign-in: signed out\n");

  store_record();
  // The leading "x" shows that the switch counts at a later position too, not just as the first
  // argument.
  auto in = run({"x", "--kelvo-signin-state"});
  EXPECT_EQ(in.exit_code, 0);
  EXPECT_EQ(in.out, "shared sign-in: signed in\n");

  // Well-formed JSON with the same token as the valid record; the space in the user id is what
  // makes it no record.
  store(R"({"v":1,"user_id":"bad id","refresh_token":"refresh-token-0123456789"})");
  auto unreadable = run({"--kelvo-signin-state"});
  EXPECT_EQ(unreadable.exit_code, 0);
  EXPECT_EQ(unreadable.out, "shared sign-in: signed out\n");

  // A valid record that another program stored past the store's limit, padded with white space.
  const std::string padded = signin::SharedRecord::create("user-1", "refresh-token-0123456789")->to_json() +
                             std::string(1281, ' ');
  // Goes round store_secret, which keeps to the limit. In UTF-16LE each of the 1281 spaces takes
  // two bytes, so the padding alone adds 2562 bytes to the record.
  ASSERT_TRUE(PrivateVault::store_unchecked(signin::credential_ids().service, "shared",
                                            *signin::to_utf16le(padded)));
  auto oversized = run({"--kelvo-signin-state"});
  EXPECT_EQ(oversized.exit_code, 0);
  EXPECT_EQ(oversized.out, "shared sign-in: signed out\n");
  // It is no record, not a vault that fails: a sign-out removes it.
  auto out = run({"--kelvo-signout"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
  // The outer value says that the read worked, the inner one that an item was found. Checking both
  // keeps a failed read from passing as a removed record.
  auto left = platform::system_secret_store()->read(signin::credential_ids().service, "shared");
  ASSERT_TRUE(left.has_value());
  EXPECT_FALSE(left->has_value()) << "removed";
}

TEST_P(Modes, SignOutRemovesTheRecordOnce) {
  store_record();
  // The switch given twice is still one sign-out, with one line of output.
  auto first = run({"--kelvo-signout", "--kelvo-signout"});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_FALSE(has_record());
  // The sign-out leaves its marker file behind as well as emptying the vault.
  EXPECT_TRUE(std::filesystem::exists(vault->root() / "signin" / "signed-out-at"));

  // Nothing is left to remove, yet this is a success: a sign-out can be repeated, and only the
  // words in brackets differ.
  auto second = run({"other", "--kelvo-signout"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(run({"--kelvo-signin-state"}).out, "shared sign-in: signed out\n");
}

// The query wins even when the sign-out switch comes first, so a mixed command line never removes
// a record.
TEST_P(Modes, BothSwitchesOnlyReportTheState) {
  store_record();
  auto both = run({"--kelvo-signout", "--kelvo-signin-state"});
  EXPECT_EQ(both.exit_code, 0);
  EXPECT_EQ(both.out, "shared sign-in: signed in\n");
  EXPECT_TRUE(has_record());
}

TEST_P(Modes, ABusyLockFailsAfterTheWait) {
  store_record();
  std::filesystem::create_directories(vault->root() / "signin");
  // Nobody removes this lock file during the run, so the sign-out has to wait until its patience
  // ends.
  testing_support::write_file(vault->root() / "signin" / "device.lock", "1\n");
  auto start = std::chrono::steady_clock::now();
  auto r = run({"--kelvo-signout"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  // Searched for and not compared whole, so that other lines on standard error do not fail the
  // test.
  EXPECT_NE(r.err.find("shared sign-in: sign-out failed (busy)\n"), std::string::npos) << r.err;
  // The lower bound proves that the program waited for the lock; the upper one leaves room for
  // starting the process but not for a second full wait.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 6s);
  // Without the lock nothing is removed, so a failed sign-out leaves the user signed in.
  EXPECT_TRUE(has_record());
}

// Another of the maker's programs (or this shell's previous release) made the directory with the
// default mode, 0775 under a umask of 002: the sign-out uses it, says its one line, and grows the
// marker found there however far ahead it is.
TEST_P(Modes, SignOutUsesADirectoryThatAnotherProgramMadeAndGrowsItsMarker) {
  const auto dir = vault->root() / "signin";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The umask cuts the mode given to mkdir but not the one given to chmod, so this sets exactly
  // 0775 wherever the test runs.
  ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
  // Twice the limit ahead of the clock, so the marker is well past it whatever time passes before
  // the child reads it.
  const std::int64_t ahead = signin::now_ms() + 2 * signin::kMarkerAheadLimitMs;
  testing_support::write_file(dir / "signed-out-at", std::to_string(ahead) + "\n");
  auto r = run({"--kelvo-signout"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "shared sign-in: signed out (no record)\n");
  EXPECT_EQ(r.err, "");
  // The marker must never go back: one that is ahead of the clock grows by one, so 5000 would
  // become 5001, and is not reset to the present time.
  EXPECT_EQ(testing_support::read_file(dir / "signed-out-at"), std::to_string(ahead + 1) + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits in the comparison. The sign-out has narrowed the
  // directory from 0775 to its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_P(Modes, NoSecretServiceIsNoVault) {
  // Replaces the vault that SetUp made with a bus on which nobody owns the secrets name. The query
  // can still answer "signed out", but a sign-out that cannot reach a vault must not claim
  // success, hence exit code 2.
  start(false);
  auto state = run({"--kelvo-signin-state"});
  EXPECT_EQ(state.exit_code, 0);
  EXPECT_EQ(state.out, "shared sign-in: signed out\n");
  auto out = run({"--kelvo-signout"});
  EXPECT_EQ(out.exit_code, 2);
  EXPECT_NE(out.err.find("shared sign-in: sign-out failed (no-vault)\n"), std::string::npos) << out.err;
}

// Without a TLS provider a client is still made: every HTTPS call then fails, and the modes end
// in their lines; the state query needs no network at all.
TEST_P(Modes, NoTlsProviderIsAFailedRequest) {
  store_record();
  testing_support::TempDir no_modules;
  // An empty module directory leaves GIO in the child without a TLS backend. The record must go
  // all the same, so the local sign-out does not hang on the server's answer.
  EnvGuard gio("GIO_MODULE_DIR", no_modules.path().string());
  auto state = run({"--kelvo-signin-state"});
  EXPECT_EQ(state.exit_code, 0) << state.err;
  EXPECT_EQ(state.out, "shared sign-in: signed in\n");
  auto out = run({"--kelvo-signout"});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
  EXPECT_FALSE(has_record());
}

// A switch counts only as a whole argument in its exact case: a suffix, a prefix or a trailing
// space makes it something else. Exit code 3 and "no mode" come from the driver's own main, so
// this test runs the driver alone and needs no vault.
TEST(ModesDriver, OtherArgumentsAreNoMode) {
  for (const char* arg : {"--KELVO-SIGNOUT", "--kelvo-signout=1", "x--kelvo-signin-state", "--kelvo-signin-state "}) {
    auto r = platform::run_and_wait(KL_MODES_DRIVER, {arg}, {.out = platform::Stdio::capture});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 3) << arg;
    EXPECT_EQ(r->out, "no mode\n") << arg;
  }
}

// Test names must be unique within the suite. Every program other than the driver is named
// "shell", so a third entry in mode_programs() needs a name of its own here.
INSTANTIATE_TEST_SUITE_P(Programs, Modes, ::testing::ValuesIn(mode_programs()),
                         [](const auto& info) { return std::filesystem::path(info.param).filename().string() ==
                                                               "signin_modes_driver"
                                                           ? std::string("driver")
                                                           : std::string("shell"); });

}  // namespace
