#pragma once
// The app-store download: the page streams another program's installer into a file of ours.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/download_slot.h"

namespace shell::dolvik {

// `kelvo-dolvik` under the user's temporary folder, a folder of this user's alone.
std::filesystem::path download_folder();

// Opens a download of the cleaned `filename` in `folder`; gives the file's full path.
// An open download is replaced and its file left on disk.
std::expected<std::string, std::string> begin(DolvikSlot& slot, std::string_view filename,
                                              std::optional<std::uint64_t> total,
                                              const std::filesystem::path& folder = download_folder());

// Appends one Base64 piece; gives the bytes written so far.
std::expected<std::uint64_t, std::string> chunk(DolvikSlot& slot, std::string_view data);

// Drops the open download, if any, and deletes its file (the one its begin made).
std::expected<void, std::string> cancel(DolvikSlot& slot);

}  // namespace shell::dolvik
