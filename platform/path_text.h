#pragma once
// Paths that come from outside (a page, the registry): resolving one on the file system, and
// reading one the way Windows would before any name in it is trusted.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// What a path holding a NUL byte is refused with: the system would only see the text before it.
inline constexpr std::string_view kNulInPath = "path holds a NUL byte";

// The path as the file system finds it: absolute, every link followed and every "." and ".."
// folded. A path that does not resolve (missing, a dangling link, unreadable) gives the operating
// system's text; one holding a NUL gives kNulInPath without touching the file system.
std::expected<std::filesystem::path, std::string> real_path(std::string_view path);

// Whether the text starts like a network or device path on Windows: two separators of either
// kind ("\\host\share", "//host", "\\?\", "\\.\") or the "\??\" prefix. Such a path reaches out
// to another machine or below the file system.
bool is_network_or_device_path(std::string_view path);

// Whether a path component names a Windows device: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0-COM9 or LPT0-LPT9 (also with a superscript 1-3), in any letter case, before the first dot
// and with trailing spaces ignored. "nul.txt" still opens the device there.
bool is_windows_device_name(std::string_view component);

// The path with both kinds of slash taken as separators and "." and ".." folded, as Windows folds
// a path before opening it (".." at a root stays at the root). A leading drive or root is kept;
// separators come out as '/'.
std::string fold_windows_path(std::string_view path);

// Whether any component of the path, both slashes taken as separators, passes the test.
bool any_component(std::string_view path, bool (*test)(std::string_view));

}  // namespace platform
