#pragma once
// Where the maker's programs keep `device.lock` and `signed-out-at`, and the clock of the sign-in.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/private_dir.h"

namespace signin {

// KELVO_SIGNIN_DIR, else XDG_RUNTIME_DIR or the temp folder joined with "kelvo-signin-<hash of HOME>".
// Worked out only; nothing is created.
std::filesystem::path signin_dir();

// Opens the sign-in directory as this user's private folder (platform::open_steady_private_dir):
// with `create`, missing parents are made on the way, each with mode 0700; one of this user's
// that others may write is made private again. A relative path is taken from the working folder.
// An error names the path and why it was refused (another owner, a folder on the way that others
// can write, a link).
std::expected<platform::PrivateDir, std::string> open_signin_dir(const std::filesystem::path& dir, bool create);

// 32-bit FNV-1a (low half of the 64-bit constants) as used for the directory name.
std::uint32_t home_hash(std::string_view home);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t now_ms();

}  // namespace signin
