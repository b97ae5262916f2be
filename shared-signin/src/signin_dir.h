#pragma once
// Where the maker's programs keep `device.lock` and `signed-out-at`, and the clock of the sign-in.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace signin {

// KELVO_SIGNIN_DIR, else XDG_RUNTIME_DIR or the temp folder joined with "kelvo-signin-<hash of HOME>".
// Worked out only; nothing is created.
std::filesystem::path signin_dir();

// 32-bit FNV-1a (low half of the 64-bit constants) as used for the directory name.
std::uint32_t home_hash(std::string_view home);

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t now_ms();

// The text with Unicode white space removed at both ends (the text is taken as UTF-8).
std::string_view trim_space(std::string_view s);

// Whether the bytes are well-formed UTF-8.
bool is_utf8(std::string_view s);

}  // namespace signin
