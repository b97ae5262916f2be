#include "src/speech.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/platform/fake_programs.h"

namespace {

namespace fs = std::filesystem;

// PATH is a private folder and nothing else, so no real speech program is ever found.
// It may hold `which` (the system's) and a fake `spd-say` that writes one line per run:
// its arguments, each in brackets.
class Speech : public ::testing::Test {
 protected:
  void add_which() {
    if (!fs::exists(dir_ / "which")) fs::create_symlink(fs::canonical("/usr/bin/which"), dir_ / "which");
  }

  void add_engine() {
    add_which();
    auto path = dir_ / "spd-say";
    std::ofstream(path) << "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> '"
                        << log_.string() << "'\n";
    ::chmod(path.c_str(), 0755);
  }

  void remove_engine() { fs::remove(dir_ / "spd-say"); }

  std::vector<std::string> runs() const { return fake::read_lines(log_); }

  // The speaking run is not waited for by the shell; wait for its line here.
  std::vector<std::string> wait_runs(std::size_t n) const { return fake::wait_lines(log_, n); }

  // The arguments of the one speaking run that follows its cancel run.
  std::string spoken(const std::string& text, std::optional<std::string> lang, std::optional<double> rate) {
    fs::remove(log_);
    auto r = shell::tts_speak(text, std::move(lang), rate);
    EXPECT_TRUE(r.has_value()) << r.error();
    auto lines = wait_runs(2);
    EXPECT_EQ(lines.size(), 2u);
    if (lines.size() != 2) return "";
    EXPECT_EQ(lines[0], "[-C]");
    return lines[1];
  }

