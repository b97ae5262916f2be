#pragma once
// The async runtime: a pool of workers for command tasks and a blocking pool for
// work that waits (child processes, the vault, blocking HTTP).
#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace webshell {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);

  // Runs `fn` on the blocking pool. When the runtime shuts down before `fn` has started, the
  // future is broken (std::future_error), so that a task waiting for it ends instead of hanging.
  template <class F>
  auto blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto fut = promise->get_future();
    hand_off(
        [promise, fn = std::forward<F>(fn)]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              fn();
              promise->set_value();
            } else {
              promise->set_value(fn());
            }
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
        },
        [promise] { promise->set_exception(std::make_exception_ptr(std::future_error(std::future_errc::broken_promise))); });
    return fut;
  }

  // What the shutdown does with handed-off work that is running: waits for it (bounded work that
  // must leave shared state whole), or leaves it (a wait for a child process, which may take
  // minutes or never end).
  enum class AtShutdown { wait, leave };

  // Runs `work` on the blocking pool for a task that answers from there: no worker waits for
  // it, so tasks that hand off long work never hold up other tasks. When the runtime shuts down
  // before `work` has started, `abandoned` runs in its place (on the thread that stops it, or at
  // once if the runtime is already stopping), so the task still answers.
  void hand_off(std::function<void()> work, std::function<void()> abandoned, AtShutdown at_shutdown = AtShutdown::wait);

  // Stops both pools and waits for the work in progress, but for work handed off to be left.
  // False when such work still runs: the pools are then never joined nor freed, so that the
  // process can end while it runs. Not from one of the runtime's own threads.
  bool shutdown();

 private:
  void stop();
  struct HandOff {
    HandOff(std::function<void()> w, std::function<void()> a, AtShutdown s)
        : work(std::move(w)), abandoned(std::move(a)), at_shutdown(s) {}
    std::function<void()> work;
    std::function<void()> abandoned;
    AtShutdown at_shutdown;
    std::atomic<bool> claimed{false};
    void abandon() {
      if (!claimed.exchange(true)) abandoned();
    }
  };
  void track(std::shared_ptr<HandOff> job);

  struct Pools;
  std::unique_ptr<Pools> pools_;
  std::mutex jobs_mutex_;
  std::vector<std::weak_ptr<HandOff>> jobs_;
  bool stopping_ = false;
  bool left_running_ = false;
};

}  // namespace webshell
