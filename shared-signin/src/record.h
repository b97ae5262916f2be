#pragma once
// The sign-in record that the maker's desktop programs share through the vault.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace signin {

struct SharedRecord {
  std::uint8_t v = 1;
  std::string user_id;
  std::string refresh_token;
  std::int64_t updated_at = 0;

  // A fresh record (v 1, stamped now), or nothing when a value breaks the record's rules.
  static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

  // The compact JSON object, members in field order.
  std::string to_json() const;

  // v is 1 and both texts obey the rules of `create`.
  bool is_valid() const;
};

bool is_valid_user_id(std::string_view s);
bool is_valid_refresh_token(std::string_view s);

// Strict reader of both stored forms (object or array); checks types and ranges, not the rules.
std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace signin
