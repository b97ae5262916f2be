#include "src/dolvik/install.h"

#include <memory>

#include "platform/process.h"

namespace shell::dolvik {

namespace fs = std::filesystem;

std::expected<HeldDownload, std::string> take_complete_download(DolvikSlot& slot) {
  fs::path path;
  FileId id;
  std::uint64_t total = 0, written = 0;
  {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(guard.error());
    DownloadState& st = ***guard;
    if (!st.path) return std::unexpected("no download in progress");
    // From here the slot is empty whatever happens: a new install needs a new download.
    path = std::move(*st.path);
    st.path.reset();
    id = st.file;
    total = st.total;
    written = st.written;
  }
  auto held = hold_download(path, id);
  if (!held) return std::unexpected(held.error());
  if (held->length == 0 || held->length != written || (total != 0 && total != written)) {
    remove_if_same(held->dir, held->name, held->id);
    return std::unexpected("incomplete download");
  }
  return held;
}

InstallerCommand installer_command(const fs::path& file) {
  std::string path = file.string();
  std::string lower = path;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  platform::ProcessOptions options;
  options.creation_flags = platform::kCreateNoWindow;
  // The empty argument is start's window title, so that start takes the path as the program.
  if (lower.ends_with(".msi")) return {"cmd", {"/C", "start", "", "/wait", "msiexec", "/i", path, "/qn"}, options};
  return {"cmd", {"/C", "start", "", "/wait", path, "/S"}, options};
}

std::expected<std::int32_t, std::string> run_installer(const HeldDownload& file) {
  // `cmd` takes the path: the folder is private and its path steady, so no other account can
  // put another file at that name; the file stays open here until it ran. A download the page
  // began again under the same name while this install waited for the pool has taken the name,
  // and then nothing runs.
  auto code = run_installer_to_end(file, installer_command(file.path));
  if (!code) return code;
  remove_if_same(file.dir, file.name, file.id);
  return code;
}

void install(DolvikSlot& slot, webshell::Runtime& runtime, InstallDone done) {
  auto file = take_complete_download(slot);
  if (!file) return done(std::unexpected(file.error()));
  auto held = std::make_shared<HeldDownload>(std::move(*file));
  runtime.hand_off([held, done] { done(run_installer(*held)); },
                   [done] { done(std::unexpected("runtime is shutting down")); }, webshell::Runtime::AtShutdown::leave);
}

}  // namespace shell::dolvik
