#pragma once
// The maker's installed programs (from the uninstall registry, through PowerShell) and their launch.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "webshell/json.h"

namespace shell::dolvik {

// The PowerShell script that prints the maker's uninstall records as one compact JSON array.
extern const std::string_view kScanScript;

// Gives a record without an install folder the folder of its display icon's executable.
void fix_install_location(webshell::Json& record);

// Reads PowerShell's output: an array of records, a lone record, or anything else (empty array).
webshell::Json parse_installed_programs(std::string_view output);

// Runs the scan and waits for it; every failure gives an empty array.
webshell::Json scan_installed_programs();

// The first executable of `folder`, by name, that is no uninstaller; "no program in this folder",
// or the operating system's error text when the folder cannot be listed.
std::expected<std::filesystem::path, std::string> find_program_in_folder(const std::filesystem::path& folder);

// Hands a program of the maker (a file, or a folder holding one) to `explorer.exe`. The maker's name
// is looked for in the path as given and as resolved (links followed, "." and ".." folded, either
// slash a separator), and the resolved file is what starts; a path that does not resolve, a network
// or device path and a device name are "not installed"; a NUL byte is refused.
std::expected<void, std::string> launch(std::string_view path);

}  // namespace shell::dolvik
