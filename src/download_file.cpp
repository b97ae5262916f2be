#include "src/download_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <system_error>

#include "platform/system.h"

namespace shell {

namespace fs = std::filesystem;

namespace {

// Begin renames fresh files into place while an install may be removing the file it ran: one
// lock keeps "is this still my file" and the removal together.
std::mutex& names_mutex() {
  static std::mutex m;
  return m;
}

std::string passing_name(std::string_view name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
  return std::string(".").append(name).append(".").append(suffix);
}

}  // namespace

std::expected<platform::PrivateDir, std::string> open_download_folder(const fs::path& folder) {
  return platform::open_steady_private_dir(folder);
}

std::expected<FileId, std::string> make_fresh_file(const platform::PrivateDir& dir, std::string_view name) {
  std::string passing = passing_name(name);
  auto fd = platform::open_in_dir(dir, passing, O_WRONLY | O_CREAT | O_EXCL);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) {
    int err = errno;
    ::unlinkat(dir.fd.get(), passing.c_str(), 0);
    return std::unexpected(platform::os_error_text(err));
  }
  std::lock_guard lock(names_mutex());
  if (::renameat(dir.fd.get(), passing.c_str(), dir.fd.get(), std::string(name).c_str()) != 0) {
    int err = errno;
    ::unlinkat(dir.fd.get(), passing.c_str(), 0);
    return std::unexpected(platform::os_error_text(err));
  }
  return id_of(st);
}

std::expected<HeldDownload, std::string> hold_download(const fs::path& path, FileId id) {
  auto dir = open_download_folder(path.parent_path());
  if (!dir) return std::unexpected(dir.error());
  std::string name = path.filename().string();
  // Non-blocking, so that a FIFO at the name cannot hold the shell up.
  auto file = platform::open_in_dir(*dir, name, O_RDONLY | O_NONBLOCK);
  if (!file) return std::unexpected("incomplete download");
  struct stat st {};
  if (::fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || id_of(st) != id)
    return std::unexpected("incomplete download");
  return HeldDownload{std::move(*dir), std::move(name), path, std::move(*file),
                      static_cast<std::uint64_t>(st.st_size), id};
}

bool still_names(const platform::PrivateDir& dir, std::string_view name, FileId id) {
  std::string own(name);
  struct stat st {};
  return ::fstatat(dir.fd.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && id_of(st) == id;
}

void remove_if_same(const platform::PrivateDir& dir, std::string_view name, FileId id) {
  std::lock_guard lock(names_mutex());
  if (still_names(dir, name, id)) ::unlinkat(dir.fd.get(), std::string(name).c_str(), 0);
}

}  // namespace shell
