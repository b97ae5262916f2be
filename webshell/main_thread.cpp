#include "webshell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace webshell {
namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
  return G_SOURCE_REMOVE;
}

// One waiting call. Whichever comes first, its run on the main thread or the loop's end, claims
// it; the other does nothing.
struct Call {
  explicit Call(std::function<void()> f) : fn(std::move(f)) {}
  std::function<void()> fn;
  std::atomic<bool> claimed{false};
  std::mutex mutex;
  std::condition_variable settled_cv;
  bool settled = false, ran = false;
  std::exception_ptr error;

  void settle(bool did_run) {
    std::lock_guard lock(mutex);
    ran = did_run;
    settled = true;
    settled_cv.notify_all();
  }
};

struct Waiting {
  std::mutex mutex;
  bool ended = false;
  std::vector<std::shared_ptr<Call>> calls;
};
// Never destroyed: a detached thread may still ask for the main thread while the process exits.
Waiting& waiting() {
  static Waiting* w = new Waiting;
  return *w;
}
}  // namespace

void set_main_thread() {
  g_main_id = std::this_thread::get_id();
  std::lock_guard lock(waiting().mutex);
  waiting().ended = false;
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void main_loop_ended() {
  std::vector<std::shared_ptr<Call>> calls;
  {
    std::lock_guard lock(waiting().mutex);
    waiting().ended = true;
    calls.swap(waiting().calls);
  }
  // A call posted during the loop's last turn is still queued and will never run; its waiter goes.
  for (auto& call : calls)
    if (!call->claimed.exchange(true)) call->settle(false);
}

void post_to_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  // An idle source on the default context: thread-safe, wakes the loop, never inline.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, heap, nullptr);
}

bool call_on_main(std::function<void()> fn) {
  auto call = std::make_shared<Call>(std::move(fn));
  {
    // Registered under the same lock that the loop's end takes: either the end sees this call,
    // or this call sees the end.
    std::lock_guard lock(waiting().mutex);
    if (waiting().ended) return false;
    waiting().calls.push_back(call);
  }
  post_to_main([call] {
    if (call->claimed.exchange(true)) return;
    try {
      call->fn();
    } catch (...) {
      call->error = std::current_exception();
    }
    call->settle(true);
  });
  {
    std::unique_lock lock(call->mutex);
    call->settled_cv.wait(lock, [&] { return call->settled; });
  }
  {
    std::lock_guard lock(waiting().mutex);
    std::erase(waiting().calls, call);
  }
  if (call->error) std::rethrow_exception(call->error);
  return call->ran;
}

}  // namespace webshell
