#include "platform/private_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/unit/platform/fake_programs.h"
#include "tests/unit/shared-signin/test_support.h"

namespace fs = std::filesystem;

namespace {

// A scratch folder of the test's own under the system temporary folder.
class PrivateDirTest : public ::testing::Test {
 protected:
  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  testing_support::TempDir scratch_;
  const fs::path root_ = scratch_.path();
};

TEST_F(PrivateDirTest, AMissingFolderIsMadeForThisUserAlone) {
  ::umask(0);  // a careless umask must not widen the folder
  auto dir = platform::open_private_dir(root_ / "kelvo-update");
  ::umask(022);
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(mode_of(root_ / "kelvo-update"), 0700u);
  auto again = platform::open_private_dir(root_ / "kelvo-update");
  EXPECT_TRUE(again.has_value());
}

TEST_F(PrivateDirTest, FoldersThatAreNotTheUsersOwnAreRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<fs::path(const fs::path&)> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"link to an own folder", [](const fs::path& r) {
         fs::create_directory(r / "real");
         ::chmod((r / "real").c_str(), 0700);
         fs::create_directory_symlink(r / "real", r / "d");
         return r / "d";
       }, "not a real directory"},
      {"dangling link", [](const fs::path& r) {
         fs::create_directory_symlink(r / "nowhere", r / "d");
         return r / "d";
       }, "not a real directory"},
      {"a plain file", [](const fs::path& r) {
         std::ofstream(r / "d") << "x";
         return r / "d";
       }, "not a real directory"},
  };
  for (const auto& c : cases) {
    fs::remove_all(root_ / "d");
    fs::remove_all(root_ / "real");
    fs::path planted = c.plant(root_);
    auto dir = platform::open_private_dir(planted);
    ASSERT_FALSE(dir.has_value()) << c.what;
    EXPECT_NE(dir.error().find(c.reason), std::string::npos) << c.what << ": " << dir.error();
    EXPECT_NE(dir.error().find(planted.string()), std::string::npos) << c.what;
  }
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));  // the dangling link was not followed to make a folder
}

// Another of the maker's programs makes the folder with the default mode (0775 under a umask of
// 002); the folder is still this user's, so it is made private again rather than refused.
TEST_F(PrivateDirTest, AnOwnFolderThatOthersMayWriteIsMadePrivateAgain) {
  ::chmod(root_.c_str(), 0755);  // the other account may pass through to it
  for (mode_t mode : {0775, 0777, 0770, 01777}) {
    for (bool create : {true, false}) {
      SCOPED_TRACE(std::to_string(mode) + (create ? " create" : " existing only"));
      fs::remove_all(root_ / "d");
      fs::create_directory(root_ / "d");
      ::chmod((root_ / "d").c_str(), mode);
      auto dir = platform::open_private_dir(root_ / "d", create);
      ASSERT_TRUE(dir.has_value()) << dir.error();
      EXPECT_EQ(mode_of(root_ / "d"), 0700u);
      if (::geteuid() != 0) continue;
      const std::string planted = (root_ / "d" / "planted").string();
      EXPECT_NE(testing_support::as_another_account([&] {
                  int fd = ::open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                  return fd >= 0 ? 0 : 1;
                }),
                0);
      EXPECT_FALSE(fs::exists(planted));
    }
  }
}

TEST_F(PrivateDirTest, AFolderOfAnotherAccountIsRefusedAndKeepsItsMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  for (mode_t mode : {0700, 0777}) {
    fs::remove_all(root_ / "d");
    fs::create_directory(root_ / "d");
    ::chmod((root_ / "d").c_str(), mode);
    ASSERT_EQ(::chown((root_ / "d").c_str(), testing_support::kOtherAccount, testing_support::kOtherAccount), 0);
    auto dir = platform::open_private_dir(root_ / "d");
    ASSERT_FALSE(dir.has_value()) << mode;
    EXPECT_NE(dir.error().find("owned by another user"), std::string::npos) << dir.error();
    EXPECT_EQ(mode_of(root_ / "d"), mode) << "not ours to change";
  }
}

