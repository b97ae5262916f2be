#include "platform/system.h"

#include <glib.h>
#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// strerror_r comes in two shapes (GNU returns the text, XSI fills the buffer).
[[maybe_unused]] const char* strerror_text(char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* strerror_text(int xsi_result, const char* buf) {
  return xsi_result == 0 ? buf : "Unknown error";
}

const char* non_empty_env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A relative folder would make every "full path" depend on the current folder.
const char* absolute_env(const char* name) {
  const char* v = non_empty_env(name);
  return v && v[0] == '/' ? v : nullptr;
}

struct LanguageEntry {
  const char* language;
  const char* territory;  // nullptr: the language's default when no entry names the territory
  std::uint16_t id;
};

// Windows language identifiers: primary language in the low 10 bits, sublanguage above.
constexpr LanguageEntry kLanguages[] = {
    {"fa", nullptr, 0x0429},
    {"en", nullptr, 0x0409}, {"en", "US", 0x0409}, {"en", "GB", 0x0809},
    {"en", "AU", 0x0c09},    {"en", "CA", 0x1009}, {"en", "NZ", 0x1409},
    {"en", "IE", 0x1809},
    {"ar", nullptr, 0x0401}, {"ar", "SA", 0x0401}, {"ar", "IQ", 0x0801},
    {"ar", "EG", 0x0c01},    {"ar", "AE", 0x3801},
    {"ru", nullptr, 0x0419},
    {"de", nullptr, 0x0407}, {"de", "CH", 0x0807}, {"de", "AT", 0x0c07},
    {"fr", nullptr, 0x040c}, {"fr", "BE", 0x080c}, {"fr", "CA", 0x0c0c},
    {"fr", "CH", 0x100c},
    {"tr", nullptr, 0x041f},
    {"es", nullptr, 0x0c0a}, {"es", "MX", 0x080a},
    {"pt", nullptr, 0x0416}, {"pt", "PT", 0x0816},
    {"it", nullptr, 0x0410},
    {"nl", nullptr, 0x0413},
    {"pl", nullptr, 0x0415},
    {"uk", nullptr, 0x0422},
    {"zh", nullptr, 0x0804}, {"zh", "TW", 0x0404}, {"zh", "HK", 0x0c04},
    {"ja", nullptr, 0x0411},
    {"ko", nullptr, 0x0412},
    {"he", nullptr, 0x040d},
    {"hi", nullptr, 0x0439},
    {"ur", nullptr, 0x0420},
    {"az", nullptr, 0x042c},
    {"ps", nullptr, 0x0463},
    {"ku", nullptr, 0x0492}, {"ckb", nullptr, 0x0492},
};

constexpr std::uint16_t kEnglishUs = 0x0409;

std::uint16_t language_id(std::string_view locale) {
  // "ll_TT.encoding@modifier": the encoding and the modifier say nothing about the language.
  locale = locale.substr(0, locale.find_first_of(".@"));
  std::string language;
  std::string territory;
  auto sep = locale.find_first_of("_-");
  for (char c : locale.substr(0, sep)) language += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (sep != std::string_view::npos)
    for (char c : locale.substr(sep + 1)) territory += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  const LanguageEntry* fallback = nullptr;
  for (const auto& entry : kLanguages) {
    if (language != entry.language) continue;
    if (!entry.territory) {
      if (!fallback) fallback = &entry;
    } else if (territory == entry.territory) {
      return entry.id;
    }
  }
  // "C", "POSIX" and anything unknown land here too.
  return fallback ? fallback->id : kEnglishUs;
}

std::mutex app_id_mutex;
std::string app_id;

}  // namespace

std::filesystem::path temp_dir() {
  if (const char* dir = absolute_env("TMPDIR")) return dir;
  return "/tmp";
}

std::filesystem::path user_temp_dir() {
  if (const char* dir = absolute_env("TMPDIR")) return dir;
  // Not /tmp: the first account to make a folder of a given name there keeps every other
  // account out of it.
  if (const char* cache = absolute_env("XDG_CACHE_HOME")) return cache;
  if (const char* home = absolute_env("HOME")) return std::filesystem::path(home) / ".cache";
  // No usable HOME: the home folder the account database gives.
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir) / ".cache";
  return temp_dir();
}

std::int64_t system_time_ms() {
  timespec ts{};
  if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::expected<std::filesystem::path, std::string> current_exe() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  return path;
}

std::uint16_t user_default_ui_language() {
  // LANGUAGE is a priority list; only its first entry counts.
  if (const char* list = non_empty_env("LANGUAGE")) {
    std::string_view first(list);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return language_id(first);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = non_empty_env(name)) return language_id(v);
  return kEnglishUs;
}

void set_app_user_model_id(std::string_view id) {
  std::string value(id);
  std::lock_guard lock(app_id_mutex);
  app_id = value;
  ::g_set_prgname(value.c_str());
}

std::string app_user_model_id() {
  std::lock_guard lock(app_id_mutex);
  return app_id;
}

std::string os_error_text(int err) {
  char buf[256] = {};
  const char* text = strerror_text(::strerror_r(err, buf, sizeof buf), buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

}  // namespace platform
