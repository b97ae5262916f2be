#include "src/download_slot.h"

#include "platform/system.h"
#include "src/installer_name.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

DownloadSlot::Guard::~Guard() {
  if (std::uncaught_exceptions() > uncaught_) slot_->poisoned_ = true;
}

std::expected<std::unique_ptr<DownloadSlot::Guard>, std::string> DownloadSlot::lock() {
  auto guard = std::unique_ptr<Guard>(new Guard(this));
  if (poisoned_) return std::unexpected("state poisoned");
  return guard;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_chunk_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 3);
  std::uint16_t acc = 0;
  int pending = 0;
  for (unsigned char c : text) {
    unsigned value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return std::unexpected("bad base64");
    acc = static_cast<std::uint16_t>((acc << 6) + value);
    if (pending < 2) {
      pending += 6;
    } else {
      out.push_back(static_cast<std::uint8_t>(acc >> (pending - 2)));
      pending -= 2;
    }
  }
  return out;
}

std::expected<std::filesystem::path, std::string> slot_begin(DownloadSlot& slot, const std::filesystem::path& folder,
                                                             std::string_view name,
                                                             std::optional<std::uint64_t> total) {
  auto dir = open_download_folder(folder);
  if (!dir) return std::unexpected(dir.error());
  auto made = make_fresh_file(*dir, name);
  if (!made) return std::unexpected(made.error());
  auto guard = slot.lock();
  if (!guard) return std::unexpected(guard.error());
  std::filesystem::path file = dir->path / name;
  (**guard)->path = file;
  (**guard)->total = total.value_or(0);
  (**guard)->written = 0;
  (**guard)->file = *made;
  return file;
}

std::expected<std::string, std::string> begin_installer_download(DownloadSlot& slot, const std::filesystem::path& folder,
                                                                  std::string_view filename,
                                                                  std::optional<std::uint64_t> total) {
  auto name = sanitize_installer_name(filename);
  if (!name) return std::unexpected(name.error());
  auto file = slot_begin(slot, folder, *name, total);
  if (!file) return std::unexpected(file.error());
  return file->string();
}

std::expected<ChunkProgress, std::string> slot_chunk(DownloadSlot& slot, std::string_view base64) {
  auto bytes = decode_chunk_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  auto guard = slot.lock();
  if (!guard) return std::unexpected(guard.error());
  DownloadState& st = ***guard;
  if (!st.path) return std::unexpected("no download in progress");
  auto dir = open_download_folder(st.path->parent_path());
  if (!dir) return std::unexpected(dir.error());
  // Append without creating: a file removed behind our back is an error, not a new download.
  auto fd = platform::open_in_dir(*dir, st.path->filename().string(), O_WRONLY | O_APPEND | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  struct stat now {};
  if (::fstat(fd->get(), &now) != 0) return std::unexpected(platform::os_error_text(errno));
  if (id_of(now) != st.file) return std::unexpected(platform::os_error_text(ENOENT));
  std::size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = ::write(fd->get(), bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(platform::os_error_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd->release()) != 0) return std::unexpected(platform::os_error_text(errno));
  st.written += bytes->size();
  return ChunkProgress{st.written, st.total};
}

}  // namespace shell
