/*
 * Runs a table of raw names through the installer name cleaner and compares each cleaned name or
 * error text.
 */
#include <gtest/gtest.h>

#include "src/installer_name.h"

// Folders go first, split at either slash, then characters outside the allowed set, then outer
// dots: "../x\Setup (2).EXE" becomes "Setup (2).EXE", then "Setup2.EXE". The ending keeps its
// case. The length limit counts the ending: 124 letters plus ".exe" make 128 and pass, 129 are
// refused.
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
      // Windows device names, whatever follows their first dot.
      {"CON.exe", "<bad installer name>"},
      {"nul.msi", "<bad installer name>"},
      {"COM1.exe", "<bad installer name>"},
      {"LPT1.deb", "<bad installer name>"},
      {"Prn.AppImage", "<bad installer name>"},
      {"aux.tar.exe", "<bad installer name>"},
      {"com0.exe", "<bad installer name>"},
      {"lPt9.msi", "<bad installer name>"},
      {"C:\\dir\\CON ().exe", "<bad installer name>"},  // the space and brackets go first
      {"..nul.exe", "<bad installer name>"},
      // Names that only look alike stay files.
      {"CONSOLE.exe", "CONSOLE.exe"},
      {"COM10.exe", "COM10.exe"},
      {"LPT.exe", "LPT.exe"},
      {"xcon.exe", "xcon.exe"},
      {"con_.exe", "con_.exe"},
      {"setup.con.exe", "setup.con.exe"},
  };
  for (const auto& c : cases) {
    auto r = shell::sanitize_installer_name(c.in);
    // Errors are put in angle brackets, which no cleaned name in the table contains, so one column
    // can hold both outcomes.
    EXPECT_EQ(r ? *r : "<" + r.error() + ">", c.out) << c.in;
  }
}