// The folders on the way to a private folder: each is checked before the next is followed or
// made, so that a folder made on the way can neither land where another account's link points
// nor sit where that account could move it aside.
TEST_F(PrivateDirTest, FoldersOnTheWayAreCheckedBeforeAnythingBelowThemIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  ::chmod(root_.c_str(), 01777);  // shared like /tmp
  auto as_other = [](const std::string& script) { return fake::run_as_other_account(script); };
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* reason;  // nullptr: accepted
    const char* below;   // the real folder that a folder on the way would be made in
    bool probe;          // whether to show that the other account can (or cannot) move our entries there
  } cases[] = {
      {"a 0755 folder of another account", [&] { ASSERT_EQ(as_other("mkdir -m 0755 " + (root_ / "w").string()), 0); },
       "owned by another user", "w", true},
      {"a 0770 folder whose group is another account's, without the sticky bit",
       [&] {
         fs::create_directory(root_ / "w");
         ASSERT_EQ(::chown((root_ / "w").c_str(), 0, testing_support::kOtherAccount), 0);
         ::chmod((root_ / "w").c_str(), 0770);
       },
       "writable by other users", "w", true},
      {"another account's link to a folder of ours",
       [&] {
         fs::create_directory(root_ / "victim");
         ::chmod((root_ / "victim").c_str(), 0700);
         ASSERT_EQ(as_other("ln -s " + (root_ / "victim").string() + " " + (root_ / "w").string()), 0);
       },
       "a link of another user", "victim", false},
      {"our own link to a folder of another account",
       [&] {
         ASSERT_EQ(as_other("mkdir -m 0755 " + (root_ / "theirs").string()), 0);
         fs::create_directory_symlink(root_ / "theirs", root_ / "w");
       },
       "owned by another user", "theirs", true},
      {"a folder open to all with the sticky bit, like /tmp",
       [&] {
         fs::create_directory(root_ / "w");
         ::chmod((root_ / "w").c_str(), 01777);
       },
       nullptr, "w", true},
      {"our own link to a folder of ours",
       [&] {
         fs::create_directory(root_ / "victim");
         fs::create_directory_symlink(root_ / "victim", root_ / "w");
       },
       nullptr, "victim", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* planted : {"w", "victim", "theirs"}) fs::remove_all(root_ / planted);
    c.plant();
    const fs::path below = root_ / c.below;
    if (c.probe) {
      fs::create_directory(below / "probe");
      const bool movable = as_other("mv " + (below / "probe").string() + " " + (below / "aside").string()) == 0;
      EXPECT_EQ(movable, c.reason != nullptr) << "the case is not what it says";
      fs::remove_all(below / "probe");
      fs::remove_all(below / "aside");
    }

    auto dir = platform::open_steady_private_dir(root_ / "w" / "sub" / "private");
    if (c.reason) {
      ASSERT_FALSE(dir.has_value());
      EXPECT_NE(dir.error().find(c.reason), std::string::npos) << dir.error();
      EXPECT_FALSE(fs::exists(below / "sub")) << "made before the check";
    } else {
      ASSERT_TRUE(dir.has_value()) << dir.error();
      EXPECT_EQ(mode_of(below / "sub"), 0700u);
      EXPECT_EQ(mode_of(below / "sub" / "private"), 0700u);
    }
  }
}

TEST_F(PrivateDirTest, WithoutCreateAMissingFolderIsAnErrorAndStaysMissing) {
  auto dir = platform::open_private_dir(root_ / "later", /*create=*/false);
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find("No such file or directory (os error 2)"), std::string::npos) << dir.error();
  EXPECT_FALSE(fs::exists(root_ / "later"));
  fs::create_directory(root_ / "later");
  ::chmod((root_ / "later").c_str(), 0700);
  EXPECT_TRUE(platform::open_private_dir(root_ / "later", /*create=*/false).has_value());
}

TEST_F(PrivateDirTest, RelativeOrNulPathsAreRefused) {
  EXPECT_FALSE(platform::open_private_dir("kelvo-update").has_value());
  EXPECT_FALSE(platform::open_private_dir("").has_value());
  std::string with_nul = (root_ / "a").string() + std::string("\0b", 2);
  EXPECT_FALSE(platform::open_private_dir(with_nul).has_value());
  EXPECT_FALSE(fs::exists(root_ / "a"));
}

TEST_F(PrivateDirTest, FilesInsideAreOpenedWithoutFollowingLinks) {
  auto dir = platform::open_private_dir(root_ / "own");
  ASSERT_TRUE(dir.has_value()) << dir.error();
  std::ofstream(root_ / "victim") << "keep";
  fs::create_symlink(root_ / "victim", root_ / "own" / "setup.exe");

  auto opened = platform::open_in_dir(*dir, "setup.exe", O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_FALSE(opened.has_value());
  std::ifstream victim(root_ / "victim");
  std::string kept((std::istreambuf_iterator<char>(victim)), {});
  EXPECT_EQ(kept, "keep");

  auto fresh = platform::open_in_dir(*dir, "other.exe", O_WRONLY | O_CREAT | O_EXCL);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(mode_of(root_ / "own" / "other.exe"), 0600u);

  for (std::string bad : {std::string("../victim"), std::string("a/b"), std::string(".."), std::string("."),
                          std::string(), std::string("x\0y", 3)})
    EXPECT_FALSE(platform::open_in_dir(*dir, bad, O_RDONLY).has_value()) << bad;
}

}  // namespace
