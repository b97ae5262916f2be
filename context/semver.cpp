#include "context/semver.h"

#include <charconv>

namespace context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_core_number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected(std::string(what) + " is empty");
  for (char c : part)
    if (!is_digit(c)) return std::unexpected(std::string(what) + " is not a number");
  if (part.size() > 1 && part[0] == '0') return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size())
    return std::unexpected(std::string(what) + " is too large");
  return value;
}

// Dot-separated identifiers; pre-release numeric identifiers may not have leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view text, bool pre_release) {
  std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view ident = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
    bool numeric = true;
    for (char c : ident) {
      if (!is_ident_char(c)) return std::unexpected(std::string(what) + " has an invalid character");
      if (!is_digit(c)) numeric = false;
    }
    if (pre_release && numeric && ident.size() > 1 && ident[0] == '0')
      return std::unexpected(std::string(what) + " has a numeric identifier with a leading zero");
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {};
}

}  // namespace

std::expected<webshell::SemVer, std::string> parse_semver(std::string_view text) {
  std::string_view rest = text;
  std::string_view build, pre;
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (auto r = check_identifiers(build, false); !r) return std::unexpected(r.error());
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (auto r = check_identifiers(pre, true); !r) return std::unexpected(r.error());
  }
  auto first = rest.find('.');
  if (first == std::string_view::npos) return std::unexpected("version needs major.minor.patch");
  auto second = rest.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected("version needs major.minor.patch");
  if (rest.find('.', second + 1) != std::string_view::npos)
    return std::unexpected("version has more than three numbers");

  webshell::SemVer v;
  auto major = parse_core_number(rest.substr(0, first), "major version");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_core_number(rest.substr(first + 1, second - first - 1), "minor version");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_core_number(rest.substr(second + 1), "patch version");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  v.pre = std::string(pre);
  v.build = std::string(build);
  return v;
}

}  // namespace context
