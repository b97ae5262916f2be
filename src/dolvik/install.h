#pragma once
// Silent installation of a finished app-store download.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "src/download_file.h"
#include "src/download_slot.h"
#include "src/installer_start.h"
#include "webshell/runtime.h"

namespace shell::dolvik {

// Empties the slot and gives the download's file, held open, when it is complete (its length
// equals the bytes written, is not 0, and matches a non-zero announced total). An incomplete
// file is deleted: "incomplete download". No open download: "no download in progress".
std::expected<HeldDownload, std::string> take_complete_download(DolvikSlot& slot);

// `cmd` with the arguments that run the installer silently and wait for it: msiexec for .msi
// (any letter case), the /S switch for everything else.
InstallerCommand installer_command(const std::filesystem::path& file);

// Runs the installer through `cmd` and waits; deletes the file once it ran (unless a fresh
// download of the same name took its place meanwhile). Gives the exit code, "download replaced"
// when the name no longer names the checked file, or the operating system's error text when
// `cmd` cannot be started (the file stays).
std::expected<std::int32_t, std::string> run_installer(const HeldDownload& file);

using InstallDone = std::function<void(const std::expected<std::int32_t, std::string>&)>;

// The whole install: takes the download and hands its run to the blocking pool, which calls
// `done` with the installer's exit code; no worker waits for it. `done` is called once, on the
// calling thread when the download is refused, else on the blocking pool (or the stopping thread
// with "runtime is shutting down").
void install(DolvikSlot& slot, webshell::Runtime& runtime, InstallDone done);

}  // namespace shell::dolvik
