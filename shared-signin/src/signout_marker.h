#pragma once
// `signed-out-at`: when the shared sign-in was last ended, so that running programs notice.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/private_dir.h"

namespace signin {

// A marker further ahead of the clock than this was not written by a sign-out of this machine's
// clock (or the clock has since gone back a long way); it is taken as no known sign-out, so that
// it neither signs pages out nor, pinned at the largest value, hides every later sign-out.
inline constexpr std::int64_t kMarkerAheadLimitMs = 24LL * 60 * 60 * 1000;

// The marker's value; 0 when missing, unreadable, larger than a marker can be, a file of another
// account, or further ahead of the clock than the limit. The directory must be this user's own
// (open_signin_dir); a file that is not a regular file, a link included, is not read.
std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// A marker value as read, or 0 when it lies further ahead of the clock than the limit; also
// how a mark noted earlier is judged once the clock has gone back.
std::int64_t believable_marker(std::int64_t value);

// Strict signed 64-bit decimal: optional sign, one or more digits, nothing else.
std::optional<std::int64_t> parse_i64(std::string_view s);

// Writes a marker greater than both the clock and the previous marker (however far ahead that
// one is); failures are ignored. The file is replaced whole through the checked directory, never
// written through a link, and a reader finds the old value or the new one.
void write_signed_out_at(const std::filesystem::path& dir);
// The same in a sign-in directory opened already (the one a device lock holds).
void write_signed_out_at(const platform::PrivateDir& dir);

}  // namespace signin
