#include "src/dolvik/download.h"

#include "platform/system.h"

namespace shell::dolvik {

namespace fs = std::filesystem;

fs::path download_folder() { return platform::user_temp_dir() / "kelvo-dolvik"; }

std::expected<std::string, std::string> begin(DolvikSlot& slot, std::string_view filename,
                                              std::optional<std::uint64_t> total, const fs::path& folder) {
  return begin_installer_download(slot, folder, filename, total);
}

std::expected<std::uint64_t, std::string> chunk(DolvikSlot& slot, std::string_view data) {
  auto progress = slot_chunk(slot, data);
  if (!progress) return std::unexpected(progress.error());
  return progress->written;
}

std::expected<void, std::string> cancel(DolvikSlot& slot) {
  auto guard = slot.lock();
  if (!guard) return std::unexpected(guard.error());
  DownloadState& st = ***guard;
  if (st.path) {
    // Only the file this download made goes; a folder refused by now is left alone.
    if (auto dir = open_download_folder(st.path->parent_path()))
      remove_if_same(*dir, st.path->filename().string(), st.file);
  }
  st.path.reset();
  st.total = 0;
  st.written = 0;
  return {};
}

}  // namespace shell::dolvik
