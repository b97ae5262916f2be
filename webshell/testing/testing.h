/*
 * Lets a command run against fakes of the window, application and resolver interfaces, with no
 * real web view. A test builds a TestApp, gives it windows, and passes both with a TestResolver to
 * message(), or lets answer() take the call through to its reply. The reply comes in through the
 * resolver's send() and is read with wait(), so a handler may finish on another thread. Tests then
 * check effects through the recorded calls, events, settings and exit code.
 */
#pragma once
// An in-memory backend for unit tests of commands: windows that record what was asked of
// them, an application with a real runtime, and a resolver that can be awaited.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "webshell/app.h"
#include "webshell/invoke.h"

namespace webshell::testing {

class TestWindow final : public WindowHandle {
 public:
  explicit TestWindow(std::string label, std::string url = "") : label_(std::move(label)), url_(std::move(url)) {}

  std::string label() const override { return label_; }
  std::expected<std::string, std::string> url() override;
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status set_focus() override { return record("focus"); }
  Status set_inner_size(double w, double h) override;
  Status center() override { return record("center"); }
  // The flag becomes part of the recorded text: true gives "fullscreen", false gives
  // "unfullscreen". Tests compare these strings, not method names, so renaming one breaks them.
  Status set_fullscreen(bool on) override { return record(on ? "fullscreen" : "unfullscreen"); }
  Status maximize() override { return record("maximize"); }
  Status unmaximize() override { return record("unmaximize"); }
  Status set_decorations(bool on) override { return record(on ? "decorations" : "no-decorations"); }
  Status close() override { return record("close"); }
  Status navigate(const std::string& url) override;
  Status navigate_to_string(const std::string& html) override;
  Status clear_all_browsing_data() override { return record("clear-browsing-data"); }
  void on_navigation_completed(std::function<void(WindowHandle&, const NavigationResult&)> fn) override;
  void on_focus_changed(std::function<void(bool)> fn) override;

  // Test controls.
  void set_url(std::string url);
  void fail_url(bool fail) { fail_url_ = fail; }
  void complete_navigation(const NavigationResult& result);
  void focus_changed(bool focused);
  std::vector<std::string> calls() const;
  std::optional<std::string> last_html() const;

 private:
  Status record(std::string call);
  // Mutable so that const readers such as calls() can lock it. label() takes no lock and relies on
  // label_ staying unchanged after construction.
  mutable std::mutex mutex_;
  std::string label_, url_;
  bool fail_url_ = false;
  std::vector<std::string> calls_;
  std::optional<std::string> html_;
  // Lists, so a later registration need not displace an earlier handler.
  std::vector<std::function<void(WindowHandle&, const NavigationResult&)>> nav_;
  std::vector<std::function<void(bool)>> focus_;
};

class TestApp final : public AppHandle {
 public:
  explicit TestApp(Context context = {});
  const Context& context() const override { return context_; }
  Runtime& runtime() override { return runtime_; }
  std::expected<Window, std::string> create_window(const WindowSettings& settings) override;
  std::optional<Window> get_window(std::string_view label) override;
  std::vector<Window> windows() override;
  Status emit(std::string_view event, const Json& payload) override;
  Status request_exit(int code) override;

  std::vector<WindowSettings> created() const;
  std::vector<std::pair<std::string, Json>> emitted() const;
  std::optional<int> exit_code() const;
  // Takes the concrete type, so a test can keep its own pointer and still reach controls that
  // Window does not expose, such as complete_navigation().
  void add_window(std::shared_ptr<TestWindow> window);

 private:
  Context context_;
  Runtime runtime_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TestWindow>> windows_;
  std::vector<WindowSettings> created_;
  std::vector<std::pair<std::string, Json>> emitted_;
  // Empty means no exit was requested, which keeps that case apart from a requested code of 0.
  std::optional<int> exit_code_;
};

class TestResolver final : public Resolver {
 public:
  // A failed command still yields an Answer, with `ok` false; only a missing reply gives nullopt.
  struct Answer {
    bool ok;
    Json value;
  };
  // Waits up to `seconds` for the answer.
  std::optional<Answer> wait(double seconds = 5) const;

 protected:
  void send(bool ok, Json value) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  // Holds the reply itself, because a notification sent before wait() begins would otherwise be
  // lost.
  std::optional<Answer> answer_;
};

// A message for `command` with JSON arguments from `window` of `app`.
InvokeMessage message(std::shared_ptr<TestApp> app, Window window, std::string command, Json args,
                      std::shared_ptr<TestResolver> resolver);

// Hands such a message to `handler` (a command table's dispatch, or one command) and waits up
// to `seconds` for its answer; nullopt when none came.
std::optional<TestResolver::Answer> answer(std::shared_ptr<TestApp> app, Window window, std::string command, Json args,
                                           const std::function<void(InvokeMessage&)>& handler, double seconds = 5);

}  // namespace webshell::testing
