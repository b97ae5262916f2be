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

void Runtime::shutdown() {
  // Tasks still queued are dropped; their packaged tasks break their futures.
  pools_->workers.stop();
  pools_->blocking.stop();
  pools_->workers.join();
  pools_->blocking.join();
}

}  // namespace webshell
