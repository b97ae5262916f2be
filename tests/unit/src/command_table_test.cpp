// The dispatch rule and the framework's argument decoding.
#include <gtest/gtest.h>

#include "src/args.h"
#include "src/command_table.h"
#include "webshell/testing/testing.h"

using shell::find_command;
using shell::Runs;
using webshell::Json;

namespace {
const std::pair<const char*, Runs> kAll[] = {
    {"tts_stop", Runs::main_thread},
    {"tts_speak", Runs::main_thread},
    {"tts_available", Runs::main_thread},
    {"kelvo_gate_open", Runs::main_thread},
    {"kelvo_gate_show", Runs::main_thread},
    {"kelvo_app_ready", Runs::main_thread},
    {"kelvo_update_begin", Runs::main_thread},
    {"kelvo_update_chunk", Runs::main_thread},
    {"kelvo_update_install", Runs::main_thread},
    {"kelvo_window_ctl", Runs::task},
    {"kelvo_open_window", Runs::task},
    {"kelvo_open_app_window", Runs::main_thread},
    {"kelvo_signin_mint", Runs::task},
    {"kelvo_signin_share", Runs::task},
    {"kelvo_signin_state", Runs::main_thread},
    {"kelvo_signin_forget", Runs::task},
    {"kelvo_signin_forget_here", Runs::task},
    {"kelvo_dolvik_begin", Runs::main_thread},
    {"kelvo_dolvik_chunk", Runs::main_thread},
    {"kelvo_dolvik_cancel", Runs::main_thread},
    {"kelvo_dolvik_install", Runs::task},
    {"kelvo_dolvik_installed", Runs::task},
    {"kelvo_dolvik_launch", Runs::main_thread},
    {"kelvo_rd_info", Runs::task},
    {"kelvo_rd_start", Runs::task},
    {"kelvo_rd_new_password", Runs::task},
    {"kelvo_rd_set_password", Runs::task},
};
}  // namespace

TEST(CommandTable, ExactlyTheTwentySevenNames) {
  for (auto [name, runs] : kAll) {
    const auto* info = find_command(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(info->name, name);
    EXPECT_EQ(info->runs, runs) << name;
    // One letter off, or another letter case, is no command.
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    EXPECT_EQ(find_command(upper), nullptr) << upper;
    std::string changed = name;
    changed.back() = changed.back() == 'x' ? 'y' : 'x';
    EXPECT_EQ(find_command(changed), nullptr) << changed;
    std::string longer = std::string(name) + "_";
    EXPECT_EQ(find_command(longer), nullptr) << longer;
  }
  for (std::string other : {std::string("vesko_devtools"), std::string("vesko_private_window"),
                            std::string("vesko_set_options"), std::string(), std::string("plugin:app|name"),
                            std::string("kelvo_signin_stat\0", 18)}) {
    EXPECT_EQ(find_command(other), nullptr) << other;
  }
  // Names of the lengths that no command has are never looked at.
  for (size_t n : {10u, 11u, 12u, 23u}) EXPECT_EQ(find_command(std::string(n, 'k')), nullptr);
  EXPECT_EQ(find_command("kelvo_app_read"), nullptr);  // 14 letters, a prefix of a command
}

class Dispatch : public ::testing::Test {
 protected:
  std::shared_ptr<webshell::testing::TestApp> app = std::make_shared<webshell::testing::TestApp>();
  std::shared_ptr<webshell::testing::TestWindow> window =
      std::make_shared<webshell::testing::TestWindow>("main", "https://app.kelvo.ir/app/brightacre");

  std::optional<webshell::testing::TestResolver::Answer> call(const std::string& command, Json args, bool* handled = nullptr,
                                                             bool raw = false) {
    bool h = false;
    auto a = webshell::testing::answer(app, window, command, std::move(args), [&](webshell::InvokeMessage& m) {
      m.body.raw = raw;
      h = shell::dispatch_command(m);
      if (!h) m.resolver->resolve(nullptr);  // nothing else answers it
    });
    if (handled) *handled = h;
    if (!h) return std::nullopt;
    return a;
  }
};

TEST_F(Dispatch, UnknownNamesAreNotHandled) {
  bool handled = true;
  EXPECT_FALSE(call("vesko_devtools", Json::object(), &handled));
  EXPECT_FALSE(handled);
  EXPECT_FALSE(call("TTS_STOP", Json::object(), &handled));
  EXPECT_FALSE(handled);
}

TEST_F(Dispatch, ArgumentErrorsNameCommandAndKey) {
  auto missing = call("tts_speak", Json::object());
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->value.get<std::string>().find("`text`"), std::string::npos);
  EXPECT_NE(missing->value.get<std::string>().find("tts_speak"), std::string::npos);

  auto typed = call("tts_speak", {{"text", "hi"}, {"rate", "fast"}});
  ASSERT_TRUE(typed);
  EXPECT_FALSE(typed->ok);
  EXPECT_NE(typed->value.get<std::string>().find("`rate`"), std::string::npos);

  auto raw = call("tts_speak", Json::object(), nullptr, true);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->ok);
  EXPECT_NE(raw->value.get<std::string>().find("raw payload"), std::string::npos);
}

TEST(Args, Decoding) {
  webshell::InvokeBody body;
  body.json = {{"s", "x"}, {"n", nullptr}, {"i", -3}, {"u", 7}, {"f", 1.5}, {"b", true}};
  EXPECT_EQ(*shell::args::required_string(body, "c", "s"), "x");
  EXPECT_FALSE(shell::args::required_string(body, "c", "n"));  // null is not given
  EXPECT_FALSE(shell::args::optional_string(body, "c", "n")->has_value());
  EXPECT_FALSE(shell::args::optional_string(body, "c", "zz")->has_value());
  EXPECT_FALSE(shell::args::optional_string(body, "c", "i"));
  // Any JSON number is a number.
  EXPECT_EQ(**shell::args::optional_number(body, "c", "i"), -3.0);
  EXPECT_EQ(**shell::args::optional_number(body, "c", "u"), 7.0);
  EXPECT_EQ(**shell::args::optional_number(body, "c", "f"), 1.5);
  EXPECT_FALSE(shell::args::optional_number(body, "c", "b"));
  // An unsigned integer is only that.
  EXPECT_EQ(**shell::args::optional_unsigned(body, "c", "u"), 7u);
  EXPECT_FALSE(shell::args::optional_unsigned(body, "c", "i"));
  EXPECT_FALSE(shell::args::optional_unsigned(body, "c", "f"));
  EXPECT_FALSE(shell::args::optional_unsigned(body, "c", "n")->has_value());
}
