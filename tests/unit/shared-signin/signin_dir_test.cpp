// The sign-in directory's name and the sign-out marker.
#include "shared-signin/src/signin_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <random>
#include <stop_token>
#include <thread>

#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/signout_marker.h"
#include "shared-signin/src/utf8_text.h"
#include "tests/unit/shared-signin/test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using namespace std::chrono_literals;

TEST(SigninDir, NameHashesHome) {
  struct Case {
    std::optional<std::string> home;
    const char* name;
  } cases[] = {
      {std::nullopt, "kelvo-signin-84222325"},
      {"abc", "kelvo-signin-0541574b"},
      {"/home/user", "kelvo-signin-09ba673d"},
      {"", "kelvo-signin-84222325"},
      {"\xFF\xFE", "kelvo-signin-84222325"},  // not UTF-8: hashed as the empty text
  };
  EnvGuard own("KELVO_SIGNIN_DIR", std::nullopt);
  EnvGuard runtime("XDG_RUNTIME_DIR", "/run/user/1000");
  for (const auto& c : cases) {
    EnvGuard home("HOME", c.home);
    EXPECT_EQ(signin::signin_dir(), std::filesystem::path("/run/user/1000") / c.name) << c.name;
  }
}

TEST(SigninDir, EnvironmentDecidesTheBase) {
  EnvGuard home("HOME", "abc");
  {
    EnvGuard own("KELVO_SIGNIN_DIR", "rel/dir");
    EnvGuard runtime("XDG_RUNTIME_DIR", "/run/x");
    EXPECT_EQ(signin::signin_dir(), std::filesystem::path("rel/dir")) << "taken unchanged";
  }
  EnvGuard own("KELVO_SIGNIN_DIR", "");
  {
    EnvGuard runtime("XDG_RUNTIME_DIR", "");
    EnvGuard tmp("TMPDIR", "/var/tmp/kl");
    EXPECT_EQ(signin::signin_dir(), std::filesystem::path("/var/tmp/kl/kelvo-signin-0541574b"));
  }
  {
    // Relative, the directory would follow the current folder: two programs started from two
    // folders would each take the lock in a directory of their own.
    EnvGuard runtime("XDG_RUNTIME_DIR", "run");
    EnvGuard tmp("TMPDIR", "/var/tmp/kl");
    EXPECT_EQ(signin::signin_dir(), std::filesystem::path("/var/tmp/kl/kelvo-signin-0541574b"));
  }
  {
    EnvGuard runtime("XDG_RUNTIME_DIR", std::nullopt);
    EnvGuard tmp("TMPDIR", "/var/tmp/kl");
    EXPECT_EQ(signin::signin_dir(), std::filesystem::path("/var/tmp/kl/kelvo-signin-0541574b"));
  }
  TempDir dir;
  EnvGuard runtime("XDG_RUNTIME_DIR", dir.path().string());
  (void)signin::signin_dir();
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "working it out creates nothing";
}

TEST(SignedOutAt, ReadsOnlyAStrictDecimal) {
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    std::int64_t value;
  } cases[] = {
      {"1767171234567\n", 1767171234567},
      {"  1767171234567 \t\n", 1767171234567},
      {"-5\n", -5},
      {"+12", 12},
      {"9223372036854775807", 0},  // far ahead of the clock: no known sign-out
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"12abc", 0},
      {"-", 0},
      {"+", 0},
      {"+-5", 0},
      {"", 0},
      {"1 2", 0},
      {"0x10", 0},
      {"\xFF" "12", 0},
      {std::nullopt, 0},
      {"1767171234567\n" + std::string(300, ' '), 0},  // larger than a marker can be
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.text) testing_support::write_file(dir.path() / "signed-out-at", *c.text);
    EXPECT_EQ(signin::read_signed_out_at(dir.path()), c.value) << (c.text ? *c.text : "(no file)");
  }
}

