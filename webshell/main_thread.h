#pragma once
// The event loop runs on the thread that built the application; every window and
// web-view operation happens there. Other threads post work to it and may wait.
#include <functional>
#include <future>
#include <type_traits>

namespace webshell {

// Marks the calling thread as the main thread (done once, by the builder).
void set_main_thread();
bool on_main_thread();

// Queues `fn` on the main loop. Never runs it inline.
void post_to_main(std::function<void()> fn);

// Runs `fn` on the main thread and gives its result; runs inline when already there.
template <class F>
auto run_on_main(F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = task->get_future();
  post_to_main([task] { (*task)(); });
  return result.get();
}

}  // namespace webshell
