#include "webshell/main_thread.h"

#include <glib.h>

#include <thread>

namespace webshell {
namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}
}  // namespace

void set_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // An idle source on the default context: thread-safe, wakes the loop, never inline.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, heap, nullptr);
}

}  // namespace webshell
