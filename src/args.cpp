#include "src/args.h"

namespace shell::args {

using webshell::Json;

std::string error(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

namespace {
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::string: return "a string";
    case Kind::number: return "a number";
    case Kind::unsigned_integer: return "an unsigned integer";
  }
  return "";
}

bool fits(const Json& v, Kind kind) {
  switch (kind) {
    case Kind::string: return v.is_string();
    case Kind::number: return v.is_number();
    case Kind::unsigned_integer: return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
  }
  return false;
}
}  // namespace

std::expected<std::optional<Json>, std::string> lookup(const webshell::InvokeBody& body, std::string_view command,
                                                       std::string_view key, Kind kind) {
  if (body.raw) return std::unexpected(error(command, key, "the body is a raw payload, not named arguments"));
  auto it = body.json.find(key);
  if (it == body.json.end() || it->is_null()) return std::nullopt;
  if (!fits(*it, kind))
    return std::unexpected(error(command, key, std::string("invalid type ") + it->type_name() + ", expected " + kind_name(kind)));
  return *it;
}

std::expected<std::string, std::string> required_string(const webshell::InvokeBody& body, std::string_view command,
                                                        std::string_view key) {
  auto v = lookup(body, command, key, Kind::string);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(error(command, key, "command " + std::string(command) + " missing required key " + std::string(key)));
  return (*v)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const webshell::InvokeBody& body,
                                                                       std::string_view command, std::string_view key) {
  auto v = lookup(body, command, key, Kind::string);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::nullopt;
  return (*v)->get<std::string>();
}

std::expected<std::optional<double>, std::string> optional_number(const webshell::InvokeBody& body,
                                                                  std::string_view command, std::string_view key) {
  auto v = lookup(body, command, key, Kind::number);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::nullopt;
  return (*v)->get<double>();
}

std::expected<std::optional<std::uint64_t>, std::string> optional_unsigned(const webshell::InvokeBody& body,
                                                                           std::string_view command,
                                                                           std::string_view key) {
  auto v = lookup(body, command, key, Kind::unsigned_integer);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::nullopt;
  return (*v)->get<std::uint64_t>();
}

}  // namespace shell::args