  testing_support::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
  fs::path log_ = dir_ / "spd-say.log";
  testing_support::EnvGuard path_{"PATH", dir_.string()};
};

TEST_F(Speech, ProbeFindsTheEngineOnlyWhenWhichFindsIt) {
  EXPECT_EQ(shell::find_speech_engine(), std::nullopt);  // no `which` at all
  add_which();
  EXPECT_EQ(shell::find_speech_engine(), std::nullopt);  // `which` exits 1
  add_engine();
  EXPECT_EQ(shell::find_speech_engine(), "spd-say");
}

// The probe's answer is kept for the whole process, so each order runs in a child of its own.
using SpeechDeathTest = Speech;

TEST_F(SpeechDeathTest, AvailabilityKeepsItsFirstAnswer) {
  EXPECT_EXIT(
      {
        bool first = shell::tts_available();
        add_engine();
        bool later = shell::tts_available();
        // speak probes anew and finds the engine that tts_available no longer looks for.
        bool spoke = shell::tts_speak("salam", std::nullopt, std::nullopt).has_value();
        std::exit(!first && !later && spoke ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        add_engine();
        bool first = shell::tts_available();
        remove_engine();
        bool later = shell::tts_available();
        auto r = shell::tts_speak("salam", std::nullopt, std::nullopt);
        std::exit(first && later && !r && r.error() == "no tts backend" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Speech, NoEngine) {
  for (bool with_which : {false, true}) {
    if (with_which) add_which();
    // The missing engine is told first, whatever the text and the language.
    for (const char* text : {"salam", ""}) {
      for (const char* lang : {"fa-IR", "en\r\nQUIT"}) {
        auto r = shell::tts_speak(text, lang, 1.0);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error(), "no tts backend") << text << " " << lang;
      }
    }
    shell::tts_stop();
  }
}

TEST_F(Speech, RateTable) {
  add_engine();
  struct Case {
    std::optional<double> rate;
    const char* value;
  } cases[] = {
      {std::nullopt, "0"}, {1.0, "0"},   {1.5, "50"},   {0.5, "-50"},  {2.0, "100"},
      {2.5, "100"},        {1e300, "100"}, {0.1, "-90"}, {0.05, "-90"}, {0.0, "-90"},
      {-3.0, "-90"},       {-1e300, "-90"},
      // Halves round away from zero.
      {1.125, "13"},       {0.875, "-13"},
      // Single precision: in double these would give 6 and -6.
      {1.065, "7"},        {0.935, "-7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spoken("salam", std::nullopt, c.rate), std::string("[-r][") + c.value + "][--][salam]")
        << (c.rate ? std::to_string(*c.rate) : "none");
  }
}

TEST_F(Speech, LanguagePart) {
  add_engine();
  struct Case {
    std::optional<std::string> lang;
    const char* args;
  } cases[] = {
      {std::nullopt, "[-r][0][--][hi]"},
      {"fa-IR", "[-r][0][-l][fa][--][hi]"},
      {"en_GB", "[-r][0][-l][en][--][hi]"},
      {"de", "[-r][0][-l][de][--][hi]"},
      {"zh-Hant-TW", "[-r][0][-l][zh][--][hi]"},
      {"-x", "[-r][0][-l][][--][hi]"},
      {"", "[-r][0][-l][][--][hi]"},
      {"abcdefgh", "[-r][0][-l][abcdefgh][--][hi]"},
      {"EN_us\r\nPAUSE all", "[-r][0][-l][EN][--][hi]"},  // only the part before '_' is passed
  };
  for (const auto& c : cases) EXPECT_EQ(spoken("hi", c.lang, 1.0), c.args) << c.lang.value_or("none");
}

// The language reaches the speech server as a line of its protocol: a part that is not a plain
// code is refused before the engine runs, the cancel included (a text with nothing to say is
// still no error).
TEST_F(Speech, LanguagePartThatIsNoPlainCodeIsRefused) {
  add_engine();
  EXPECT_TRUE(shell::tts_speak(" \n ", "en\nQUIT", 1.0).has_value());
  for (std::string lang : {std::string("en\r\nPAUSE all"), std::string("en\nQUIT"), std::string("en us"),
                           std::string("abcdefghi"), std::string("e1"), std::string("fa\u00e9-IR"),
                           std::string("en\0x", 4), std::string("en;"), std::string("\u0641\u0627")}) {
    fs::remove(log_);
    auto r = shell::tts_speak("salam", lang, 1.0);
    ASSERT_FALSE(r.has_value()) << lang;
    EXPECT_EQ(r.error(), "tts_speak: bad language");
    EXPECT_EQ(runs(), std::vector<std::string>{}) << lang;
  }
}

TEST_F(Speech, TextIsCutTo400ScalarValuesAndPassedUntrimmed) {
  add_engine();
  std::string persian;
  for (int i = 0; i < 500; ++i) persian += "\u0628";  // two bytes each
  std::string cut;
  for (int i = 0; i < 400; ++i) cut += "\u0628";
  EXPECT_EQ(spoken(persian, std::nullopt, 1.0), "[-r][0][--][" + cut + "]");

  std::string mixed = "  ";
  for (int i = 0; i < 398; ++i) mixed += "\U0001F600";  // four bytes each
  mixed += "tail";
  std::string mixed_cut = "  ";
  for (int i = 0; i < 398; ++i) mixed_cut += "\U0001F600";
  EXPECT_EQ(spoken(mixed, std::nullopt, 1.0), "[-r][0][--][" + mixed_cut + "]");

  EXPECT_EQ(spoken(" a b ", std::nullopt, 1.0), "[-r][0][--][ a b ]");
  // A text that looks like an option stays text.
  EXPECT_EQ(spoken("-C", std::nullopt, 1.0), "[-r][0][--][-C]");
}

TEST_F(Speech, WhiteSpaceOnlySpeaksNothing) {
  add_engine();
  for (std::string text : {std::string(""), std::string(" \n\r\t "), std::string("\u00a0\u3000\u2028 "),
                           std::string(400, ' ') + "late"}) {
    auto r = shell::tts_speak(text, "fa", 1.0);
    EXPECT_TRUE(r.has_value());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(runs().empty());
}

TEST_F(Speech, StopCancelsAndWaits) {
  add_engine();
  shell::tts_stop();
  EXPECT_EQ(runs(), std::vector<std::string>{"[-C]"});
  remove_engine();
  shell::tts_stop();
  EXPECT_EQ(runs(), std::vector<std::string>{"[-C]"});
}

TEST_F(Speech, AnEngineThatCannotStartReportsTheSystemsError) {
  add_which();
  // `which` finds it (it is a file with the execute bit), but it cannot be run.
  auto path = dir_ / "spd-say";
  std::ofstream(path) << "#!/nonexistent/interpreter\n";
  ::chmod(path.c_str(), 0755);
  auto r = shell::tts_speak("salam", std::nullopt, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error(), "no tts backend");
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