TEST(SignedOutAt, WritingAlwaysGrowsTheMarker) {
  TempDir dir;
  auto sub = dir.path() / "a" / "b";
  const auto before = signin::now_ms();
  signin::write_signed_out_at(sub);  // directory created on the way
  const auto first = signin::read_signed_out_at(sub);
  EXPECT_GE(first, before);
  EXPECT_LE(first, signin::now_ms());
  EXPECT_EQ(testing_support::read_file(sub / "signed-out-at"), std::to_string(first) + "\n");

  // The new value is the larger of now and the old value plus one, however far ahead the old
  // one is: a reader that saw it must see this sign-out too. Far ahead, readers here take it
  // for none; the writer still never lowers it.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::string old_text;
    std::optional<std::int64_t> grown;  // nullopt: now
  } cases[] = {
      {"an hour ahead", std::to_string(signin::now_ms() + 3'600'000) + "\n", signin::now_ms() + 3'600'000 + 1},
      {"two days ahead", std::to_string(signin::now_ms() + 2 * signin::kMarkerAheadLimitMs) + "\n",
       signin::now_ms() + 2 * signin::kMarkerAheadLimitMs + 1},
      {"pinned at the largest value", std::to_string(kMax) + "\n", kMax},
      {"behind the clock", "-5\n", std::nullopt},
      {"no marker", "12abc\n", std::nullopt},
  };
  for (const auto& c : cases) {
    testing_support::write_file(sub / "signed-out-at", c.old_text);
    const auto start = signin::now_ms();
    signin::write_signed_out_at(sub);
    const std::string text = testing_support::read_file(sub / "signed-out-at");
    ASSERT_FALSE(text.empty()) << c.what;
    ASSERT_EQ(text.back(), '\n') << c.what;
    const std::int64_t value = std::stoll(text);
    if (c.grown) {
      EXPECT_EQ(value, *c.grown) << c.what;
    } else {
      EXPECT_GE(value, start) << c.what;
      EXPECT_LE(value, signin::now_ms()) << c.what;
    }
    EXPECT_EQ(text, std::to_string(value) + "\n") << c.what;
  }

  // Written twice within the same millisecond still grows.
  const std::int64_t ahead = signin::now_ms() + 3'600'000;
  testing_support::write_file(sub / "signed-out-at", std::to_string(ahead) + "\n");
  signin::write_signed_out_at(sub);
  signin::write_signed_out_at(sub);
  EXPECT_EQ(signin::read_signed_out_at(sub), ahead + 2);
}

TEST(SignedOutAt, ALinkAtTheMarkersNameIsNeitherReadNorWrittenThrough) {
  TempDir dir;
  const auto victim = dir.path() / "victim";
  testing_support::write_file(victim, "1767171234567\n");
  const auto own = dir.path() / "signin";
  std::filesystem::create_directory(own);
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(victim, own / "signed-out-at");
  EXPECT_EQ(signin::read_signed_out_at(own), 0);
  const auto before = signin::now_ms();
  signin::write_signed_out_at(own);
  EXPECT_EQ(testing_support::read_file(victim), "1767171234567\n");
  EXPECT_FALSE(std::filesystem::is_symlink(own / "signed-out-at")) << "replaced by a marker of our own";
  EXPECT_GE(signin::read_signed_out_at(own), before);
}

// The marker is replaced whole: a writer killed at any moment, and a reader beside it, find the
// old value or the new one, never an empty or half-written file nor a smaller value.
TEST(SignedOutAt, AWriterKilledAtAnyMomentLeavesTheOldValueOrTheNew) {
  TempDir root;
  const auto dir = root.path() / "signin";
  const auto marker = dir / "signed-out-at";
  signin::write_signed_out_at(dir);
  std::int64_t last = signin::read_signed_out_at(dir);
  ASSERT_GT(last, 0);

  // Anything but digits and one line feed, as a reader by name would see it.
  std::atomic<long> reads{0}, bad_reads{0};
  std::jthread reader([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const std::string text = testing_support::read_file(marker);
      ++reads;
      if (text.size() < 2 || text.back() != '\n' ||
          text.find_first_not_of("0123456789") != text.size() - 1)
        ++bad_reads;
    }
  });
  // Killed and reaped when it goes, whatever the test did by then.
  struct Writer {
    pid_t pid = -1;
    int kill() {
      int status = 0;
      if (pid > 0 && ::kill(pid, SIGKILL) == 0 && ::waitpid(pid, &status, 0) == pid) pid = -1;
      return status;
    }
    ~Writer() { kill(); }
  };
  std::mt19937 random{std::random_device{}()};
  int kills = 0;
  for (int round = 0; round < 20; ++round) {
    std::string program = KL_SIGNIN_HELPER, mode = "mark", where = dir.string();
    char* argv[] = {program.data(), mode.data(), where.data(), nullptr};
    Writer writer;
    ASSERT_EQ(::posix_spawn(&writer.pid, argv[0], nullptr, nullptr, argv, environ), 0);
    // Once it writes, at a random moment within its next few writes.
    EXPECT_TRUE(testing_support::wait_until([&] { return signin::read_signed_out_at(dir) > last; }, 20s));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20'000));
    const int status = writer.kill();
    kills += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;

    const std::string text = testing_support::read_file(marker);
    ASSERT_FALSE(text.empty()) << "round " << round;
    const std::int64_t value = std::stoll(text);
    EXPECT_EQ(text, std::to_string(value) + "\n") << "round " << round;
    EXPECT_GE(value, last) << "round " << round;
    last = value;
  }
  reader.request_stop();
  reader.join();
  EXPECT_EQ(kills, 20);
  EXPECT_GT(reads, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
}

