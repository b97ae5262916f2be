/*
 * Drives the gate and ready commands against fake windows and checks which windows they obey. The
 * first two tests send each command by name through the dispatcher, so they cover its registration
 * as well as its answer, and compare the reply with the calls the window recorded. The last test
 * calls the functions directly on a window that passes the page check but cannot be shown.
 */
#include "src/gate_commands.h"

#include <gtest/gtest.h>

#include "src/command_table.h"
#include "webshell/testing/testing.h"

namespace {

using webshell::Json;
using webshell::testing::TestApp;
using webshell::testing::TestResolver;
using webshell::testing::TestWindow;

// What one command did: on success `error` is empty, and `window_calls` holds what the window
// recorded, whether the command succeeded or not.
struct Outcome {
  bool ok;
  std::string error;
  std::vector<std::string> window_calls;
};

// Sends `command` with empty arguments through the dispatcher, with a fresh app each time. The
// window belongs to the caller, so its recorded calls add up if it is used for a second run.
Outcome run(const std::string& command, std::shared_ptr<TestWindow> window) {
  auto app = std::make_shared<TestApp>();
  auto a = webshell::testing::answer(app, window, command, Json::object(), [&](webshell::InvokeMessage& m) {
    EXPECT_TRUE(shell::dispatch_command(m)) << command;
  });
  // A missing answer becomes an error text of its own, so it cannot pass for a refusal by the
  // command.
  if (!a) return {false, "<no answer>", window->calls()};
  if (a->ok) {
    EXPECT_TRUE(a->value.is_null());
    return {true, "", window->calls()};
  }
  return {false, a->value.get<std::string>(), window->calls()};
}

// Both the label and the address must match. The accepted rows show that path, query, fragment,
// port and the case of the host don't matter; plain http, a subdomain and the parent domain are
// refused.
TEST(Gate, OnlyTheOwnPageIsShownOrHeard) {
  struct Case {
    std::string label, url;
    bool own;
  } cases[] = {
      {"main", "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", true},
      {"main", "https://app.kelvo.ir/other/page#x", true},
      {"main", "https://APP.kelvo.ir:8443/", true},
      {"main", "http://app.kelvo.ir/app/brightacre", false},
      {"main", "https://sub.app.kelvo.ir/app/brightacre", false},
      {"main", "https://kelvo.ir/app/brightacre", false},
      {"kelvo-battle-1", "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", false},
      {"kelvo-game", "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + " " + c.url);
    for (std::string command : {"kelvo_gate_open", "kelvo_gate_show"}) {
      auto got = run(command, std::make_shared<TestWindow>(c.label, c.url));
      EXPECT_EQ(got.ok, c.own) << command;
      EXPECT_EQ(got.error, c.own ? "" : "gate: not the application's own page") << command;
      // Shown and nothing else: no focus, size or navigation.
      EXPECT_EQ(got.window_calls, c.own ? std::vector<std::string>{"show"} : std::vector<std::string>{}) << command;
    }
    // The ready command follows the same page rule but must leave the window untouched, even when
    // it succeeds.
    auto ready = run("kelvo_app_ready", std::make_shared<TestWindow>(c.label, c.url));
    EXPECT_EQ(ready.ok, c.own);
    EXPECT_EQ(ready.error, c.own ? "" : "ready: not the application's own page");
    EXPECT_TRUE(ready.window_calls.empty());
  }
}

TEST(Gate, UnreadableAddressIsNotTheOwnPage) {
  auto window = std::make_shared<TestWindow>("main", "https://app.kelvo.ir/");
  // Label and address would both pass, so the refusals below can come only from the failed address
  // lookup.
  window->fail_url(true);
  EXPECT_EQ(run("kelvo_gate_open", window).error, "gate: not the application's own page");
  EXPECT_EQ(run("kelvo_app_ready", window).error, "ready: not the application's own page");
  EXPECT_TRUE(window->calls().empty());
}

// A window of the own page whose show fails with the layer's text.
class UnshowableWindow final : public webshell::WindowHandle {
 public:
  std::string label() const override { return "main"; }
  std::expected<std::string, std::string> url() override { return "https://app.kelvo.ir/app/brightacre"; }
  webshell::Status show() override { return std::unexpected("window is destroyed"); }
  webshell::Status hide() override { return {}; }
  webshell::Status set_focus() override { return {}; }
  webshell::Status set_inner_size(double, double) override { return {}; }
  webshell::Status center() override { return {}; }
  webshell::Status set_fullscreen(bool) override { return {}; }
  webshell::Status maximize() override { return {}; }
  webshell::Status unmaximize() override { return {}; }
  webshell::Status set_decorations(bool) override { return {}; }
  webshell::Status close() override { return {}; }
  webshell::Status navigate(const std::string&) override { return {}; }
  webshell::Status navigate_to_string(const std::string&) override { return {}; }
  webshell::Status clear_all_browsing_data() override { return {}; }
  void on_navigation_completed(std::function<void(WindowHandle&, const webshell::NavigationResult&)>) override {}
  void on_focus_changed(std::function<void(bool)>) override {}
};

// The label and address of this window pass the check, so the error seen is the one from `show`,
// handed on unchanged.
TEST(Gate, ShowFailureIsTheCommandsError) {
  UnshowableWindow window;
  EXPECT_EQ(shell::gate_open(window), std::unexpected(std::string("window is destroyed")));
  EXPECT_EQ(shell::gate_show(window), std::unexpected(std::string("window is destroyed")));
  // Succeeds on the same window, because being ready does not depend on showing it.
  EXPECT_TRUE(shell::app_ready(window).has_value());
}

}  // namespace
