#pragma once
// The shell's own update: the page hands over the installer in Base64 pieces, the shell
// writes it under the user's temporary folder, reports progress, starts it and then ends itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/download_slot.h"
#include "src/installer_start.h"
#include "webshell/app.h"
#include "webshell/invoke.h"
#include "webshell/json.h"

namespace shell {

inline constexpr std::string_view kUpdateProgressEvent = "kelvo://update-progress";

// kelvo-update under the user's temporary folder (user_temp_dir), a folder of this user's
// alone (see open_download_folder).
std::filesystem::path update_folder();

// -1 without a total; else written / total * 100 rounded half away from zero, at most 100.
std::int32_t update_percent(std::uint64_t written, std::uint64_t total);

// {received, total, percent}, in that order.
webshell::Json update_progress_payload(std::uint64_t written, std::uint64_t total);

// Sends the progress event to every page.
webshell::Status emit_update_progress(webshell::AppHandle& app, std::uint64_t written, std::uint64_t total);

// Opens the update slot on a fresh file of the cleaned name; gives the file's path.
std::expected<std::string, std::string> update_begin(UpdateSlot& slot, std::string_view filename,
                                                     std::optional<std::uint64_t> total);

// Appends one piece and reports the progress (a failed emit does not fail the piece).
std::expected<void, std::string> update_chunk(webshell::AppHandle& app, UpdateSlot& slot, std::string_view data);

// How the update's installer starts, by the kind its name ends in (any letter case): `cmd` for
// .exe and .msi, the file itself for .AppImage, `xdg-open` for anything else.
InstallerCommand update_installer_command(const std::filesystem::path& file);

// Checks the file against the counts, starts the installer and schedules the shell's end.
// Gives the installer's path.
std::expected<std::string, std::string> update_install(const webshell::App& app, UpdateSlot& slot);

// Waits 0.9 s, then ends the event loop with code 0 (or the process, if the loop cannot be asked).
void exit_after_update_start(webshell::App app);

void cmd_kelvo_update_begin(webshell::InvokeMessage& m);
void cmd_kelvo_update_chunk(webshell::InvokeMessage& m);
void cmd_kelvo_update_install(webshell::InvokeMessage& m);

}  // namespace shell