// A marker that cannot be put in place leaves no file of ours behind under another name.
TEST(SignedOutAt, AFailedWriteLeavesNoPassingFile) {
  TempDir root;
  const auto dir = root.path() / "signin";
  std::filesystem::create_directories(dir / "signed-out-at" / "inner");  // cannot be replaced by a file
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
  signin::write_signed_out_at(dir);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"signed-out-at"});
  EXPECT_TRUE(std::filesystem::exists(dir / "signed-out-at" / "inner"));
}

// Moving the sign-in directory aside from another account: 0 when the rename went through.
int moved_aside_by_another_account(const std::filesystem::path& dir) {
  const std::string from = dir.string(), to = dir.string() + ".aside";
  return testing_support::as_another_account([&] { return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno; });
}

TEST(SignedOutAt, FoldersMadeOnTheWayAreThisUsersAloneWhateverTheUmask) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  TempDir root;
  std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);  // others may pass through
  const auto dir = root.path() / "a" / "b" / "signin";
  const mode_t old = ::umask(0);
  signin::write_signed_out_at(dir);
  ::umask(old);
  const auto marked = signin::read_signed_out_at(dir);
  ASSERT_GT(marked, 0);
  for (const auto& made : {root.path() / "a", root.path() / "a" / "b"}) {
    struct stat st{};
    ASSERT_EQ(::lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
  }
  // In a folder open to all, another account could move the directory aside, and the next
  // reader would find no sign-out.
  EXPECT_NE(moved_aside_by_another_account(dir), 0);
  EXPECT_EQ(signin::read_signed_out_at(dir), marked);
}

// Another of the maker's programs makes the directory with the default mode, 0775 under a umask
// of 002: it is this user's, and it is used (made private again), marker and lock alike. While it
// was open, another account may have left files in it; those are no marker and no lock.
TEST(SignedOutAt, AnOwnDirectoryThatWasOpenIsUsedButOtherAccountsFilesInItAreNot) {
  TempDir root;
  std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                                std::filesystem::perms::others_exec);
  const auto dir = root.path() / "signin";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 0775), 0);
  testing_support::write_file(dir / "signed-out-at", "1767171234567\n");
  EXPECT_EQ(signin::read_signed_out_at(dir), 1767171234567);
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  {
    auto lock = signin::acquire_device_lock(dir, 0ms);
    EXPECT_TRUE(lock.has_value());
  }

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  // Within the watch's reach and ahead of ours: taken as a marker, it would sign pages out and
  // make the next sign-out write its value plus one. A fresh lock would hold every step busy, and
  // a directory (with something in it, so that it cannot be removed) at either name would keep
  // every lock and every marker out for good.
  const std::string planted = std::to_string(signin::now_ms() + 3'600'000) + "\n";
  const std::string marker = (dir / "signed-out-at").string(), lock_file = (dir / "device.lock").string();
  for (const bool as_directories : {false, true}) {
    SCOPED_TRACE(as_directories ? "directories" : "files");
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    std::filesystem::remove(dir / "signed-out-at");
    ASSERT_EQ(testing_support::as_another_account([&] {
                for (const std::string* p : {&marker, &lock_file}) {
                  if (as_directories) {
                    if (::mkdir(p->c_str(), 0755) != 0 || ::mkdir((*p + "/kept").c_str(), 0755) != 0) return 1;
                    continue;
                  }
                  int fd = ::open(p->c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                  if (fd < 0 || ::write(fd, planted.data(), planted.size()) != static_cast<ssize_t>(planted.size()))
                    return 1;
                  ::close(fd);
                }
                return 0;
              }),
              0);
    EXPECT_EQ(signin::read_signed_out_at(dir), 0);
    const auto before = signin::now_ms();
    auto lock = signin::acquire_device_lock(dir, 0ms);
    ASSERT_TRUE(lock.has_value()) << "another account's lock held it";
    signin::write_signed_out_at(lock->dir());
    const auto marked = signin::read_signed_out_at(dir);
    EXPECT_GE(marked, before);
    EXPECT_LE(marked, signin::now_ms());
    for (const auto& p : {dir / "signed-out-at", dir / "device.lock"}) {
      ASSERT_EQ(::lstat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, ::geteuid()) << p;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << p;
    }
  }
}

