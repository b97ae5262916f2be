#pragma once
// Silent installation of a finished app-store download.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "src/download_slot.h"
#include "webshell/runtime.h"

namespace shell::dolvik {

// Empties the slot and gives the download's file when it is complete (its length equals the
// bytes written, is not 0, and matches a non-zero announced total). An incomplete file is
// deleted: "incomplete download". No open download: "no download in progress".
std::expected<std::filesystem::path, std::string> take_complete_download(DolvikSlot& slot);

// The arguments of `cmd` that run the installer silently and wait for it: msiexec for .msi
// (any letter case), the /S switch for everything else.
std::vector<std::string> installer_arguments(const std::filesystem::path& file);

// Runs the installer through `cmd` and waits; deletes the file once it ran. Gives the exit
// code, or the operating system's error text when `cmd` cannot be started (the file stays).
std::expected<std::int32_t, std::string> run_installer(const std::filesystem::path& file);

// The whole install: takes the download, runs it on the blocking pool and waits for it.
// Gives the installer's exit code.
std::expected<std::int32_t, std::string> install(DolvikSlot& slot, webshell::Runtime& runtime);

}  // namespace shell::dolvik
