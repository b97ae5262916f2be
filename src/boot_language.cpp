#include "src/boot_language.h"

#include <cstdint>

#include "platform/process.h"
#include "shared-signin/src/utf8_text.h"
#include "url/utf8.h"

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
// The last run of code points that are not Unicode white space; a malformed byte stands for
// U+FFFD and so belongs to a word.
std::string_view last_word(std::string_view text) {
  std::size_t start = 0, end = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t at = i;
    utf8::Scalar cp = utf8::next(text, i);
    i += cp.size;
    if (cp.valid && signin::is_white_space(static_cast<long>(cp.value))) {
      in_word = false;
      continue;
    }
    if (!in_word) start = at;
    in_word = true;
    end = i;
  }
  return text.substr(start, end - start);
}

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
  std::string_view word = last_word(output);
  if (word.empty()) return RegAnswer::next;
  auto number = parse_unsigned(word);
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
    switch (read_reg_answer(run->out, language)) {
      case RegAnswer::found: return language;
      case RegAnswer::stop: return "";
      case RegAnswer::next: break;
    }
  }
  return "";
}

}  // namespace shell
