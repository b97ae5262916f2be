#pragma once
// URL standard parser and serializer (the parts this shell needs).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace url {

struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded as serialized
  std::string password;
  std::optional<std::string> host;  // serialized host: domain (lower case, IDNA ASCII), IPv4 dotted, "[v6]"; "" for an empty host
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
  std::string path;                   // serialized path ("/a/b"; an opaque path as is)
  bool opaque_path = false;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool special() const;
  std::string href() const;      // full serialization
  std::string origin() const;    // ASCII serialization of the origin; "null" when opaque
  std::string hostname() const;  // host or ""
  std::string search() const;    // "?query" or "" (empty query gives "")
  std::string hash() const;      // "#fragment" or ""
};

// Parses `input` (optionally against `base`). Fails with a short reason.
std::expected<Url, std::string> parse(std::string_view input, const Url* base = nullptr);

// Parses a host as it stands between "//" (and credentials) and the port, giving its
// serialization: IDNA ASCII domain, dotted IPv4, "[v6]", or for non-special schemes an
// opaque host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

}  // namespace url
