#pragma once
// `signed-out-at`: when the shared sign-in was last ended, so that running programs notice.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace signin {

// The marker's value; 0 when missing or unreadable.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Strict signed 64-bit decimal: optional sign, one or more digits, nothing else.
std::optional<std::int64_t> parse_i64(std::string_view s);

// Writes a marker greater than both the clock and the previous marker; failures are ignored.
void write_signed_out_at(const std::filesystem::path& dir);

}  // namespace signin
