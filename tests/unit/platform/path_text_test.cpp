// Outside paths read the way Windows reads them, and resolved the way the file system finds them.
#include "platform/path_text.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/unit/shared-signin/test_support.h"

namespace {

using namespace std::string_literals;

TEST(PathText, FoldsAsWindowsDoes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"C:\\Windows\\System32\\kelvo\\..\\cmd.exe", "C:/Windows/System32/cmd.exe"},
      {"/tmp/kelvo-x/../../usr/bin/env", "/usr/bin/env"},
      {"/a/./b//c/", "/a/b/c"},
      {"/../../x", "/x"},          // ".." stops at the root
      {"C:\\..\\x", "C:/x"},
      {"a\\..\\..\\b", "../b"},    // a relative path may climb
      {"kelvo\\..", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fold_windows_path(c.in), c.out) << c.in;
}

TEST(PathText, TellsNetworkAndDevicePathsAndDeviceNames) {
  for (std::string_view p : {"\\\\host\\share\\x.exe", "//host/share", "\\/host", "\\\\?\\C:\\x", "\\\\.\\COM1",
                             "\\??\\C:\\x"})
    EXPECT_TRUE(platform::is_network_or_device_path(p)) << p;
  for (std::string_view p : {"/tmp/x", "C:\\x", "\\x", "x\\\\y", ""})
    EXPECT_FALSE(platform::is_network_or_device_path(p)) << p;

  for (std::string_view n : {"CON", "con.exe", "Nul.msi", "aux", "PRN.tar.gz", "COM1.exe", "com0", "LPT9.deb",
                             "lpt\u00B9", "CONIN$", "conout$.txt", "NUL  .txt"})
    EXPECT_TRUE(platform::is_windows_device_name(n)) << n;
  for (std::string_view n : {"CONSOLE", "COM10", "LPT", "xcon", "con_", "kelvo.exe", ""})
    EXPECT_FALSE(platform::is_windows_device_name(n)) << n;
  EXPECT_TRUE(platform::any_component("C:\\kelvo\\nul\\x", platform::is_windows_device_name));
  EXPECT_FALSE(platform::any_component("C:\\kelvo\\null\\x", platform::is_windows_device_name));
}

TEST(PathText, RealPathFollowsLinksAndRefusesANul) {
  testing_support::TempDir place;
  const auto dir = place.path();
  std::filesystem::create_directories(dir / "a" / "b");
  std::ofstream(dir / "a" / "b" / "file").put('x');
  std::filesystem::create_symlink(dir / "a" / "b" / "file", dir / "link");
  std::filesystem::create_symlink(dir / "none", dir / "dangling");
  const auto file = std::filesystem::canonical(dir / "a" / "b" / "file");

  EXPECT_EQ(platform::real_path((dir / "link").native()).value(), file);
  EXPECT_EQ(platform::real_path((dir / "a" / "." / "b" / ".." / "b" / "file").native()).value(), file);
  EXPECT_EQ(platform::real_path((dir / "dangling").native()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::real_path((dir / "link").native() + "\0x"s).error(), platform::kNulInPath);
}

}  // namespace
