/*
 * Checks what the platform layer reports about its surroundings: UI language, temporary folders,
 * clock, process identity, program name and error texts. The language and folder tests put
 * environment variables in place through guards and then ask the platform code in this same
 * process. The answers must therefore follow the environment at each call, and a value cached from
 * an earlier row would fail a later one. Environment and program name belong to the whole process,
 * so these tests cannot share it with others running on parallel threads.
 */
#include "platform/system.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <ostream>
#include <optional>
#include <string>

#include "platform/process.h"
#include "tests/unit/platform/fake_programs.h"

namespace {

using testing_support::EnvGuard;

// Keeps a null pointer apart from an empty string: null becomes nullopt, for a variable that is
// absent, while "" stays a variable that is set but empty.
std::optional<std::string> value_or_unset(const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; }

struct Locale {
  const char* language;  // nullptr: unset
  const char* lc_all;
  const char* lc_messages;
  const char* lang;
  std::uint16_t id;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Locale; without it a failing row would be printed as raw bytes.
void PrintTo(const Locale& l, std::ostream* os) {
  // Building a std::string from a null pointer is undefined, hence the test before the conversion;
  // the quotes tell an empty value from an unset one.
  auto show = [](const char* v) { return v ? "\"" + std::string(v) + "\"" : std::string("unset"); };
  *os << "LANGUAGE=" << show(l.language) << " LC_ALL=" << show(l.lc_all) << " LC_MESSAGES=" << show(l.lc_messages)
      << " LANG=" << show(l.lang);
}

class UiLanguage : public ::testing::TestWithParam<Locale> {};

TEST_P(UiLanguage, MapsTheLocaleToTheWindowsLanguageId) {
  const auto& p = GetParam();
  // All four variables are given a state in every row, unset ones included, so that the locale of
  // the machine running the test cannot decide the result. The guards are named locals because
  // they must outlive the call below.
  EnvGuard language("LANGUAGE", value_or_unset(p.language));
  EnvGuard lc_all("LC_ALL", value_or_unset(p.lc_all));
  EnvGuard lc_messages("LC_MESSAGES", value_or_unset(p.lc_messages));
  EnvGuard lang("LANG", value_or_unset(p.lang));
  EXPECT_EQ(platform::user_default_ui_language(), p.id);
}

// In the row with "" for LANGUAGE and ru_RU.UTF-8 for LC_ALL, the empty value is skipped and
// LC_ALL gives 0x0419. In the last row LC_ALL is "C", which is not empty, so it ends the search
// with 0x0409 although LANG names fa_IR. Tests are named by position, since GoogleTest names may
// not hold the dots and at-signs of a locale; a row inserted midway renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    System, UiLanguage,
    ::testing::Values(
        // Languages and territories
        Locale{nullptr, nullptr, nullptr, "fa_IR.UTF-8", 0x0429}, Locale{nullptr, nullptr, nullptr, "fa", 0x0429},
        Locale{nullptr, nullptr, nullptr, "en_US.UTF-8", 0x0409}, Locale{nullptr, nullptr, nullptr, "en_GB.UTF-8", 0x0809},
        Locale{nullptr, nullptr, nullptr, "en", 0x0409}, Locale{nullptr, nullptr, nullptr, "ar_SA.UTF-8", 0x0401},
        Locale{nullptr, nullptr, nullptr, "ar", 0x0401}, Locale{nullptr, nullptr, nullptr, "ru_RU.UTF-8", 0x0419},
        Locale{nullptr, nullptr, nullptr, "de_DE.UTF-8@euro", 0x0407},
        Locale{nullptr, nullptr, nullptr, "fr_FR@euro", 0x040c}, Locale{nullptr, nullptr, nullptr, "tr_TR", 0x041f},
        // A known language in an unlisted territory keeps the language.
        Locale{nullptr, nullptr, nullptr, "fr_SN.UTF-8", 0x040c},
        // No language at all, or one we do not know: English.
        Locale{nullptr, nullptr, nullptr, "C", 0x0409}, Locale{nullptr, nullptr, nullptr, "C.UTF-8", 0x0409},
        Locale{nullptr, nullptr, nullptr, "POSIX", 0x0409}, Locale{nullptr, nullptr, nullptr, "xx_YY.UTF-8", 0x0409},
        Locale{nullptr, nullptr, nullptr, nullptr, 0x0409}, Locale{"", "", "", "", 0x0409},
        // Order: LANGUAGE (its first entry), LC_ALL, LC_MESSAGES, LANG; empty ones are skipped.
        Locale{"fa:en_GB", "ru_RU.UTF-8", "tr_TR", "de_DE", 0x0429},
        Locale{"en_GB:fa", nullptr, nullptr, "fa_IR", 0x0809},
        Locale{"", "ru_RU.UTF-8", "tr_TR", "de_DE", 0x0419},
        Locale{nullptr, "", "tr_TR.UTF-8", "de_DE", 0x041f},
        Locale{nullptr, nullptr, "", "de_DE.UTF-8", 0x0407},
        Locale{nullptr, "C", nullptr, "fa_IR.UTF-8", 0x0409}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(TempDir, FollowsTmpdirOnlyWhenSetAndAbsolute) {
  EnvGuard cache("XDG_CACHE_HOME", "/var/cache/kl-user");  // the shared folder stays the shared one
  EnvGuard tmpdir("TMPDIR", "/var/tmp/kl-elsewhere");
  // The test does not create this folder, so the answer is expected to come from the variable's
  // text alone.
  EXPECT_EQ(platform::temp_dir(), std::filesystem::path("/var/tmp/kl-elsewhere"));
  ::setenv("TMPDIR", "", 1);
  EXPECT_EQ(platform::temp_dir(), std::filesystem::path("/tmp"));
  for (const char* relative : {"tmp", "./tmp", "../elsewhere"}) {
    ::setenv("TMPDIR", relative, 1);
    EXPECT_EQ(platform::temp_dir(), std::filesystem::path("/tmp")) << relative;
  }
  ::unsetenv("TMPDIR");
  EXPECT_EQ(platform::temp_dir(), std::filesystem::path("/tmp"));
}

// The user's own temporary folder: TMPDIR when the user set it, else the cache folder; a relative
// value of either is passed over, as it would make every full path depend on the current folder.
TEST(UserTempDir, TmpdirThenTheUsersCacheFolder) {
  // The expected home when HOME is unset or relative comes from the password database, as it
  // differs between machines. Without an entry "/" stands, which makes the expected folder
  // "/.cache".
  std::string account_home = "/";
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) account_home = entry->pw_dir;
  struct Case {
    const char *tmpdir, *cache, *home;
    std::filesystem::path expected;
  } cases[] = {
      {"/var/tmp/kl-elsewhere", "/var/cache/kl", "/home/kl", "/var/tmp/kl-elsewhere"},
      {nullptr, "/var/cache/kl", "/home/kl", "/var/cache/kl"},
      {"", "/var/cache/kl", "/home/kl", "/var/cache/kl"},
      {"tmp", "/var/cache/kl", "/home/kl", "/var/cache/kl"},
      {nullptr, nullptr, "/home/kl", "/home/kl/.cache"},
      {nullptr, "", "/home/kl", "/home/kl/.cache"},
      {nullptr, "cache", "/home/kl", "/home/kl/.cache"},
      {nullptr, nullptr, "home/kl", std::filesystem::path(account_home) / ".cache"},
      {nullptr, nullptr, nullptr, std::filesystem::path(account_home) / ".cache"},
  };
  // For the row with a null TMPDIR, "cache" and "/home/kl", TMPDIR is absent, the relative cache
  // value is passed over, and HOME gives "/home/kl/.cache". XDG_CACHE_HOME is used as it is; only
  // a home folder gets ".cache" appended.
  for (const auto& c : cases) {
    EnvGuard tmpdir("TMPDIR", value_or_unset(c.tmpdir)), cache("XDG_CACHE_HOME", value_or_unset(c.cache)),
        home("HOME", value_or_unset(c.home));
    EXPECT_EQ(platform::user_temp_dir(), c.expected)
        << (c.tmpdir ? c.tmpdir : "-") << " " << (c.cache ? c.cache : "-") << " " << (c.home ? c.home : "-");
  }
}

TEST(SystemTime, IsMillisecondsSinceTheEpoch) {
  using namespace std::chrono;
  // The two readings bracket the call, so a wrong unit or epoch falls outside them. Both bounds
  // are inclusive because all three readings can land in the same millisecond.
  auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  auto now = platform::system_time_ms();
  auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

TEST(ProcessIdentity, ChildSeesOurIdAsItsParentAndOurProgramIsFound) {
  fake::Programs programs;
  // The script prints the id of its direct parent, so the comparison also fails if another process
  // stands between this one and the program; echo supplies the newline.
  programs.add("kl-parent", "echo $PPID");
  auto r = platform::run_and_wait("kl-parent", {}, platform::ProcessOptions{.out = platform::Stdio::capture});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, std::to_string(platform::process_id()) + "\n");

  auto exe = platform::current_exe();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_TRUE(exe->is_absolute());
  // This is the name of the test binary itself, so renaming the build target means changing it
  // here.
  EXPECT_EQ(exe->filename(), "unit_platform");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

TEST(AppUserModelId, BecomesTheProgramNameAndIsRemembered) {
  // Holds only while nothing earlier in this process has set the id, so this check has to precede
  // the setter.
  EXPECT_EQ(platform::app_user_model_id(), "");
  platform::set_app_user_model_id("ir.kelvo.brightacre");
  EXPECT_STREQ(g_get_prgname(), "ir.kelvo.brightacre");
  EXPECT_EQ(platform::app_user_model_id(), "ir.kelvo.brightacre");
}

TEST(OsErrorText, IsTheSystemTextWithTheNumber) {
  struct Case {
    int err;
    const char* text;
  };
  // The number 99999 has no system text of its own and so appears twice, once in the system's
  // fallback wording and once in the suffix. The expected texts are the untranslated English ones.
  for (auto c : {Case{ENOENT, "No such file or directory (os error 2)"}, Case{EACCES, "Permission denied (os error 13)"},
                 Case{EEXIST, "File exists (os error 17)"}, Case{99999, "Unknown error 99999 (os error 99999)"}}) {
    EXPECT_EQ(platform::os_error_text(c.err), c.text) << c.err;
  }
}

}  // namespace
