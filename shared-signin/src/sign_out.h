#pragma once
// The shared sign-out: ends the platform's sessions of the refresh token, removes the record and
// writes a new sign-out marker, all under the device lock.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "shared-signin/src/context.h"

namespace signin {

struct SignOutFailure {
  enum class Kind { busy, refused, no_vault, other };
  Kind kind = Kind::other;
  std::string message;  // the text of `other`
};

// The word callers report: "busy", "refused", "no-vault", or the failure's own text.
std::string sign_out_word(const SignOutFailure& f);

// True when a record was there and has been removed, false when there was none.
std::expected<bool, SignOutFailure> shared_sign_out(const SigninContext& ctx);

}  // namespace signin
