// Calls that other threads make for the main thread end with its loop: one posted during the
// loop's last turn and never served, and every one asked for after the loop has returned.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "webshell/builder.h"
#include "webshell/gtk/gtk_app.h"
#include "webshell/main_thread.h"

using namespace std::chrono_literals;

namespace {

// Runs `fn` on a thread of its own and gives its outcome; a thread that never ends is left
// behind, so the test reports it rather than hanging.
template <class F>
auto off_main(F fn) {
  using R = decltype(fn());
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  std::thread([done, fn = std::move(fn)]() mutable { done->set_value(fn()); }).detach();
  return result;
}

template <class T>
bool ready(std::future<T>& f) {
  return f.wait_for(10s) == std::future_status::ready;
}

}  // namespace

TEST(MainLoop, NoCallWaitsForTheMainThreadOnceItsLoopHasEnded) {
  webshell::App app;
  std::shared_ptr<webshell::gtk::NativeWindow> window;
  std::atomic<bool> ran{false};
  std::future<bool> in_last_turn;
  std::future<std::expected<std::string, std::string>> url_in_last_turn;

  webshell::Builder builder;
  builder.setup([&](webshell::App& a) -> webshell::Status {
    app = a;
    webshell::WindowSettings s;
    s.label = "main";
    s.url = "about:blank";
    auto w = a->create_window(s);
    if (!w) return std::unexpected(w.error());
    window = std::static_pointer_cast<webshell::gtk::NativeWindow>(*w);
    webshell::post_to_main([&] {
      // Two calls land on the loop while it serves this turn, which closes the last window:
      // the loop returns without serving them.
      in_last_turn = off_main([&] { return webshell::run_on_main([&] { ran = true; }); });
      url_in_last_turn = off_main([&] { return window->url(); });
      std::this_thread::sleep_for(300ms);
      gtk_widget_destroy(GTK_WIDGET(window->native_window()));
    });
    return {};
  });
  auto built = builder.build({});
  ASSERT_TRUE(built) << built.error();
  guint watchdog = g_timeout_add_seconds(30, [](gpointer) -> gboolean { std::abort(); }, nullptr);
  EXPECT_EQ(built->run(), 0);
  g_source_remove(watchdog);

  ASSERT_TRUE(ready(in_last_turn)) << "a call posted in the last turn still waits";
  EXPECT_FALSE(in_last_turn.get());
  // Whatever turns the main context makes later, a released call never runs: its waiter is gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
  ASSERT_TRUE(ready(url_in_last_turn));
  EXPECT_EQ(url_in_last_turn.get(), std::unexpected(std::string("window closed")));

  // Asked for after the loop: refused at once, from any thread.
  auto plain = off_main([&] { return webshell::run_on_main([] { return 1; }); });
  auto url = off_main([&] { return window->url(); });
  auto navigate = off_main([&] { return window->navigate("about:blank"); });
  auto create = off_main([&] { return app->create_window({.label = "late", .url = "about:blank"}); });
  auto found = off_main([&] { return app->get_window("main"); });
  ASSERT_TRUE(ready(plain) && ready(url) && ready(navigate) && ready(create) && ready(found));
  EXPECT_EQ(plain.get(), std::nullopt);
  EXPECT_EQ(url.get(), std::unexpected(std::string("window closed")));
  EXPECT_EQ(navigate.get(), std::unexpected(std::string("window closed")));
  EXPECT_EQ(create.get().error(), "the event loop has ended");
  EXPECT_EQ(found.get(), std::nullopt);
  // The main thread itself still runs its own calls.
  EXPECT_EQ(webshell::run_on_main([] { return 2; }), 2);
}
