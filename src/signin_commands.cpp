#include "src/signin_commands.h"

#include <expected>
#include <string>

#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/log.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/sign_out.h"
#include "shared-signin/src/signin_dir.h"
#include "shared-signin/src/signin_start.h"
#include "shared-signin/src/signout_marker.h"
#include "shared-signin/src/utf8_text.h"
#include "shared-signin/src/vault.h"
#include "src/args.h"
#include "src/own_page.h"
#include "src/start_address.h"

namespace shell {
namespace {

using webshell::InvokeMessage;
using Word = std::string;

bool own_page(InvokeMessage& m) { return m.window && is_own_page(*m.window); }

// Runs `step` on the blocking pool and gives its outcome to `then` there, so no worker waits for
// the lock or the platform; a step dropped unrun (the pool going down) gives "worker".
template <class T, class F, class Then>
void run_blocking(InvokeMessage& m, F step, Then then) {
  // Only one of the two ever runs, so each may have its own copy of `then`.
  m.app->runtime().hand_off([step = std::move(step), then]() mutable { then(std::expected<T, Word>(step())); },
                            [then]() mutable { then(std::expected<T, Word>(std::unexpected("worker"))); });
}

// Turns a client session into the stored record; the lock is held by the caller.
std::expected<void, Word> store_session(const signin::SigninContext& ctx, const signin::ClientSession& session) {
  auto record = signin::SharedRecord::create(session.user_id, session.refresh_token);
  if (!record) return std::unexpected("no-vault");
  if (!signin::store_secret(ctx, record->to_json())) return std::unexpected("no-vault");
  return {};
}

Word api_word(signin::ApiError e) { return Word(signin::api_error_word(e)); }

std::expected<void, Word> mint_step(const signin::SigninContext& ctx, const std::string& access) {
  if (signin::trim_space(access).empty()) return std::unexpected("bad-token");
  auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return std::unexpected("busy");
  // The token goes out as the page gave it; only the emptiness test trims.
  auto ticket = signin::request_ticket(ctx, access);
  if (!ticket) return std::unexpected(api_word(ticket.error()));
  auto session = signin::exchange_ticket(ctx, *ticket);
  if (!session) return std::unexpected(api_word(session.error()));
  return store_session(ctx, *session);
}

std::expected<void, Word> adopt_step(const signin::SigninContext& ctx, const std::string& ticket) {
  if (signin::trim_space(ticket).empty()) return std::unexpected("bad-ticket");
  auto lock = signin::acquire_device_lock(ctx.dir, ctx.lock_wait);
  if (!lock) return std::unexpected("busy");
  auto session = signin::exchange_ticket(ctx, ticket);
  if (!session) return std::unexpected(api_word(session.error()));
  return store_session(ctx, *session);
}

std::expected<bool, Word> forget_step(const signin::SigninContext& ctx) {
  auto removed = signin::shared_sign_out(ctx);
  if (!removed) {
    Word word = signin::sign_out_word(removed.error());
    signin::log("forget: " + word);
    return std::unexpected(word);
  }
  signin::log(*removed ? "forget: record removed" : "forget: no record");
  return *removed;
}

// Shared by both forgets; with sharing off nothing is touched and nothing logged.
template <class Then>
void forget_routine(InvokeMessage& m, const SigninContextMaker& make, Then then) {
  if (!signin::shared_signin_mode()) return then(std::expected<bool, Word>(false));
  auto dir = signin::signin_dir();
  run_blocking<bool>(m, [dir = std::move(dir), make]() mutable { return forget_step(make(std::move(dir))); },
                     std::move(then));
}

// Mint and share: own page, sharing switch, then the step under `area`'s log lines.
template <class Step>
void record_command(InvokeMessage& m, const char* command, const char* key, const char* area, Step step,
                    const SigninContextMaker& make) {
  auto arg = args::required_string(m.body, command, key);
  if (!arg) return m.resolver->reject(arg.error());
  if (!own_page(m)) return m.resolver->reject("no");
  if (!signin::shared_signin_mode()) return m.resolver->resolve(false);
  auto dir = signin::signin_dir();
  run_blocking<void>(
      m,
      [dir = std::move(dir), value = std::move(*arg), make, step]() mutable { return step(make(std::move(dir)), value); },
      [resolver = m.resolver, area = std::string(area)](std::expected<void, Word> done) {
        if (!done) {
          if (done.error() != "worker") signin::log(area + ": " + done.error());
          return resolver->reject(done.error());
        }
        signin::log(area + ": shared record written");
        resolver->resolve(true);
      });
}

signin::SigninContext system_context(std::filesystem::path dir) { return signin::signin_context(std::move(dir)); }

}  // namespace

void signin_mint(InvokeMessage& m, const SigninContextMaker& make) {
  record_command(m, "kelvo_signin_mint", "access", "mint", &mint_step, make);
}

void signin_share(InvokeMessage& m, const SigninContextMaker& make) {
  record_command(m, "kelvo_signin_share", "ticket", "adopt", &adopt_step, make);
}

void signin_state(InvokeMessage& m, const SigninContextMaker& make) {
  if (!own_page(m)) return m.resolver->reject("no");
  if (!signin::shared_signin_mode()) return m.resolver->resolve(webshell::Json{{"signed_in", false}});
  // A plain reader: no lock, no request; a vault that cannot be read counts as signed out. The
  // vault is a bus call that a locked keyring can hold up, so it waits on the blocking pool.
  run_blocking<bool>(
      m,
      [dir = signin::signin_dir(), make]() mutable -> std::expected<bool, Word> {
        auto record = signin::read_shared_record(make(std::move(dir)));
        return record && record->has_value();
      },
      [resolver = m.resolver](std::expected<bool, Word> signed_in) {
        if (!signed_in) return resolver->reject(signed_in.error());
        resolver->resolve(webshell::Json{{"signed_in", *signed_in}});
      });
}

void signin_forget(InvokeMessage& m, const SigninContextMaker& make) {
  forget_routine(m, make, [resolver = m.resolver](std::expected<bool, Word> removed) {
    if (!removed) return resolver->reject(removed.error());
    resolver->resolve(*removed);
  });
}

void signin_forget_here(InvokeMessage& m, const SigninContextMaker& make) {
  if (!own_page(m)) return m.resolver->reject("no");
  forget_routine(m, make, [resolver = m.resolver, window = m.window](std::expected<bool, Word> removed) {
    if (!removed) return resolver->reject(removed.error());
    // Taken note of before the web view is wiped, so the watch does not take our own sign-out
    // for one made elsewhere.
    signin::last_seen_signout().exchange(signin::read_signed_out_at(signin::signin_dir()));
    signin::log("forget: this app clears its cookies now");
    (void)window->clear_all_browsing_data();
    (void)window->navigate(builtin_start_address());
    resolver->resolve(*removed);
  });
}

void cmd_kelvo_signin_mint(InvokeMessage& m) { signin_mint(m, system_context); }
void cmd_kelvo_signin_share(InvokeMessage& m) { signin_share(m, system_context); }
void cmd_kelvo_signin_state(InvokeMessage& m) { signin_state(m, system_context); }
void cmd_kelvo_signin_forget(InvokeMessage& m) { signin_forget(m, system_context); }
void cmd_kelvo_signin_forget_here(InvokeMessage& m) { signin_forget_here(m, system_context); }

}  // namespace shell
