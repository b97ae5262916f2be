#include "src/dolvik/dolvik_commands.h"

#include "src/args.h"
#include "src/dolvik/download.h"
#include "src/dolvik/install.h"
#include "src/dolvik/installed.h"

namespace shell {

namespace {

using args::answer;
using webshell::InvokeMessage;
using webshell::Json;

// Both slots are registered at assembly; a missing one is a broken build, not a page error.
DolvikSlot& slot_of(InvokeMessage& m) { return *m.app->state<DolvikSlot>(); }

template <class T, class F>
void settle(webshell::Resolver& to, const std::expected<T, std::string>& r, F&& value) {
  if (r) to.resolve(value(*r));
  else to.reject(r.error());
}

}  // namespace

void cmd_kelvo_dolvik_begin(InvokeMessage& m) {
  DolvikSlot& slot = slot_of(m);
  auto filename = args::required_string(m.body, "kelvo_dolvik_begin", "filename");
  if (!filename) return m.resolver->reject(filename.error());
  auto total = args::optional_unsigned(m.body, "kelvo_dolvik_begin", "total");
  if (!total) return m.resolver->reject(total.error());
  settle(*m.resolver, dolvik::begin(slot, *filename, *total), [](const std::string& path) { return Json(path); });
}

void cmd_kelvo_dolvik_chunk(InvokeMessage& m) {
  DolvikSlot& slot = slot_of(m);
  auto data = args::required_string(m.body, "kelvo_dolvik_chunk", "data");
  if (!data) return m.resolver->reject(data.error());
  settle(*m.resolver, dolvik::chunk(slot, *data), [](std::uint64_t written) { return Json(written); });
}

void cmd_kelvo_dolvik_cancel(InvokeMessage& m) { answer(m, dolvik::cancel(slot_of(m))); }

void cmd_kelvo_dolvik_install(InvokeMessage& m) {
  DolvikSlot& slot = slot_of(m);
  // Decoded for its type only: the file's name alone picks the kind of installation.
  auto kind = args::optional_string(m.body, "kelvo_dolvik_install", "kind");
  if (!kind) return m.resolver->reject(kind.error());
  // Answered from the blocking pool once the installer ended; the worker goes on at once.
  dolvik::install(slot, m.app->runtime(), [resolver = m.resolver](const std::expected<std::int32_t, std::string>& r) {
    settle(*resolver, r, [](std::int32_t code) { return Json{{"exit", code}}; });
  });
}

void cmd_kelvo_dolvik_installed(InvokeMessage& m) {
  auto resolver = m.resolver;
  m.app->runtime().hand_off([resolver] { resolver->resolve(dolvik::scan_installed_programs()); },
                            [resolver] { resolver->reject("runtime is shutting down"); },
                            webshell::Runtime::AtShutdown::leave);
}

void cmd_kelvo_dolvik_launch(InvokeMessage& m) {
  auto path = args::required_string(m.body, "kelvo_dolvik_launch", "path");
  if (!path) return m.resolver->reject(path.error());
  answer(m, dolvik::launch(*path));
}

}  // namespace shell
