#include "shared-signin/src/sign_out.h"

#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/signout_marker.h"
#include "shared-signin/src/vault.h"

namespace signin {

std::string sign_out_word(const SignOutFailure& f) {
  switch (f.kind) {
    case SignOutFailure::Kind::busy: return "busy";
    case SignOutFailure::Kind::refused: return "refused";
    case SignOutFailure::Kind::no_vault: return "no-vault";
    case SignOutFailure::Kind::other: return f.message;
  }
  return f.message;
}

std::expected<bool, SignOutFailure> shared_sign_out(const SigninContext& ctx) {
  auto lock = acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return std::unexpected(SignOutFailure{SignOutFailure::Kind::busy, {}});

  auto record = read_shared_record(ctx);
  if (!record) return std::unexpected(SignOutFailure{SignOutFailure::Kind::no_vault, {}});

  const bool had_record = record->has_value();
  if (had_record) {
    // Best effort: the local sign-out goes on whatever the platform says.
    nlohmann::ordered_json body = {{"refreshToken", (*record)->refresh_token}, {"everywhere", true}};
    (void)ctx.http.post_json("/api/auth/logout", body);
  }

  if (auto removed = delete_secret(ctx); !removed)
    return std::unexpected(SignOutFailure{SignOutFailure::Kind::no_vault, {}});

  write_signed_out_at(lock->dir());
  return had_record;  // the lock goes with `lock`
}

}  // namespace signin
