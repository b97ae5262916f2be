#include "src/command_table.h"

#include <array>
#include <functional>

#include "src/args.h"
#include "src/speech.h"
#include "src/dolvik/dolvik_commands.h"
#include "src/remote/remote_commands.h"
#include "src/gate_commands.h"
#include "src/update_commands.h"
#include "src/window_commands.h"
#include "src/signin_commands.h"

namespace shell {

namespace {

using args::settle_error;
using webshell::InvokeMessage;
using webshell::Json;
using Handler = void (*)(InvokeMessage&);

void cmd_tts_stop(InvokeMessage& m) {
  tts_stop();
  m.resolver->resolve(nullptr);
}

void cmd_tts_speak(InvokeMessage& m) {
  auto text = args::required_string(m.body, "tts_speak", "text");
  if (settle_error(m, text)) return;
  auto lang = args::optional_string(m.body, "tts_speak", "lang");
  if (settle_error(m, lang)) return;
  auto rate = args::optional_number(m.body, "tts_speak", "rate");
  if (settle_error(m, rate)) return;
  auto r = tts_speak(*text, *lang, *rate);
  if (r) m.resolver->resolve(nullptr);
  else m.resolver->reject(r.error());
}

void cmd_tts_available(InvokeMessage& m) { m.resolver->resolve(tts_available()); }

struct Entry {
  CommandInfo info;
  Handler handler;  // nullptr: not served by this build
};

// In table order; within one length the first equal name wins.
constexpr Runs M = Runs::main_thread;
constexpr Runs T = Runs::task;
const std::array<Entry, 27> kTable = {{
    {{"tts_stop", M}, cmd_tts_stop},
    {{"tts_speak", M}, cmd_tts_speak},
    {{"tts_available", M}, cmd_tts_available},
    {{"kelvo_gate_open", M}, cmd_kelvo_gate_open},
    {{"kelvo_gate_show", M}, cmd_kelvo_gate_show},
    {{"kelvo_app_ready", M}, cmd_kelvo_app_ready},
    {{"kelvo_update_begin", M}, cmd_kelvo_update_begin},
    {{"kelvo_update_chunk", M}, cmd_kelvo_update_chunk},
    {{"kelvo_update_install", M}, cmd_kelvo_update_install},
    {{"kelvo_window_ctl", T}, cmd_kelvo_window_ctl},
    {{"kelvo_open_window", T}, cmd_kelvo_open_window},
    {{"kelvo_open_app_window", M}, cmd_kelvo_open_app_window},
    {{"kelvo_signin_mint", T}, cmd_kelvo_signin_mint},
    {{"kelvo_signin_share", T}, cmd_kelvo_signin_share},
    {{"kelvo_signin_state", M}, cmd_kelvo_signin_state},
    {{"kelvo_signin_forget", T}, cmd_kelvo_signin_forget},
    {{"kelvo_signin_forget_here", T}, cmd_kelvo_signin_forget_here},
    {{"kelvo_dolvik_begin", M}, cmd_kelvo_dolvik_begin},
    {{"kelvo_dolvik_chunk", M}, cmd_kelvo_dolvik_chunk},
    {{"kelvo_dolvik_cancel", M}, cmd_kelvo_dolvik_cancel},
    {{"kelvo_dolvik_install", T}, cmd_kelvo_dolvik_install},
    {{"kelvo_dolvik_installed", T}, cmd_kelvo_dolvik_installed},
    {{"kelvo_dolvik_launch", M}, cmd_kelvo_dolvik_launch},
    {{"kelvo_rd_info", T}, cmd_kelvo_rd_info},
    {{"kelvo_rd_start", T}, cmd_kelvo_rd_start},
    {{"kelvo_rd_new_password", T}, cmd_kelvo_rd_new_password},
    {{"kelvo_rd_set_password", T}, cmd_kelvo_rd_set_password},
}};

bool possible_length(size_t n) { return n == 8 || n == 9 || (n >= 13 && n <= 22) || n == 24; }

const Entry* find_entry(std::string_view name) {
  if (!possible_length(name.size())) return nullptr;
  for (const auto& e : kTable)
    if (e.info.name.size() == name.size() && e.info.name == name) return &e;
  return nullptr;
}

}  // namespace

const CommandInfo* find_command(std::string_view name) {
  const Entry* e = find_entry(name);
  return e ? &e->info : nullptr;
}

bool dispatch_command(InvokeMessage& message) {
  const Entry* e = find_entry(message.command);
  if (!e || !e->handler) return false;
  if (e->info.runs == Runs::main_thread) {
    e->handler(message);
    return true;
  }
  Handler handler = e->handler;
  message.app->runtime().spawn([message, handler]() mutable { handler(message); });
  return true;
}

}  // namespace shell
