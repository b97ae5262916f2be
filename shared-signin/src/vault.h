#pragma once
// The shared record in the vault: one entry, its text stored as UTF-16 little-endian bytes.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared-signin/src/context.h"
#include "shared-signin/src/record.h"

namespace signin {

// The credential store's limit on a secret: 1,280 UTF-16 code units.
inline constexpr std::size_t kMaxSecretBytes = 2560;

// UTF-8 to UTF-16LE bytes; nothing for text that is not UTF-8.
std::optional<std::vector<unsigned char>> to_utf16le(std::string_view utf8);
// UTF-16LE bytes to UTF-8; fails on an odd length or an unpaired surrogate.
std::expected<std::string, std::string> from_utf16le(const std::vector<unsigned char>& bytes);

// An error with the store's text; no record (none stored, or not a valid record); or the record.
std::expected<std::optional<SharedRecord>, std::string> read_shared_record(const SigninContext& ctx);

// Creates or replaces the entry with the text; refuses a text longer than the store holds.
std::expected<void, std::string> store_secret(const SigninContext& ctx, std::string_view text);

// Removes the entry; a missing entry is success.
std::expected<void, std::string> delete_secret(const SigninContext& ctx);

}  // namespace signin
