#pragma once
// POSIX path handling for the path commands: the rules of a POSIX path module, on text only
// (nothing here touches the file system), and the base folders after the XDG conventions.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/json.h"

namespace webshell::paths {

std::string normalize(std::string_view path);
// Empty parts are skipped; no parts give ".".
std::string join(const std::vector<std::string>& parts);
// Right to left until a part is absolute, then `cwd` in front; the result has no trailing slash.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

using Env = std::function<const char*(const char*)>;

// A base folder by number or name ("home", "config", "appData", ...); app folders take
// `identifier` below the user's folder. `env` reads the environment (getenv by default).
std::expected<std::string, std::string> base_directory(const Json& which, std::string_view identifier,
                                                       const Env& env = {});

}  // namespace webshell::paths
