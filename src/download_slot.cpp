#include "src/download_slot.h"

#include "platform/system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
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

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;
}  // namespace

std::expected<void, std::string> slot_begin(DownloadSlot& slot, const std::filesystem::path& file,
                                            std::optional<std::uint64_t> total) {
  {
    File f(std::fopen(file.c_str(), "wb"));
    if (!f) return std::unexpected(platform::os_error_text(errno));
  }
  auto guard = slot.lock();
  if (!guard) return std::unexpected(guard.error());
  (**guard)->path = file;
  (**guard)->total = total.value_or(0);
  (**guard)->written = 0;
  return {};
}

std::expected<ChunkProgress, std::string> slot_chunk(DownloadSlot& slot, std::string_view base64) {
  auto bytes = decode_chunk_base64(base64);
  if (!bytes) return std::unexpected(bytes.error());
  auto guard = slot.lock();
  if (!guard) return std::unexpected(guard.error());
  DownloadState& st = ***guard;
  if (!st.path) return std::unexpected("no download in progress");
  // Append without creating: a file removed behind our back is an error, not a new download.
  int fd = ::open(st.path->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  std::size_t done = 0;
  while (done < bytes->size()) {
    ssize_t n = ::write(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(platform::os_error_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(platform::os_error_text(errno));
  st.written += bytes->size();
  return ChunkProgress{st.written, st.total};
}

}  // namespace shell
