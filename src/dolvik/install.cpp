#include "src/dolvik/install.h"

#include <future>
#include <system_error>

#include "platform/process.h"

namespace shell::dolvik {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> take_complete_download(DolvikSlot& slot) {
  fs::path file;
  std::uint64_t total = 0, written = 0;
  {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(guard.error());
    DownloadState& st = ***guard;
    if (!st.path) return std::unexpected("no download in progress");
    // From here the slot is empty whatever happens: a new install needs a new download.
    file = std::move(*st.path);
    st.path.reset();
    total = st.total;
    written = st.written;
  }
  std::error_code ec;
  auto length = fs::file_size(file, ec);
  bool complete = !ec && length != 0 && length == written && (total == 0 || total == written);
  if (!complete) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return std::unexpected("incomplete download");
  }
  return file;
}

std::vector<std::string> installer_arguments(const fs::path& file) {
  std::string path = file.string();
  std::string lower = path;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // The empty argument is start's window title, so that start takes the path as the program.
  if (lower.ends_with(".msi")) return {"/C", "start", "", "/wait", "msiexec", "/i", path, "/qn"};
  return {"/C", "start", "", "/wait", path, "/S"};
}

std::expected<std::int32_t, std::string> run_installer(const fs::path& file) {
  platform::ProcessOptions options;
  options.creation_flags = platform::kCreateNoWindow;
  auto done = platform::run_and_wait("cmd", installer_arguments(file), options);
  if (!done) return std::unexpected(done.error());
  std::error_code ignored;
  fs::remove(file, ignored);
  return static_cast<std::int32_t>(done->exit_code);
}

std::expected<std::int32_t, std::string> install(DolvikSlot& slot, webshell::Runtime& runtime) {
  auto file = take_complete_download(slot);
  if (!file) return std::unexpected(file.error());
  auto run = runtime.blocking([path = *file] { return run_installer(path); });
  try {
    return run.get();
  } catch (const std::future_error&) {
    return std::unexpected("runtime is shutting down");
  }
}

}  // namespace shell::dolvik
