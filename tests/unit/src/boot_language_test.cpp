// The boot language through a fake `reg` first on PATH.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "src/boot_language.h"
#include "tests/unit/platform/fake_programs.h"

namespace fs = std::filesystem;

namespace {

// A folder with a `reg` script that answers per publisher name and logs its arguments.
class FakeReg : public ::testing::Test {
 protected:
  // `body` is shell code; $2 is the key.
  void reg(const std::string& body) {
    programs_.add("reg", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + (dir_ / "log").string() + "'; done\n" + body,
                  0700);
  }
  std::string log() { return fake::read_file(dir_ / "log"); }
  fake::Programs programs_;
  const fs::path& dir_ = programs_.dir();
};

std::string answer(const char* value) {
  return std::string("printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\\\kelvo\\\\Kelvo-brightacre\\r\\n    Installer Language    REG_SZ    ") +
         value + "\\r\\n\\r\\n'";
}

}  // namespace

TEST(PublisherNames, FromIdentifier) {
  EXPECT_EQ(shell::publisher_names(std::nullopt, "io.kelvo.desktop.brightacre"), std::vector<std::string>{"kelvo"});
  EXPECT_EQ(shell::publisher_names(std::string("Acme"), "io.kelvo.x"), (std::vector<std::string>{"Acme", "kelvo"}));
  EXPECT_TRUE(shell::publisher_names(std::nullopt, "single").empty());
  EXPECT_EQ(shell::publisher_names(std::nullopt, "a.b"), std::vector<std::string>{"b"});
}

TEST(RegAnswer, LastWord) {
  std::string lang;
  struct Case {
    const char* out;
    shell::RegAnswer answer;
    const char* lang;
  } cases[] = {
      {"x REG_SZ 1065\r\n", shell::RegAnswer::found, "fa"},
      {"1033", shell::RegAnswer::found, "en"},
      {"2057\n", shell::RegAnswer::found, "en"},
      {"+1025", shell::RegAnswer::found, "ar"},
      {"1049", shell::RegAnswer::stop, ""},
      {"0", shell::RegAnswer::stop, ""},
      {"4294967295", shell::RegAnswer::stop, ""},
      {"4294967296", shell::RegAnswer::next, ""},
      {"HKEY_CURRENT_USER\\Software\\kelvo\\Kelvo-brightacre", shell::RegAnswer::next, ""},
      {"", shell::RegAnswer::next, ""},
      {"  \r\n ", shell::RegAnswer::next, ""},
      {"-1065", shell::RegAnswer::next, ""},
      {"0x429", shell::RegAnswer::next, ""},
      {"1065\xff", shell::RegAnswer::next, ""},
      {"\xff 1065", shell::RegAnswer::found, "fa"},
      // Words part at Unicode white space, not only at ASCII's.
      {"REG_SZ    1065\xE3\x80\x80", shell::RegAnswer::found, "fa"},   // U+3000
      {"REG_SZ\xE2\x80\x83" "1033\xE2\x80\x83", shell::RegAnswer::found, "en"},  // U+2003
      {"REG_SZ\xC2\xA0" "1025\xE2\x80\xA8\xC2\x85", shell::RegAnswer::found, "ar"},  // NBSP, U+2028, NEL
      {"\xE3\x80\x80\xE2\x80\x83", shell::RegAnswer::next, ""},
      {"1065\xE2\x80\x8B", shell::RegAnswer::next, ""},  // U+200B is no white space
  };
  for (const auto& c : cases) {
    lang.clear();
    EXPECT_EQ(shell::read_reg_answer(c.out, lang), c.answer) << c.out;
    EXPECT_EQ(lang, c.lang) << c.out;
  }
}

TEST_F(FakeReg, ValuesMapToLanguages) {
  for (auto [value, lang] : {std::pair{"1065", "fa"}, {"1033", "en"}, {"2057", "en"}, {"1025", "ar"}, {"1049", ""}}) {
    reg(answer(value));
    EXPECT_EQ(shell::boot_language(std::nullopt, "io.kelvo.desktop.brightacre", "Kelvo-brightacre"), lang) << value;
  }
  EXPECT_EQ(log(), "query\nHKCU\\Software\\kelvo\\Kelvo-brightacre\n/v\nInstaller Language\n"
                   "query\nHKCU\\Software\\kelvo\\Kelvo-brightacre\n/v\nInstaller Language\n"
                   "query\nHKCU\\Software\\kelvo\\Kelvo-brightacre\n/v\nInstaller Language\n"
                   "query\nHKCU\\Software\\kelvo\\Kelvo-brightacre\n/v\nInstaller Language\n"
                   "query\nHKCU\\Software\\kelvo\\Kelvo-brightacre\n/v\nInstaller Language\n");
}

TEST_F(FakeReg, HeaderOnlyTriesTheNextNameAndUnmappedStops) {
  // The first publisher's key prints only a header; the second has the value.
  reg("case \"$2\" in *Acme*) printf 'HKEY_CURRENT_USER\\\\Software\\\\Acme\\r\\n'; exit 1;; *) " + answer("1065") +
      ";; esac");
  EXPECT_EQ(shell::boot_language(std::string("Acme"), "io.kelvo.desktop.brightacre", "Kelvo-brightacre"), "fa");
  // A number that maps to no language ends the search.
  reg("case \"$2\" in *Acme*) " + answer("1049") + ";; *) " + answer("1065") + ";; esac");
  EXPECT_EQ(shell::boot_language(std::string("Acme"), "io.kelvo.desktop.brightacre", "Kelvo-brightacre"), "");
}

TEST_F(FakeReg, GarbageAndMissingProgram) {
  reg("printf '\\377\\376 garbage \\001 zz\\377'");
  EXPECT_EQ(shell::boot_language(std::nullopt, "io.kelvo.desktop.brightacre", "Kelvo-brightacre"), "");
  fs::remove(dir_ / "reg");
  setenv("PATH", dir_.c_str(), 1);  // no `reg` anywhere
  EXPECT_EQ(shell::boot_language(std::nullopt, "io.kelvo.desktop.brightacre", "Kelvo-brightacre"), "");
}
