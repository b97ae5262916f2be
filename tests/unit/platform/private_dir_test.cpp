#include "platform/private_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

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
      {"world-writable", [](const fs::path& r) {
         fs::create_directory(r / "d");
         ::chmod((r / "d").c_str(), 0777);
         return r / "d";
       }, "writable by other users"},
      {"group-writable", [](const fs::path& r) {
         fs::create_directory(r / "d");
         ::chmod((r / "d").c_str(), 0770);
         return r / "d";
       }, "writable by other users"},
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

TEST_F(PrivateDirTest, AFolderOfAnotherAccountIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  fs::create_directory(root_ / "d");
  ::chmod((root_ / "d").c_str(), 0700);
  ASSERT_EQ(::chown((root_ / "d").c_str(), testing_support::kOtherAccount, testing_support::kOtherAccount), 0);
  auto dir = platform::open_private_dir(root_ / "d");
  ASSERT_FALSE(dir.has_value());
  EXPECT_NE(dir.error().find("owned by another user"), std::string::npos) << dir.error();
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
