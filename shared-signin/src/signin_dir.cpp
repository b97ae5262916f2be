#include "shared-signin/src/signin_dir.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/system.h"
#include "url/utf8.h"

namespace signin {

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

  // A relative one would make the directory follow the current folder.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = (runtime && runtime[0] == '/') ? std::filesystem::path(runtime) : platform::temp_dir();

  const char* home = std::getenv("HOME");
  std::string_view home_text = home ? std::string_view(home) : std::string_view();
  if (!utf8::valid(home_text)) home_text = {};

  char name[32];
  std::snprintf(name, sizeof name, "kelvo-signin-%08x", static_cast<unsigned>(home_hash(home_text)));
  return base / name;
}

std::expected<platform::PrivateDir, std::string> open_signin_dir(const std::filesystem::path& dir, bool create) {
  // Every folder above must stay put: one that another account can write would let it move the
  // directory aside between two steps (a second lock taker, an unseen sign-out).
  return platform::open_steady_private_dir(dir, create);
}

std::int64_t now_ms() { return platform::system_time_ms(); }

}  // namespace signin
