#include "shared-signin/src/signin_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system.h"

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

  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path base = (runtime && *runtime) ? std::filesystem::path(runtime) : platform::temp_dir();

  const char* home = std::getenv("HOME");
  std::string_view home_text = home ? std::string_view(home) : std::string_view();
  if (!is_utf8(home_text)) home_text = {};

  char name[32];
  std::snprintf(name, sizeof name, "kelvo-signin-%08x", static_cast<unsigned>(home_hash(home_text)));
  return base / name;
}

namespace {

// Makes the missing folders down to `dir`, each for this user alone. One made with the umask's
// mode (0777 under a umask of 0) would let another account rename the sign-in directory inside
// it: a sign-out marked there would then go unseen, and a second taker would find no lock.
std::error_code make_missing_folders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; p.has_relative_path(); p = p.parent_path()) {
    if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::system_category());
  return {};
}

}  // namespace

std::expected<platform::PrivateDir, std::string> open_signin_dir(const std::filesystem::path& dir, bool create) {
  // Refused before anything below could make a folder of the text cut at the NUL.
  if (platform::has_nul(dir.native())) return platform::open_private_dir(dir, false);
  std::error_code ec;
  std::filesystem::path full = dir.empty() || dir.is_absolute() ? dir : std::filesystem::absolute(dir, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();  // "a/b/" is "a/b"
  if (create && full.has_relative_path()) {
    ec = make_missing_folders(full.parent_path());
    if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  }
  // Every folder above must stay put too: one that another account can write would let it move
  // the directory aside between two steps (a second lock taker, an unseen sign-out).
  if (!full.has_relative_path()) return platform::open_private_dir(full, create);
  auto parent = std::filesystem::canonical(full.parent_path(), ec);
  if (ec) return std::unexpected(full.parent_path().string() + ": " + platform::os_error_text(ec.value()));
  if (auto steady = platform::check_steady_path(parent); !steady) return std::unexpected(steady.error());
  return platform::open_private_dir(parent / full.filename(), create);
}

std::int64_t now_ms() { return platform::system_time_ms(); }

}  // namespace signin
