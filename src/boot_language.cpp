#include "src/boot_language.h"

#include <cstdint>

#include "platform/process.h"

namespace shell {

std::vector<std::string> publisher_names(const std::optional<std::string>& publisher, std::string_view identifier) {
  std::vector<std::string> names;
  if (publisher) names.push_back(*publisher);
  auto first = identifier.find('.');
  if (first != std::string_view::npos) {
    auto rest = identifier.substr(first + 1);
    names.emplace_back(rest.substr(0, rest.find('.')));
  }
  return names;
}

namespace {
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::uint32_t> parse_unsigned(std::string_view word) {
  if (word.starts_with('+')) word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}
}  // namespace

RegAnswer read_reg_answer(std::string_view output, std::string& language) {
  size_t end = output.size();
  while (end > 0 && is_space(static_cast<unsigned char>(output[end - 1]))) --end;
  size_t start = end;
  while (start > 0 && !is_space(static_cast<unsigned char>(output[start - 1]))) --start;
  if (start == end) return RegAnswer::next;
  auto number = parse_unsigned(output.substr(start, end - start));
  if (!number) return RegAnswer::next;
  switch (*number & 0x3ff) {
    case 0x29: language = "fa"; return RegAnswer::found;
    case 0x09: language = "en"; return RegAnswer::found;
    case 0x01: language = "ar"; return RegAnswer::found;
    default: return RegAnswer::stop;
  }
}

std::string boot_language(const std::optional<std::string>& publisher, std::string_view identifier,
                          std::string_view product_name) {
  for (const auto& name : publisher_names(publisher, identifier)) {
    std::string key = "HKCU\\Software\\" + name + "\\" + std::string(product_name);
    platform::ProcessOptions options{platform::kCreateNoWindow, platform::Stdio::capture, platform::Stdio::capture};
    auto run = platform::run_and_wait("reg", {"query", key, "/v", "Installer Language"}, options);
    if (!run) continue;
    std::string language;
    // Invalid UTF-8 never forms digits, so the output is read as bytes.
    switch (read_reg_answer(run->out, language)) {
      case RegAnswer::found: return language;
      case RegAnswer::stop: return "";
      case RegAnswer::next: break;
    }
  }
  return "";
}

}  // namespace shell
