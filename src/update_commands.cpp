#include "src/update_commands.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/system.h"
#include "src/args.h"

namespace shell {

namespace fs = std::filesystem;

fs::path update_folder() { return platform::user_temp_dir() / "kelvo-update"; }

std::int32_t update_percent(std::uint64_t written, std::uint64_t total) {
  if (total == 0) return -1;
  double p = std::round(static_cast<double>(written) / static_cast<double>(total) * 100.0);
  if (p > 100.0) p = 100.0;
  return static_cast<std::int32_t>(p);
}

webshell::Json update_progress_payload(std::uint64_t written, std::uint64_t total) {
  webshell::Json payload = webshell::Json::object();
  payload["received"] = written;
  payload["total"] = total;
  payload["percent"] = update_percent(written, total);
  return payload;
}

webshell::Status emit_update_progress(webshell::AppHandle& app, std::uint64_t written, std::uint64_t total) {
  return app.emit(kUpdateProgressEvent, update_progress_payload(written, total));
}

std::expected<std::string, std::string> update_begin(UpdateSlot& slot, std::string_view filename,
                                                     std::optional<std::uint64_t> total) {
  return begin_installer_download(slot, update_folder(), filename, total);
}

std::expected<void, std::string> update_chunk(webshell::AppHandle& app, UpdateSlot& slot, std::string_view data) {
  auto progress = slot_chunk(slot, data);  // the slot's lock is released when this returns
  if (!progress) return std::unexpected(progress.error());
  (void)emit_update_progress(app, progress->written, progress->total);
  return {};
}

InstallerCommand update_installer_command(const fs::path& file) {
  std::string name = file.filename().string();
  for (char& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string path = file.string();
  platform::ProcessOptions options;
  options.out = platform::Stdio::discard;
  options.err = platform::Stdio::discard;
  if (name.ends_with(".exe") || name.ends_with(".msi")) {
    options.creation_flags = platform::kCreateNoWindow;
    return {"cmd", {"/C", "start", "", path, "/S", "/UPDATE", "/R"}, options};
  }
  if (name.size() >= 9 && name.ends_with(".appimage")) return {path, {}, options};
  return {"xdg-open", {path}, options};
}

std::expected<std::string, std::string> update_install(const webshell::App& app, UpdateSlot& slot) {
  fs::path path;
  FileId id;
  std::uint64_t total = 0, written = 0;
  {
    auto guard = slot.lock();
    if (!guard) return std::unexpected(guard.error());
    const DownloadState& st = ***guard;
    if (!st.path) return std::unexpected("no download in progress");
    path = *st.path;
    id = st.file;
    total = st.total;
    written = st.written;
  }

  // From here on the installer is the file held open, the one whose size was checked.
  auto held = hold_download(path, id);
  if (!held) return std::unexpected(held.error());
  if (held->length == 0 || held->length != written) return std::unexpected("incomplete download");
  if (total != 0 && total != written) return std::unexpected("size mismatch");

  auto started = spawn_installer(*held, update_installer_command(path));
  if (!started) return std::unexpected("Failed to start installer: " + started.error());

  std::thread(exit_after_update_start, app).detach();
  return path.string();
}

void exit_after_update_start(webshell::App app) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(900'000'000));
  if (!app || !app->request_exit(0)) std::exit(0);
}

namespace {

using args::settle_error;

std::shared_ptr<UpdateSlot> update_slot(webshell::InvokeMessage& m) {
  auto slot = m.app->state<UpdateSlot>();
  if (!slot) m.resolver->reject("update slot not managed");
  return slot;
}

}  // namespace

void cmd_kelvo_update_begin(webshell::InvokeMessage& m) {
  auto slot = update_slot(m);
  if (!slot) return;
  auto filename = args::required_string(m.body, "kelvo_update_begin", "filename");
  if (settle_error(m, filename)) return;
  auto total = args::optional_unsigned(m.body, "kelvo_update_begin", "total");
  if (settle_error(m, total)) return;
  auto r = update_begin(*slot, *filename, *total);
  if (settle_error(m, r)) return;
  m.resolver->resolve(*r);
}

void cmd_kelvo_update_chunk(webshell::InvokeMessage& m) {
  auto slot = update_slot(m);
  if (!slot) return;
  auto data = args::required_string(m.body, "kelvo_update_chunk", "data");
  if (settle_error(m, data)) return;
  auto r = update_chunk(*m.app, *slot, *data);
  if (settle_error(m, r)) return;
  m.resolver->resolve(nullptr);
}

void cmd_kelvo_update_install(webshell::InvokeMessage& m) {
  auto slot = update_slot(m);
  if (!slot) return;
  auto r = update_install(m.app, *slot);
  if (settle_error(m, r)) return;
  m.resolver->resolve(*r);
}

}  // namespace shell
