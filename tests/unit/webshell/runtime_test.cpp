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
  std::atomic<bool> task_waits{false};
  rt->spawn([&] {
    task_waits = true;
    try {
      task_saw = queued.get();
    } catch (const std::future_error&) {
      task_saw = -1;  // abandoned: the task ends instead of hanging
    }
  });
  // The stop must find the task already waiting (a loaded machine may start it late).
  while (!task_waits) std::this_thread::sleep_for(1ms);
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

TEST(Runtime, LastHolderLetsGoOnTheRuntimesOwnThread) {
  // A task may hold the last reference to what owns the runtime (an app captured in a command).
  for (int i = 0; i < 20; ++i) {
    auto rt = std::make_shared<webshell::Runtime>(2, 1);
    std::promise<void> done;
    auto finished = done.get_future();
    webshell::Runtime* raw = rt.get();
    raw->spawn([rt = std::move(rt), &done]() mutable {
      rt.reset();
      done.set_value();
    });
    EXPECT_EQ(finished.wait_for(5s), std::future_status::ready);
  }
}
