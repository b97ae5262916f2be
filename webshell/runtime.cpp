#include "webshell/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace webshell {

struct Runtime::Pools {
  asio::thread_pool workers;
  asio::thread_pool blocking;
  Pools(unsigned w, unsigned b) : workers(w), blocking(b) {}
};

Runtime::Runtime(unsigned workers, unsigned blocking)
    : pools_(std::make_unique<Pools>(workers, blocking)) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { asio::post(pools_->workers, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(pools_->blocking, std::move(work));
}

void Runtime::track(std::shared_ptr<Abandonable> job) {
  std::lock_guard lock(jobs_mutex_);
  if (stopping_) {
    job->abandon();  // the blocking pool runs nothing more
    return;
  }
  std::erase_if(jobs_, [](const auto& w) { return w.expired(); });
  jobs_.push_back(job);
}

void Runtime::shutdown() {
  // Blocking work not yet started is abandoned first, so that tasks waiting for it end
  // and the workers can be joined.
  pools_->blocking.stop();
  {
    std::lock_guard lock(jobs_mutex_);
    stopping_ = true;
    for (auto& w : jobs_)
      if (auto job = w.lock()) job->abandon();
    jobs_.clear();
  }
  pools_->workers.stop();
  pools_->workers.join();
  pools_->blocking.join();
}

}  // namespace webshell
