#include "src/dolvik/download.h"

#include <system_error>

#include "platform/system.h"
#include "src/installer_name.h"

namespace shell::dolvik {

namespace fs = std::filesystem;

fs::path download_folder() { return platform::temp_dir() / "kelvo-dolvik"; }

std::expected<std::string, std::string> begin(DolvikSlot& slot, std::string_view filename,
                                              std::optional<std::uint64_t> total, const fs::path& folder) {
  auto name = sanitize_installer_name(filename);
  if (!name) return std::unexpected(name.error());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  fs::path file = folder / *name;
  auto opened = slot_begin(slot, file, total);
  if (!opened) return std::unexpected(opened.error());
  return file.string();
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
    std::error_code ignored;
    fs::remove(*st.path, ignored);
  }
  st.path.reset();
  st.total = 0;
  st.written = 0;
  return {};
}

}  // namespace shell::dolvik
