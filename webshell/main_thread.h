#pragma once
// The event loop runs on the thread that built the application; every window and
// web-view operation happens there. Other threads post work to it and may wait, until the
// loop ends: from then on nothing waits for the main thread.
#include <functional>
#include <optional>
#include <type_traits>

namespace webshell {

// Marks the calling thread as the main thread, whose loop is about to run (done by the builder).
void set_main_thread();
bool on_main_thread();

// Called on the main thread once its loop has returned: every call still waiting for it is
// released without running, and later ones are refused at once.
void main_loop_ended();

// Queues `fn` on the main loop. Never runs it inline.
void post_to_main(std::function<void()> fn);

// Runs `call` on the main thread and waits for it; false, with `call` never run, once the loop
// has ended (also when it ends while the call waits). Exceptions of `call` reach the caller.
bool call_on_main(std::function<void()> call);

// Runs `fn` on the main thread and gives its result, or nothing (false for `void`) once the loop
// has ended; runs inline when already there.
template <class F>
auto run_on_main(F&& fn) {
  using R = std::invoke_result_t<F>;
  if constexpr (std::is_void_v<R>) {
    if (on_main_thread()) {
      fn();
      return true;
    }
    return call_on_main([&fn] { fn(); });
  } else {
    if (on_main_thread()) return std::optional<R>(fn());
    std::optional<R> out;
    if (!call_on_main([&fn, &out] { out.emplace(fn()); })) return std::optional<R>();
    return out;
  }
}

}  // namespace webshell
