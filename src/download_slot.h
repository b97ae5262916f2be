#pragma once
// A page-driven download: the page hands the shell a file in Base64 pieces.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/download_file.h"

namespace shell {

struct DownloadState {
  std::optional<std::filesystem::path> path;  // absent while no download is open
  std::uint64_t total = 0;                    // 0 when the page announced no size
  std::uint64_t written = 0;
  FileId file;                                // the file that begin put at `path`
};

// One slot behind its own lock. A holder that throws while holding the lock
// poisons it; later users then fail with "state poisoned".
class DownloadSlot {
 public:
  class Guard {
   public:
    DownloadState* operator->() { return &slot_->state_; }
    DownloadState& operator*() { return slot_->state_; }
    // Marks the lock as poisoned unless release() is called first; used by holders that may fail midway.
    ~Guard();
    Guard(Guard&&) = delete;

   private:
    friend class DownloadSlot;
    explicit Guard(DownloadSlot* s) : slot_(s), lock_(s->mutex_) {}
    DownloadSlot* slot_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_ = std::uncaught_exceptions();
  };

  // Locks the slot, or fails with "state poisoned".
  std::expected<std::unique_ptr<Guard>, std::string> lock();

 private:
  std::mutex mutex_;
  DownloadState state_;
  bool poisoned_ = false;
};

// The two slots of the managed state: distinct types so each has its own entry.
struct UpdateSlot : DownloadSlot {};
struct DolvikSlot : DownloadSlot {};

// Base64 of the page's chunks: skips tab, LF, CR and space, stops at '=', fails with "bad base64".
std::expected<std::vector<std::uint8_t>, std::string> decode_chunk_base64(std::string_view text);

// Shared begin step: puts a fresh empty file `name` in the private folder `folder` (see
// open_download_folder), then opens the slot on it. Gives the file's full path.
std::expected<std::filesystem::path, std::string> slot_begin(DownloadSlot& slot, const std::filesystem::path& folder,
                                                             std::string_view name,
                                                             std::optional<std::uint64_t> total);

// The begin command of an installer download: the page's file name made safe
// (sanitize_installer_name), then slot_begin in `folder`. Gives the file's full path as text.
std::expected<std::string, std::string> begin_installer_download(DownloadSlot& slot, const std::filesystem::path& folder,
                                                                  std::string_view filename,
                                                                  std::optional<std::uint64_t> total);

// Shared chunk step: decodes, then appends under the lock to the file that begin made (a link
// or another file at its name is refused). Gives the new `written` and `total`.
struct ChunkProgress {
  std::uint64_t written;
  std::uint64_t total;
};
std::expected<ChunkProgress, std::string> slot_chunk(DownloadSlot& slot, std::string_view base64);

}  // namespace shell
