#include <gtest/gtest.h>

#include "src/installer_name.h"

TEST(InstallerName, Cleaning) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"../x\\Setup (2).EXE", "Setup2.EXE"},
      {"...app.msi...", "app.msi"},
      {".exe", "<unsupported installer kind>"},
      {"\u06a9\u0644\u0648\u0648.exe", "<unsupported installer kind>"},
      {"tool.AppImage", "tool.AppImage"},
      {"pkg_1.0-2.deb", "pkg_1.0-2.deb"},
      {"a/b/c/", "<bad installer name>"},
      {"", "<bad installer name>"},
      {"...", "<bad installer name>"},
      {"setup.zip", "<unsupported installer kind>"},
      {"setup.exe.zip", "<unsupported installer kind>"},
      {"$(rm -rf ~);x.exe", "rm-rfx.exe"},
      {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
      {std::string(125, 'a') + ".exe", "<bad installer name>"},
  };
  for (const auto& c : cases) {
    auto r = shell::sanitize_installer_name(c.in);
    EXPECT_EQ(r ? *r : "<" + r.error() + ">", c.out) << c.in;
  }
}
