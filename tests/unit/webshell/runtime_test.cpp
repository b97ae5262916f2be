#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/unit/shared-signin/test_support.h"
#include "webshell/runtime.h"

using namespace std::chrono_literals;

// Waits for 10 s at most; the test's own checks then tell what happened.
using testing_support::wait_until;

TEST(Runtime, BlockingWorkAndShutdownWithWorkStillQueued) {
  auto rt = std::make_unique<webshell::Runtime>(2, 1);
  EXPECT_EQ(rt->blocking([] { return 6 * 7; }).get(), 42);

  // The one blocking thread is busy; a second job waits behind it, and a task waits for that job.
  std::atomic<bool> release{false}, busy_runs{false};
  auto busy = rt->blocking([&] {
    busy_runs = true;
    while (!release) std::this_thread::sleep_for(1ms);
    return 1;
  });
  wait_until([&] { return busy_runs.load(); });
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
  wait_until([&] { return task_waits.load(); });
  std::thread stopper([&] { rt->shutdown(); });
  // The stop abandons the queued job before it waits for the busy one.
  wait_until([&] { return task_saw != 0; });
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

TEST(Runtime, HandedOffWorkHoldsNoWorker) {
  // More slow hand-offs than workers, each started from a task; a quick task still runs.
  auto rt = std::make_unique<webshell::Runtime>(4, 8);
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> slow_started{0}, slow_done{0};
  std::promise<int> quick;
  auto quick_answer = quick.get_future();
  for (int i = 0; i < 5; ++i)
    rt->spawn([&, open] {
      rt->hand_off(
          [&, open] {
            ++slow_started;
            open.wait();
            ++slow_done;
          },
          [] {});
    });
  rt->spawn([&] { quick.set_value(slow_done.load()); });
  ASSERT_EQ(quick_answer.wait_for(20s), std::future_status::ready) << "the quick task was held up";
  EXPECT_EQ(quick_answer.get(), 0) << "it answered while the slow ones still ran";
  wait_until([&] { return slow_started == 5; });  // all of them run at once
  gate.set_value();
  rt->shutdown();
  EXPECT_EQ(slow_done, 5);
}

TEST(Runtime, AHandOffDroppedByTheStopStillAnswers) {
  auto rt = std::make_unique<webshell::Runtime>(1, 1);
  std::atomic<bool> release{false}, busy_runs{false};
  rt->hand_off([&] {
    busy_runs = true;
    while (!release) std::this_thread::sleep_for(1ms);
  }, [] {});
  wait_until([&] { return busy_runs.load(); });
  std::atomic<int> queued{0};  // 1: ran, -1: abandoned
  rt->hand_off([&] { queued = 1; }, [&] { queued = -1; });
  std::thread stopper([&] { rt->shutdown(); });
  // The stop abandons the queued hand-off before it waits for the busy one.
  wait_until([&] { return queued != 0; });
  release = true;
  stopper.join();
  EXPECT_EQ(queued, -1);
  std::atomic<int> late{0};
  rt->hand_off([&] { late = 1; }, [&] { late = -1; });
  EXPECT_EQ(late, -1);  // asked after the stop: abandoned at once
}
