#include "shared-signin/src/signin_start.h"

#include <cstdlib>
#include <expected>

#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/log.h"
#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/signout_marker.h"
#include "shared-signin/src/url_helpers.h"
#include "shared-signin/src/utf8_text.h"
#include "shared-signin/src/vault.h"
#include "url/utf8.h"

namespace signin {
namespace {

struct Refreshed {
  std::string token;
  std::string refresh_token;
};

const std::string* text_member(const nlohmann::json& obj, const char* name) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(name);
  if (it == obj.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Everything but "refused" counts as not reaching the platform: the panel then signs in itself.
std::expected<Refreshed, std::string> refresh(const SigninContext& ctx, const std::string& refresh_token) {
  nlohmann::ordered_json body = {{"refreshToken", refresh_token}};
  auto answer = ctx.http.post_json("/api/auth/refresh", body);
  if (!answer) return std::unexpected("offline");
  auto json = check_response_json(*answer);
  if (!json) return std::unexpected(json.error() == ApiError::refused ? "refused" : "offline");
  const std::string* token = text_member(*json, "token");
  const std::string* rotated = text_member(*json, "refreshToken");
  if (!token || !rotated) return std::unexpected("offline");
  return Refreshed{*token, *rotated};
}

// Steps under the device lock; gives the session address or the outcome word.
std::expected<std::string, std::string> hand_off(const SigninContext& ctx, std::string_view start_address) {
  auto lock = acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return std::unexpected("busy");

  auto record = read_shared_record(ctx);
  if (!record) return std::unexpected("no-vault");
  if (!record->has_value()) return std::unexpected("no-record");
  const SharedRecord& old = **record;

  auto fresh = refresh(ctx, old.refresh_token);
  if (!fresh) {
    // A refused token is dead for every program of the maker.
    if (fresh.error() == "refused") (void)delete_secret(ctx);
    return std::unexpected(fresh.error());
  }

  auto rotated = SharedRecord::create(old.user_id, fresh->refresh_token);
  if (!rotated) return std::unexpected("no-vault");
  if (!store_secret(ctx, rotated->to_json())) return std::unexpected("no-vault");

  auto ticket = request_ticket(ctx, fresh->token);
  if (!ticket) {
    if (ticket.error() == ApiError::refused) {
      (void)delete_secret(ctx);
      return std::unexpected("refused");
    }
    return std::unexpected("offline");
  }
  return session_url(ctx.http.base(), *ticket, sanitize_next_path(start_address));
}

}  // namespace

bool shared_signin_mode() {
  const char* value = std::getenv("KELVO_SHARED_SIGNIN");
  if (!value) return true;
  std::string_view text(value);
  if (!utf8::valid(text)) return true;
  return trim_space(text) != "0";
}

std::atomic<std::int64_t>& last_seen_signout() {
  static std::atomic<std::int64_t> mark{0};
  return mark;
}

std::string signin_start(const SigninContext& ctx, std::string_view start_address) {
  // Noted before the lock and whatever follows, so that the watch judges later markers only.
  last_seen_signout().exchange(read_signed_out_at(ctx.dir));

  auto address = hand_off(ctx, start_address);
  if (!address) {
    log("start: own sign-in (" + address.error() + ")");
    return std::string(start_address);
  }
  log("start: shared session \u2192 ticket hand-off");
  return std::move(*address);
}

std::string signin_start(std::string_view start_address) {
  if (!shared_signin_mode()) {
    log("start: off");
    return std::string(start_address);
  }
  return signin_start(signin_context(signin_dir()), start_address);
}

}  // namespace signin
