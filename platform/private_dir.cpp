#include "platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/system.h"

namespace platform {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

namespace {

constexpr const char* kNotRealDir = "not a real directory (a link or another kind of file)";

// Makes the missing folders down to `dir`, each for this user alone. One made with the umask's
// mode (0777 under a umask of 0) would let another account rename or replace what is inside it.
std::expected<void, std::string> make_missing_folders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = dir; p.has_relative_path(); p = p.parent_path()) {
    if (std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_error_text(errno));
  return {};
}

// canonical() reads links with readlink, which even the kernel's guard on links in sticky
// folders lets through; this resolves `dir` the same way but follows a link only when root or
// this user made it, since another account could point its own link elsewhere at any time.
std::expected<std::filesystem::path, std::string> resolve_own_links(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> todo(dir.begin(), dir.end());
  std::reverse(todo.begin(), todo.end());
  std::filesystem::path done = "/";
  for (int links = 0; !todo.empty();) {
    std::filesystem::path part = std::move(todo.back());
    todo.pop_back();
    if (part == "/" || part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    std::filesystem::path step = done / part;
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0) return std::unexpected(step.string() + ": " + os_error_text(errno));
    if (!S_ISLNK(st.st_mode)) {
      done = std::move(step);
      continue;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return std::unexpected(step.string() + ": a link of another user");
    if (++links > 40) return std::unexpected(step.string() + ": " + os_error_text(ELOOP));
    std::error_code ec;
    auto target = std::filesystem::read_symlink(step, ec);
    if (ec) return std::unexpected(step.string() + ": " + os_error_text(ec.value()));
    std::vector<std::filesystem::path> parts(target.begin(), target.end());
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
    if (target.is_absolute()) done = "/";
  }
  return done;
}

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::expected<PrivateDir, std::string> open_private_dir(const std::filesystem::path& dir, bool create) {
  const std::string& text = dir.native();
  if (text.empty() || has_nul(text) || !dir.is_absolute())
    return std::unexpected("not an absolute folder path: " + std::string(text.c_str()));
  auto refuse = [&](const std::string& why) -> std::unexpected<std::string> {
    return std::unexpected(text + ": " + why);
  };

  if (create && ::mkdir(text.c_str(), 0700) != 0 && errno != EEXIST) return refuse(os_error_text(errno));
  // The checks are made on the opened directory itself, so a name swapped after them changes
  // nothing: every later step goes through this descriptor.
  UniqueFd fd(::open(text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    int err = errno;
    if (err == ELOOP || err == ENOTDIR) return refuse(kNotRealDir);
    return refuse(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(os_error_text(errno));
  if (st.st_uid != ::geteuid()) return refuse("owned by another user");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("writable by other users");
  return PrivateDir{dir, std::move(fd)};
}

std::expected<void, std::string> check_steady_path(const std::filesystem::path& dir) {
  const std::string& text = dir.native();
  if (text.empty() || has_nul(text) || !dir.is_absolute())
    return std::unexpected("not an absolute folder path: " + std::string(text.c_str()));
  std::filesystem::path step;
  for (const auto& part : dir) {
    step /= part;
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0) return std::unexpected(step.string() + ": " + os_error_text(errno));
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(step.string() + ": " + kNotRealDir);
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return std::unexpected(step.string() + ": owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
      return std::unexpected(step.string() + ": writable by other users");
  }
  return {};
}

std::expected<PrivateDir, std::string> open_steady_private_dir(const std::filesystem::path& dir, bool create) {
  // Refused before anything below could make a folder of the text cut at the NUL.
  if (has_nul(dir.native())) return open_private_dir(dir, false);
  std::error_code ec;
  std::filesystem::path full = dir.empty() || dir.is_absolute() ? dir : std::filesystem::absolute(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  if (!full.has_filename() && full.has_relative_path()) full = full.parent_path();  // "a/b/" is "a/b"
  if (create && full.has_relative_path()) {
    if (auto made = make_missing_folders(full.parent_path()); !made) return std::unexpected(made.error());
  }
  // Every folder above must stay put too: one that another account can write would let it move
  // the folder aside between two steps.
  if (!full.has_relative_path()) return open_private_dir(full, create);
  auto parent = resolve_own_links(full.parent_path());
  if (!parent) return std::unexpected(parent.error());
  if (auto steady = check_steady_path(*parent); !steady) return std::unexpected(steady.error());
  return open_private_dir(*parent / full.filename(), create);
}

std::expected<UniqueFd, std::string> open_in_dir(const PrivateDir& dir, std::string_view name, int flags) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos || has_nul(name))
    return std::unexpected(os_error_text(EINVAL));
  std::string own(name);
  UniqueFd fd(::openat(dir.fd.get(), own.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(os_error_text(errno));
  return fd;
}

}  // namespace platform
