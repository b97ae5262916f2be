#include "platform/path_text.h"

#include <stdlib.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/private_dir.h"
#include "platform/system.h"

namespace platform {
namespace {

bool is_slash(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && is_slash(path[i])) ++i;
    std::size_t start = i;
    while (i < path.size() && !is_slash(path[i])) ++i;
    if (i > start) parts.push_back(path.substr(start, i - start));
  }
  return parts;
}

}  // namespace

std::expected<std::filesystem::path, std::string> real_path(std::string_view path) {
  if (has_nul(path)) return std::unexpected(std::string(kNulInPath));
  std::string own(path);
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(own.c_str(), nullptr), &::free);
  if (!resolved) return std::unexpected(os_error_text(errno));
  return std::filesystem::path(resolved.get());
}

bool is_network_or_device_path(std::string_view path) {
  if (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1])) return true;
  return path.size() >= 4 && is_slash(path[0]) && path[1] == '?' && path[2] == '?' && is_slash(path[3]);
}

bool is_windows_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"})
    if (equals_ascii_nocase(stem, device)) return true;
  for (std::string_view port : {"com", "lpt"}) {
    if (!equals_ascii_nocase(stem.substr(0, 3), port)) continue;
    std::string_view number = stem.substr(3);
    if (number.size() == 1 && number[0] >= '0' && number[0] <= '9') return true;
    // Windows counts the superscript digits one to three as port numbers too.
    if (number == "\u00B9" || number == "\u00B2" || number == "\u00B3") return true;
  }
  return false;
}

std::string fold_windows_path(std::string_view path) {
  std::string head;
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':' && ((rest[0] | 0x20) >= 'a' && (rest[0] | 0x20) <= 'z')) {
    head = std::string(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  const bool rooted = !rest.empty() && is_slash(rest.front());
  if (rooted) head += '/';
  std::vector<std::string_view> kept;
  for (std::string_view part : components(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..") kept.pop_back();
      else if (!rooted) kept.push_back(part);  // a relative path may climb above its start
      continue;
    }
    kept.push_back(part);
  }
  std::string out = head;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out;
}

bool any_component(std::string_view path, bool (*test)(std::string_view)) {
  for (std::string_view part : components(path))
    if (test(part)) return true;
  return false;
}

}  // namespace platform
