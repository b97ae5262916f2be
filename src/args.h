#pragma once
// Decoding a command's named arguments from the page's JSON object.
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/invoke.h"

namespace shell::args {

enum class Kind { string, number, unsigned_integer };

// The error names the command and the key, as pages see it.
std::string error(std::string_view command, std::string_view key, std::string_view why);

// Gives the JSON value, absent (nullopt) for a missing or null key, or the decoding error.
std::expected<std::optional<webshell::Json>, std::string> lookup(const webshell::InvokeBody& body,
                                                                 std::string_view command, std::string_view key,
                                                                 Kind kind);

std::expected<std::string, std::string> required_string(const webshell::InvokeBody& body, std::string_view command,
                                                        std::string_view key);
std::expected<std::optional<std::string>, std::string> optional_string(const webshell::InvokeBody& body,
                                                                       std::string_view command, std::string_view key);
std::expected<std::optional<double>, std::string> optional_number(const webshell::InvokeBody& body,
                                                                  std::string_view command, std::string_view key);
std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(const webshell::InvokeBody& body,
                                                                           std::string_view command,
                                                                           std::string_view key);

// Rejects the call with the error of a failed step; gives whether it did.
template <class T>
bool settle_error(webshell::InvokeMessage& m, const std::expected<T, std::string>& r) {
  if (r) return false;
  m.resolver->reject(r.error());
  return true;
}

// Resolves the call with null, or rejects it with the error.
inline void answer(webshell::InvokeMessage& m, const std::expected<void, std::string>& r) {
  if (r) m.resolver->resolve(nullptr);
  else m.resolver->reject(r.error());
}

}  // namespace shell::args