// A folder on the way to the sign-in directory that another account can write (one it made
// itself, as it can for a KELVO_SIGNIN_DIR under /tmp whose parent is missing) would let it move
// the directory aside at any time: the next taker would make a fresh directory and take the lock
// a holder still has, and a sign-out marked in the moved directory would go unseen.
TEST(DeviceLock, AFolderOnTheWayThatAnotherAccountCanWriteIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  TempDir root;
  // Open to all but sticky, like /tmp: the other account may add its own folder, not move ours.
  std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_all |
                                                std::filesystem::perms::sticky_bit);
  const auto shared = root.path() / "kelvo";
  const std::string shared_text = shared.string();
  ASSERT_EQ(testing_support::as_another_account([&] {
              return ::mkdir(shared_text.c_str(), 0777) == 0 && ::chmod(shared_text.c_str(), 0777) == 0 ? 0 : errno;
            }),
            0);
  const auto dir = shared / "signin";

  auto first = signin::acquire_device_lock(dir, 0ms);
  if (first) {
    ASSERT_EQ(moved_aside_by_another_account(dir), 0);
    auto second = signin::acquire_device_lock(dir, 0ms);
    ADD_FAILURE() << "a second taker " << (second ? "holds the lock too" : "was stopped only by chance");
    return;
  }
  const auto* error = std::get_if<signin::LockError>(&first.error());
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->message.find(shared_text), std::string::npos) << error->message;
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The same with a link in place of that folder: the other account points it at one of our own
// folders and later at another, so two takers at two moments hold the lock in two directories.
TEST(DeviceLock, ALinkOnTheWayThatAnotherAccountMadeIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  TempDir root;
  std::filesystem::permissions(root.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_all |
                                                std::filesystem::perms::sticky_bit);
  for (const char* own : {"a", "b"}) std::filesystem::create_directory(root.path() / own);
  const auto link = root.path() / "kelvo";
  auto point_at = [&](const char* target) {
    const std::string to = (root.path() / target).string(), tmp = link.string() + ".new", at = link.string();
    return testing_support::as_another_account([&] {
      return ::symlink(to.c_str(), tmp.c_str()) == 0 && ::rename(tmp.c_str(), at.c_str()) == 0 ? 0 : errno;
    });
  };
  ASSERT_EQ(point_at("a"), 0);
  const auto dir = link / "signin";

  auto first = signin::acquire_device_lock(dir, 0ms);
  if (first) {
    ASSERT_EQ(point_at("b"), 0);
    auto second = signin::acquire_device_lock(dir, 0ms);
    ADD_FAILURE() << "a second taker " << (second ? "holds the lock too" : "was stopped only by chance");
    return;
  }
  const auto* error = std::get_if<signin::LockError>(&first.error());
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->message.find(link.string()), std::string::npos) << error->message;
  EXPECT_FALSE(std::filesystem::exists(root.path() / "a" / "signin"));
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(signin::trim_space(" \t0\n"), "0");
  EXPECT_EQ(signin::trim_space("\xC2\xA0" "0 0\xE3\x80\x80"), "0 0");  // NBSP and ideographic space
  EXPECT_EQ(signin::trim_space("   "), "");
  EXPECT_EQ(signin::trim_space("00"), "00");
}

}  // namespace
