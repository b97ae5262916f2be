#include "shared-signin/src/signin_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system.h"

namespace signin {
namespace {

// Decodes one UTF-8 sequence at s[i]; gives the code point and advances i, or -1 when malformed.
long decode_utf8(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return -1;
  long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b >> 6) != 0x2) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  static constexpr long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += len;
  return cp;
}

bool is_white_space(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (decode_utf8(s, i) < 0) return false;
  return true;
}

std::string_view trim_space(std::string_view s) {
  std::size_t begin = 0, end = s.size();
  // Leading: walk forward while the code point is white space.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    long cp = decode_utf8(s, i);
    if (cp < 0 || !is_white_space(cp)) {
      begin = at;
      break;
    }
    begin = i;
  }
  // Trailing: find the end of the last code point that is not white space.
  std::size_t last_end = begin;
  for (std::size_t i = begin; i < s.size();) {
    long cp = decode_utf8(s, i);
    if (cp < 0) {
      ++i;  // a stray byte is content
      last_end = i;
      continue;
    }
    if (!is_white_space(cp)) last_end = i;
  }
  end = last_end;
  return s.substr(begin, end - begin);
}

std::uint32_t home_hash(std::string_view home) {
  std::uint32_t h = 0x84222325u;
  for (unsigned char c : home) {
    h ^= c;
    h *= 0x1B3u;
  }
  return h;
}

std::filesystem::path signin_dir() {
  const char* own = std::getenv("KELVO_SIGNIN_DIR");
  if (own && *own) return std::filesystem::path(own);

  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = (runtime && *runtime) ? std::filesystem::path(runtime) : platform::temp_dir();

  const char* home = std::getenv("HOME");
  std::string_view home_text = home ? std::string_view(home) : std::string_view();
  if (!is_utf8(home_text)) home_text = {};

  char name[32];
  std::snprintf(name, sizeof name, "kelvo-signin-%08x", static_cast<unsigned>(home_hash(home_text)));
  return base / name;
}

std::expected<platform::PrivateDir, std::string> open_signin_dir(const std::filesystem::path& dir, bool create) {
  // Refused before anything below could make a folder of the text cut at the NUL.
  if (platform::has_nul(dir.native())) return platform::open_private_dir(dir, false);
  std::error_code ec;
  std::filesystem::path full = dir.empty() || dir.is_absolute() ? dir : std::filesystem::absolute(dir, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();  // "a/b/" is "a/b"
  if (create && full.has_relative_path()) {
    std::filesystem::create_directories(full.parent_path(), ec);
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  }
  return platform::open_private_dir(full, create);
}

std::int64_t now_ms() { return platform::system_time_ms(); }

}  // namespace signin
