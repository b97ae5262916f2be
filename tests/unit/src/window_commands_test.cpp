/*
 * Checks the commands with which a page steers its own window and opens further ones. Most tests
 * go through the command table with a test app and windows that record each call as text, so the
 * lists compared show both which steps ran and in what order. The op handling is also called
 * directly with a window whose chosen calls fail, to see which failures are reported. For opened
 * windows the tests look at the settings handed to the app: label, address, title, size and page
 * script. Addresses off the platform's host must be refused before a window is made or touched.
 */
#include "src/window_commands.h"

#include <gtest/gtest.h>

#include <set>

#include "scripts/page_script.h"
#include "src/command_table.h"
#include "src/page_text.h"
#include "src/start_address.h"
#include "webshell/testing/testing.h"

namespace {

using webshell::Json;
using webshell::testing::TestApp;
using webshell::testing::TestResolver;
using webshell::testing::TestWindow;

// On success `error` is empty, so a test that compares only `error` also learns whether the
// command succeeded.
struct Answer {
  bool ok;
  std::string error;
};

// Runs the command through the table, as a page's call would.
Answer call(std::shared_ptr<TestApp> app, webshell::Window window, const std::string& command, Json args) {
  // Capturing by reference relies on the handler running before this call returns.
  auto a = webshell::testing::answer(app, std::move(window), command, std::move(args), [&](webshell::InvokeMessage& m) {
    EXPECT_TRUE(shell::dispatch_command(m)) << command;
  });
  // The made-up text matches no expected error, so a command that never answers fails the
  // comparison instead of passing unnoticed.
  if (!a) return {false, "<no answer>"};
  if (a->ok) {
    // These commands have nothing to give back, so any value other than null on success is a
    // mistake.
    EXPECT_TRUE(a->value.is_null()) << a->value.dump();
    return {true, ""};
  }
  return {false, a->value.get<std::string>()};
}

class WindowCommands : public ::testing::Test {
 protected:
  std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
  std::shared_ptr<TestWindow> caller_ = std::make_shared<TestWindow>("main", "https://app.kelvo.ir/");
};

TEST_F(WindowCommands, OpsActOnTheCallingWindowInOrder) {
  using Calls = std::vector<std::string>;
  // A side that is absent or null takes its default, 1280 or 800, and each side is then clamped by
  // itself to between 320x240 and 7680x4320: a width of -5 gives 320 while the height stays 800.
  // The window leaves fullscreen and maximized state before it is sized. Ops are matched by exact
  // case, and an unknown one makes no call at all.
  struct Case {
    Json args;
    Calls calls;
    std::string error;
  } cases[] = {
      {{{"op", "size"}}, {"unfullscreen", "unmaximize", "size 1280x800", "center"}, ""},
      {{{"op", "size"}, {"width", 100}, {"height", 100}}, {"unfullscreen", "unmaximize", "size 320x240", "center"}, ""},
      {{{"op", "size"}, {"width", 10000}, {"height", 5000.5}},
       {"unfullscreen", "unmaximize", "size 7680x4320", "center"}, ""},
      {{{"op", "size"}, {"width", 900.0}, {"height", nullptr}},
       {"unfullscreen", "unmaximize", "size 900x800", "center"}, ""},
      {{{"op", "size"}, {"width", -5}}, {"unfullscreen", "unmaximize", "size 320x800", "center"}, ""},
      {{{"op", "close"}}, {"close"}, ""},
      {{{"op", "front"}}, {"show", "focus"}, ""},
      {{{"op", "framed"}}, {"decorations"}, ""},
      {{{"op", "frameless"}}, {"no-decorations"}, ""},
      {{{"op", "maximize"}}, {"maximize"}, ""},
      {{{"op", "fullscreen"}}, {"fullscreen"}, ""},
      {{{"op", "Size"}}, {}, "kelvo_window_ctl: unknown op"},
      {{{"op", "FULLSCREEN"}}, {}, "kelvo_window_ctl: unknown op"},
      {{{"op", ""}}, {}, "kelvo_window_ctl: unknown op"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A new window for each case, so the recorded calls belong to that case alone. Its label is
    // not "main", which shows that the op acts on the caller and not on a fixed window.
    auto window = std::make_shared<TestWindow>("kelvo-battle-1", "https://app.kelvo.ir/");
    auto got = call(app_, window, "kelvo_window_ctl", c.args);
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(window->calls(), c.calls);
  }
}

// A window whose named calls fail with "<call> failed"; records every call.
class FailingWindow final : public webshell::WindowHandle {
 public:
  explicit FailingWindow(std::set<std::string> failing) : failing_(std::move(failing)) {}
  std::vector<std::string> calls;

  std::string label() const override { return "main"; }
  std::expected<std::string, std::string> url() override { return "https://app.kelvo.ir/"; }
  webshell::Status show() override { return rec("show"); }
  webshell::Status hide() override { return rec("hide"); }
  webshell::Status set_focus() override { return rec("focus"); }
  webshell::Status set_inner_size(double, double) override { return rec("size"); }
  webshell::Status center() override { return rec("center"); }
  webshell::Status set_fullscreen(bool on) override { return rec(on ? "fullscreen" : "unfullscreen"); }
  webshell::Status maximize() override { return rec("maximize"); }
  webshell::Status unmaximize() override { return rec("unmaximize"); }
  webshell::Status set_decorations(bool on) override { return rec(on ? "decorations" : "no-decorations"); }
  webshell::Status close() override { return rec("close"); }
  webshell::Status navigate(const std::string&) override { return rec("navigate"); }
  webshell::Status navigate_to_string(const std::string&) override { return rec("navigate-to-string"); }
  webshell::Status clear_all_browsing_data() override { return rec("clear"); }
  // Both callbacks are dropped, so this window never reports a navigation or a change of focus.
  void on_navigation_completed(std::function<void(WindowHandle&, const webshell::NavigationResult&)>) override {}
  void on_focus_changed(std::function<void(bool)>) override {}

 private:
  webshell::Status rec(const std::string& name) {
    // Recorded before the failure is decided, so a failing call is listed too and a test can see
    // where the sequence stopped.
    calls.push_back(name);
    if (failing_.contains(name)) return std::unexpected(name + " failed");
    return {};
  }
  std::set<std::string> failing_;
};

TEST(WindowCtl, OnlyTheDecidingStepsFailureIsReported) {
  using Calls = std::vector<std::string>;
  // Preparing and finishing steps may fail silently: "size" succeeds although unfullscreen,
  // unmaximize and center all fail. When the sizing itself fails, its error is given and center is
  // no longer tried. For "front" the focus decides, and a failed show does not keep it from being
  // tried.
  struct Case {
    std::string op;
    std::set<std::string> failing;
    std::string error;
    Calls calls;
  } cases[] = {
      {"size", {"unfullscreen", "unmaximize", "center"}, "", {"unfullscreen", "unmaximize", "size", "center"}},
      {"size", {"size"}, "size failed", {"unfullscreen", "unmaximize", "size"}},
      {"front", {"show"}, "", {"show", "focus"}},
      {"front", {"focus"}, "focus failed", {"show", "focus"}},
      {"close", {"close"}, "close failed", {"close"}},
      {"frameless", {"no-decorations"}, "no-decorations failed", {"no-decorations"}},
      {"maximize", {"maximize"}, "maximize failed", {"maximize"}},
      {"fullscreen", {"fullscreen"}, "fullscreen failed", {"fullscreen"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    FailingWindow window(c.failing);
    // Called directly and not through the table, with both sizes absent; the size step is recorded
    // by name only, so the defaults play no part.
    auto r = shell::window_ctl(window, c.op, std::nullopt, std::nullopt);
    EXPECT_EQ(r ? "" : r.error(), c.error);
    EXPECT_EQ(window.calls, c.calls);
  }
}

TEST(FurtherWindowLabel, KeepsOnlyLabelCharactersUpTo48) {
  std::string sixty(60, 'q');
  // Characters outside the set are dropped, not replaced: "ab 12/cd" becomes "ab12cd". If nothing
  // is left, as with Persian letters or " /.", the default label is used, just as for an absent or
  // empty one.
  struct Case {
    std::optional<std::string> in;
    std::string out;
  } cases[] = {
      {std::nullopt, "kelvo-game"},
      {"", "kelvo-game"},
      {"kelvo-battle-7", "kelvo-battle-7"},
      {"Private_Tab-2", "Private_Tab-2"},
      {"ab 12/cd", "ab12cd"},
      {"بازی", "kelvo-game"},
      {" /.", "kelvo-game"},
      {sixty, std::string(48, 'q')},
      {" " + std::string(47, 'a') + "/bc", std::string(47, 'a') + "b"},  // 48 kept, dropped ones not counted
  };
  for (const auto& c : cases) EXPECT_EQ(shell::further_window_label(c.in), c.out) << c.in.value_or("<absent>");
}

TEST_F(WindowCommands, OpenWindowRefusesAddressesOffThePlatformHost) {
  // An open window under the default label, which these calls would bring forward if the address
  // were not checked first.
  app_->add_window(std::make_shared<TestWindow>("kelvo-game", "https://app.kelvo.ir/x"));
  // The host must match as a whole: a subdomain, the parent domain and a longer name that merely
  // begins with it are all refused. Plain http and mailto get the same error as a foreign host,
  // and only an address that does not parse is called bad.
  struct Case {
    std::string url, error;
  } cases[] = {
      {"nope", "kelvo_open_window: bad address"},
      {"", "kelvo_open_window: bad address"},
      {"http://app.kelvo.ir/app/brightacre", "kelvo_open_window: foreign host refused"},
      {"https://sub.app.kelvo.ir/", "kelvo_open_window: foreign host refused"},
      {"https://kelvo.ir/", "kelvo_open_window: foreign host refused"},
      {"https://127.0.0.1/", "kelvo_open_window: foreign host refused"},
      {"https://app.kelvo.ir.evil.example/", "kelvo_open_window: foreign host refused"},
      {"mailto:x@app.kelvo.ir", "kelvo_open_window: foreign host refused"},
  };
  for (const auto& c : cases) {
    // Checked before the existing window of the default label is looked at.
    EXPECT_EQ(call(app_, caller_, "kelvo_open_window", {{"url", c.url}}).error, c.error) << c.url;
  }
  EXPECT_TRUE(app_->created().empty());
  EXPECT_TRUE((*app_->get_window("kelvo-game"))->url().value() == "https://app.kelvo.ir/x");
  // The refused calls did not even show or focus the window that was already there.
  EXPECT_TRUE(std::static_pointer_cast<TestWindow>(*app_->get_window("kelvo-game"))->calls().empty());
}

TEST_F(WindowCommands, OpenWindowBuildsAFurtherWindowWithThePageScript) {
  // Another port on the same host is allowed. The host comes out in lower case, while the path,
  // the escaped %7E, the query and the fragment have to stay as given.
  auto got = call(app_, caller_, "kelvo_open_window", {{"url", "https://APP.kelvo.ir:8443/play/%7Ex?a=1#top"}});
  ASSERT_TRUE(got.ok) << got.error;
  auto created = app_->created();
  ASSERT_EQ(created.size(), 1u);
  const auto& s = created[0];
  EXPECT_EQ(s.label, "kelvo-game");
  EXPECT_EQ(s.url, "https://app.kelvo.ir:8443/play/%7Ex?a=1#top");
  EXPECT_FALSE(s.app_asset);
  EXPECT_EQ(s.title, "کلوو");
  EXPECT_EQ(s.width, 1280);
  EXPECT_EQ(s.height, 800);
  ASSERT_EQ(s.init_scripts.size(), 1u);
  // The script is built from the built-in start address, not from the address the new window
  // opens.
  EXPECT_EQ(s.init_scripts[0], shell::further_init_script(shell::builtin_start_address(), scripts::page_script()));
  EXPECT_TRUE(s.init_scripts[0].starts_with(
      "window.__KL_PANEL_URL=\"https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3\";\n"));
  // A further window's script carries no boot language.
  EXPECT_EQ(s.init_scripts[0].find("__KL_BOOT_LANG"), std::string::npos);
  // The new window has no offline page and gets the focus.
  auto window = std::static_pointer_cast<TestWindow>(*app_->get_window("kelvo-game"));
  EXPECT_EQ(window->calls(), std::vector<std::string>{"focus"});
  // Reports a failed load to the window; since no HTML is put in afterwards, the failure stays as
  // it is.
  window->complete_navigation({false, 12, s.url});
  EXPECT_FALSE(window->last_html().has_value());
  EXPECT_TRUE(caller_->calls().empty());
}

TEST_F(WindowCommands, OpenWindowSizesTitleAndLabel) {
  // The lower limit here is 480x360, higher than the 320x240 of the size op, while the upper one
  // is the same. An absent title gives the default but an empty one stays empty, whereas an empty
  // label falls back to the default. Fractions such as 640.5 are kept.
  struct Case {
    Json args;
    std::string label, title;
    double width, height;
  } cases[] = {
      {{{"width", 100}, {"height", 100}, {"label", "kelvo-battle-1"}}, "kelvo-battle-1", "کلوو", 480, 360},
      {{{"width", 10000.0}, {"height", 9999}, {"label", "private-a b"}, {"title", ""}}, "private-ab", "", 7680, 4320},
      {{{"width", 640.5}, {"height", nullptr}, {"label", ""}, {"title", "Game"}}, "kelvo-game", "Game", 640.5, 800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // A separate app for each case, so exactly one created window can be expected every time.
    auto app = std::make_shared<TestApp>();
    Json args = c.args;
    // The address is the same in all cases and is added to a copy, which leaves the table
    // unchanged.
    args["url"] = "https://app.kelvo.ir/game";
    ASSERT_TRUE(call(app, caller_, "kelvo_open_window", args).ok);
    ASSERT_EQ(app->created().size(), 1u);
    const auto s = app->created()[0];
    EXPECT_EQ(s.label, c.label);
    EXPECT_EQ(s.title, c.title);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
  }
}

TEST_F(WindowCommands, OpenWindowOfAnOpenLabelBringsItForwardUntouched) {
  // Kept in a variable so that its calls and address can be read after the command has run.
  auto open = std::make_shared<TestWindow>("kelvo-battle-1", "https://app.kelvo.ir/first");
  app_->add_window(open);
  auto got = call(app_, caller_, "kelvo_open_window",
                  {{"url", "https://app.kelvo.ir/second"}, {"label", "kelvo-battle-1"}, {"width", 500}});
  ASSERT_TRUE(got.ok) << got.error;
  // The label decides alone: the other address and the width of 500 are ignored, so the page in
  // the open window is neither reloaded nor resized.
  EXPECT_TRUE(app_->created().empty());
  EXPECT_EQ(open->calls(), (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(open->url().value(), "https://app.kelvo.ir/first");
}

TEST(OpenAppWindow, RefusesAddressesOffThePlatformHost) {
  // The accepted path starts this program again; the end-to-end tests cover it.
  struct Case {
    // The same kinds of refusal as for kelvo_open_window, but this command's errors carry no
    // command name in front.
    std::string url, error;
  } cases[] = {
      {"nope", "bad address"},
      {"http://app.kelvo.ir/app/brightacre", "foreign host refused"},
      {"https://api.kelvo.ir/", "foreign host refused"},
  };
  auto app = std::make_shared<TestApp>();
  auto window = std::make_shared<TestWindow>("main", "https://app.kelvo.ir/");
  for (const auto& c : cases) EXPECT_EQ(call(app, window, "kelvo_open_app_window", {{"url", c.url}}).error, c.error) << c.url;
}

}  // namespace
