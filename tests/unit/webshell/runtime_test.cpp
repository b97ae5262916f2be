#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "webshell/runtime.h"

using namespace std::chrono_literals;

TEST(Runtime, BlockingWorkAndShutdownWithWorkStillQueued) {
  auto rt = std::make_unique<webshell::Runtime>(2, 1);
  EXPECT_EQ(rt->blocking([] { return 6 * 7; }).get(), 42);

  // The one blocking thread is busy; a second job waits behind it, and a task waits for that job.
  std::atomic<bool> release{false};
  auto busy = rt->blocking([&] {
    while (!release) std::this_thread::sleep_for(1ms);
    return 1;
  });
  std::this_thread::sleep_for(20ms);
  auto queued = rt->blocking([] { return 2; });
  std::atomic<int> task_saw{0};
  rt->spawn([&] {
    try {
      task_saw = queued.get();
    } catch (const std::future_error&) {
      task_saw = -1;  // abandoned: the task ends instead of hanging
    }
  });
  std::thread stopper([&] { rt->shutdown(); });
  std::this_thread::sleep_for(50ms);
  release = true;
  stopper.join();
  EXPECT_EQ(busy.get(), 1);
  EXPECT_EQ(task_saw, -1);
  // Work asked for after the stop is abandoned at once.
  auto late = rt->blocking([] { return 3; });
  EXPECT_THROW(late.get(), std::future_error);
}
