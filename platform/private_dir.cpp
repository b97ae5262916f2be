#include "platform/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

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
    if (err == ELOOP || err == ENOTDIR) return refuse("not a real directory (a link or another kind of file)");
    return refuse(os_error_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse(os_error_text(errno));
  if (!S_ISDIR(st.st_mode)) return refuse("not a real directory (a link or another kind of file)");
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
      return std::unexpected(step.string() + ": not a real directory (a link or another kind of file)");
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return std::unexpected(step.string() + ": owned by another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
      return std::unexpected(step.string() + ": writable by other users");
  }
  return {};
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
