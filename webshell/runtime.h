#pragma once
// The async runtime: a pool of workers for command tasks and a blocking pool for
// work that waits (child processes, the vault, blocking HTTP).
#include <functional>
#include <future>
#include <memory>

namespace webshell {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);

  // Runs `fn` on the blocking pool; the future is broken (std::future_error) when the pool
  // shuts down before running it.
  template <class F>
  auto blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    spawn_blocking([task] { (*task)(); });
    return fut;
  }

  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace webshell
