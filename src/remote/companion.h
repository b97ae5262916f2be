#pragma once
// The remote-desktop companion program, driven through its command line.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/json.h"

namespace shell::remote {

// Only the remote-desktop build of the family drives the companion: its built-in start
// address holds "/app/remote-desktop".
bool is_remote_desktop_app(std::string_view start_address);

// Where the companion may live: beside our own program, under the program-files folders.
struct Places {
  std::optional<std::filesystem::path> exe_dir;  // folder of our own program, when known
  std::optional<std::string> program_files;      // ProgramFiles
  std::optional<std::string> program_w6432;      // ProgramW6432
};
Places places_of_this_process();

// The first existing file among the candidates, in their order.
std::optional<std::filesystem::path> find_remote_desktop_exe(const Places& places);

// PowerShell's single-quoted string: every quote it knows (the apostrophe and U+2018 to U+201B) doubled.
std::string powershell_quoted(std::string_view text);

// A literal path for a PowerShell parameter that takes wildcards: `[`, `]`, `*`, `?` and the
// backtick itself escaped with a backtick.
std::string powershell_literal_path(std::string_view path);

// One argument as Windows programs split a command line back into arguments.
std::string windows_quoted(std::string_view arg);

// At least 8 characters, at most 128 bytes, no quote characters.
bool valid_password(std::string_view password);

// The information object from the companion's --kelvo-info output.
webshell::Json parse_info(std::string_view output);

// The PowerShell scripts for the elevated runs.
std::string start_service_script(const std::filesystem::path& exe);
std::string set_password_script(const std::filesystem::path& exe, std::string_view password);

// The four commands' work; each refuses first outside the remote-desktop build.
std::expected<webshell::Json, std::string> info(std::string_view start_address, const Places& places);
std::expected<void, std::string> start_service(std::string_view start_address, const Places& places);
std::expected<void, std::string> set_password(std::string_view start_address, const Places& places,
                                              std::string_view password);
std::expected<void, std::string> new_password(std::string_view start_address, const Places& places);

}  // namespace shell::remote
