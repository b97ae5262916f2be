#pragma once
// Small operating-system services.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The temporary folder as every account shares it: TMPDIR when it is an absolute path, else
// /tmp. The sign-in directory's base, as the maker's other programs compute it too.
std::filesystem::path temp_dir();

// This user's own temporary folder, for the downloads: TMPDIR when it is an absolute path, else
// the user's cache folder (XDG_CACHE_HOME when absolute, else .cache in the home folder), which
// no other account can make, take or block and which lies on a disk with room for installers.
std::filesystem::path user_temp_dir();

// Milliseconds since the Unix epoch from the finest system clock, cut toward zero; 0 before the epoch.
std::int64_t system_time_ms();

std::uint32_t process_id();

// Full path of the running program, or the operating system's error text.
std::expected<std::filesystem::path, std::string> current_exe();

// The user's interface language as a Windows language identifier (primary language in the
// low 10 bits): from LANGUAGE, LC_ALL, LC_MESSAGES, LANG in that order; "fa_IR" gives 0x0429.
// Unknown or "C"/"POSIX" gives English (0x0409).
std::uint16_t user_default_ui_language();

// Sets the application identifier: on Linux the program name and window class.
void set_app_user_model_id(std::string_view id);

// The identifier last set by set_app_user_model_id (empty before), for the window class.
std::string app_user_model_id();

// The operating system's text for an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace platform
