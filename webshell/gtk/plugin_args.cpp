/*
 * Reads the named arguments of a page's command from its JSON body and hands them back as typed
 * C++ values or as an error text for the caller. Every reader starts from the same lookup, and
 * those for required arguments add a presence check and a type check on top of it. A value is
 * converted only after its type has been checked, so a wrong type comes back as an error text and
 * not as an exception from the JSON library.
 */
#include "webshell/gtk/plugin_args.h"

namespace webshell::gtk::args {

std::string error(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

namespace {

std::string missing(std::string_view command, std::string_view key) {
  return error(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// A string given as "handler" to register_listener ends as: invalid args `handler` for command
// `register_listener`: invalid type string, expected an integer.
std::string wrong_type(std::string_view command, std::string_view key, const Json& v, std::string_view expected) {
  return error(command, key, std::string("invalid type ") + v.type_name() + ", expected " + std::string(expected));
}

// On success the pointer is never null, which is why the readers below dereference it without a
// further test. The check runs last, so it sees only a value that is present and not null.
template <class Check>
std::expected<const Json*, std::string> required(const InvokeMessage& m, std::string_view command,
                                                 std::string_view key, std::string_view expected, Check check) {
  auto v = lookup(m, command, key);
  if (!v) return v;
  if (!*v) return std::unexpected(missing(command, key));
  if (!check(**v)) return std::unexpected(wrong_type(command, key, **v, expected));
  return v;
}

}  // namespace

// Three outcomes: an error for a raw body, a null pointer for an absent argument, else a pointer
// into the message's own JSON. That pointer is good only while the message lives and its body is
// unchanged.
std::expected<const Json*, std::string> lookup(const InvokeMessage& m, std::string_view command,
                                               std::string_view key) {
  if (m.body.raw) return std::unexpected(error(command, key, "the body is a raw payload, not named arguments"));
  auto it = m.body.json.find(key);
  // An explicit JSON null counts as absent, so a required argument is reported as missing rather
  // than of the wrong type.
  if (it == m.body.json.end() || it->is_null()) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> required_string(const InvokeMessage& m, std::string_view command,
                                                        std::string_view key) {
  auto v = required(m, command, key, "a string", [](const Json& j) { return j.is_string(); });
  if (!v) return std::unexpected(v.error());
  return (*v)->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> optional_string(const InvokeMessage& m,
                                                                       std::string_view command, std::string_view key) {
  // Goes to the lookup directly, since absence is a valid result here; a present value of another
  // type is still an error.
  auto v = lookup(m, command, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::nullopt;
  if (!(*v)->is_string()) return std::unexpected(wrong_type(command, key, **v, "a string"));
  return (*v)->get<std::string>();
}

std::expected<double, std::string> required_number(const InvokeMessage& m, std::string_view command,
                                                   std::string_view key) {
  auto v = required(m, command, key, "a number", [](const Json& j) { return j.is_number(); });
  if (!v) return std::unexpected(v.error());
  return (*v)->get<double>();
}

std::expected<std::int64_t, std::string> required_integer(const InvokeMessage& m, std::string_view command,
                                                          std::string_view key) {
  // The stored type counts, not the value: 3 passes, but 3.0 is held as a floating-point number
  // and is refused.
  auto v = required(m, command, key, "an integer", [](const Json& j) { return j.is_number_integer(); });
  if (!v) return std::unexpected(v.error());
  return (*v)->get<std::int64_t>();
}

std::expected<std::uint64_t, std::string> required_unsigned(const InvokeMessage& m, std::string_view command,
                                                            std::string_view key) {
  auto v = required(m, command, key, "an unsigned integer", [](const Json& j) {
    // A non-negative integer may be held as signed when it was set from C++ code, so the sign is
    // tested too; -1 is refused.
    return j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
  });
  if (!v) return std::unexpected(v.error());
  return (*v)->get<std::uint64_t>();
}

std::expected<std::vector<std::uint8_t>, std::string> required_bytes(const InvokeMessage& m, std::string_view command,
                                                                     std::string_view key) {
  auto v = required(m, command, key, "an array of bytes", [](const Json& j) { return j.is_array(); });
  if (!v) return std::unexpected(v.error());
  std::vector<std::uint8_t> out;
  out.reserve((*v)->size());
  for (const Json& b : **v) {
    // The range is checked before the narrowing cast, which would turn 256 into 0. An empty array
    // passes and gives an empty vector.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      return std::unexpected(error(command, key, "expected an array of bytes (integers 0 to 255)"));
    out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> required_strings(const InvokeMessage& m,
                                                                      std::string_view command, std::string_view key) {
  auto v = required(m, command, key, "an array of strings", [](const Json& j) { return j.is_array(); });
  if (!v) return std::unexpected(v.error());
  std::vector<std::string> out;
  for (const Json& s : **v) {
    // One element of another type fails the whole argument; no partial list is returned.
    if (!s.is_string()) return std::unexpected(error(command, key, "expected an array of strings"));
    out.push_back(s.get<std::string>());
  }
  return out;
}

}  // namespace webshell::gtk::args
