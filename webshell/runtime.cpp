#include "webshell/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <thread>

namespace webshell {

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  // Hand-offs in progress, by what the shutdown does with them. Here rather than in the runtime,
  // as work that was left outlives it with the pools.
  std::mutex mutex;
  std::condition_variable settled;
  int waited = 0, left = 0;
  Pools(unsigned w, unsigned b) : workers(w), blocking(b) {}
};

Runtime::Runtime(unsigned workers, unsigned blocking)
    : pools_(std::make_unique<Pools>(workers, blocking)) {}

Runtime::~Runtime() {
  if (left_running_) {
    (void)pools_.release();  // its threads still run the work that was left
    return;
  }
  bool own_thread = pools_->workers.get_executor().running_in_this_thread() ||
                    pools_->blocking.get_executor().running_in_this_thread();
  if (!own_thread) {
    shutdown();
    return;
  }
  // The last holder let go on one of the runtime's own threads, which cannot join itself:
  // stop here, and let a thread of its own wait for the pools and free them.
  stop();
  std::thread([pools = std::move(pools_)] {
    pools->workers.join();
    pools->blocking.join();
  }).detach();
}

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(pools_->blocking, std::move(work));
}

void Runtime::hand_off(std::function<void()> work, std::function<void()> abandoned, AtShutdown at_shutdown) {
  auto job = std::make_shared<HandOff>(std::move(work), std::move(abandoned), at_shutdown);
  track(job);
  spawn_blocking([pools = pools_.get(), job] {
    int& running = job->at_shutdown == AtShutdown::wait ? pools->waited : pools->left;
    {
      std::lock_guard lock(pools->mutex);
      if (job->claimed.exchange(true)) return;
      ++running;
    }
    job->work();
    std::lock_guard lock(pools->mutex);
    --running;
    pools->settled.notify_all();
  });
}

void Runtime::track(std::shared_ptr<HandOff> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    if (!stopping_) {
      std::erase_if(jobs_, [](const auto& w) { return w.expired(); });
      jobs_.push_back(job);
      return;
    }
  }
  job->abandon();  // the blocking pool runs nothing more; outside the lock, as it may answer a page
}

void Runtime::stop() {
  // Blocking work not yet started is abandoned first, so that tasks waiting for it end
  // and the workers can be joined.
  pools_->blocking.stop();
  std::vector<std::weak_ptr<HandOff>> jobs;
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
    jobs.swap(jobs_);
  }
  // Outside the lock: an abandoned hand-off answers its page from here.
  for (auto& w : jobs)
    if (auto job = w.lock()) job->abandon();
  pools_->workers.stop();
}

bool Runtime::shutdown() {
  if (left_running_) return false;
  stop();
  pools_->workers.join();
  {
    std::unique_lock lock(pools_->mutex);
    pools_->settled.wait(lock, [&] { return pools_->waited == 0; });
    if (pools_->left > 0) {
      left_running_ = true;
      return false;
    }
  }
  pools_->blocking.join();
  return true;
}

}  // namespace webshell
