#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace shell {

// Cleans the page's installer file name: the last piece after '/' or '\', only ASCII letters,
// digits, '-', '.' and '_', no dots at either end, 1 to 128 bytes, ending (in any letter case)
// in .exe, .msi, .appimage or .deb, and not a Windows device name before its first dot (CON,
// PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, any letter case). Fails with "bad installer name" or
// "unsupported installer kind".
std::expected<std::string, std::string> sanitize_installer_name(std::string_view filename);

}  // namespace shell
