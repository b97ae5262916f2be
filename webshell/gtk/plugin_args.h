#pragma once
// Argument decoding for the layer's own commands, with the same error texts as the
// application's command decoder: "invalid args `KEY` for command `NAME`: ...".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/invoke.h"

namespace webshell::gtk::args {

std::string error(std::string_view command, std::string_view key, std::string_view why);

// The value under `key`, nullptr when it is missing or null; an error for a raw body.
std::expected<const Json*, std::string> lookup(const InvokeMessage& m, std::string_view command, std::string_view key);

std::expected<std::string, std::string> required_string(const InvokeMessage& m, std::string_view command,
                                                        std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_string(const InvokeMessage& m,
                                                                       std::string_view command, std::string_view key);
std::expected<double, std::string> required_number(const InvokeMessage& m, std::string_view command,
                                                   std::string_view key);
std::expected<std::int64_t, std::string> required_integer(const InvokeMessage& m, std::string_view command,
                                                          std::string_view key);
std::expected<std::uint64_t, std::string> required_unsigned(const InvokeMessage& m, std::string_view command,
                                                            std::string_view key);
// An array of integers 0..255.
std::expected<std::vector<std::uint8_t>, std::string> required_bytes(const InvokeMessage& m, std::string_view command,
                                                                     std::string_view key);
std::expected<std::vector<std::string>, std::string> required_strings(const InvokeMessage& m,
                                                                      std::string_view command, std::string_view key);

// Settles the call with the error and gives true when `r` failed.
template <class T>
bool failed(InvokeMessage& m, const std::expected<T, std::string>& r) {
  if (r) return false;
  m.resolver->reject(r.error());
  return true;
}

}  // namespace webshell::gtk::args
