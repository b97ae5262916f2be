/*
 * Resolves the shell's capability and the permission manifests into access rules, then asks those
 * rules about single calls. The resolution tests look into the table itself: which command keys it
 * holds, and which windows and remote addresses each key is tied to. The check tests go through
 * `allows`, which weighs the command key, the window and webview labels, the page's address and
 * whether the page is local. Two more suites try the address pattern and the label glob on their
 * own, where the shell's overlapping patterns would hide a mistake. Tests that need a different
 * capability change a copy of the shell's, so they don't affect each other.
 */
#include "context/access_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "context/context.h"
#include "context/patterns.h"
#include "settings/settings.h"
#include "url/url.h"

namespace {

using context::AccessRules;

// A failed resolution is recorded with its error text and then returned as null, because the fatal
// ASSERT macros can't be used in a function that returns a value. Callers must therefore assert
// the pointer before they use it, or one broken capability would crash the whole test program.
std::shared_ptr<const AccessRules> shell_rules() {
  auto r = AccessRules::create(context::shell_capability(), context::all_manifests());
  EXPECT_TRUE(r.has_value()) << r.error();
  return r ? *r : nullptr;
}

// Makes a std::string of the view, so that the constants below can be joined to literals with `+`.
std::string host(std::string_view h) { return std::string(h); }
const std::string kPlatform = host(settings::platform_host);
const std::string kService = host(settings::service_host);
const std::string kDomain = host(settings::maker_domain);
// Built from kPlatform, so it has to stay below it: globals of one file are initialised in the
// order they are written.
const std::string kStart = "https://" + kPlatform + "/app/brightacre?standalone=1&sv=1.0.0.3";

TEST(ContextAccessResolution, EveryKeyHasTheFourEntriesInOrder) {
  auto rules = shell_rules();
  ASSERT_TRUE(rules);
  const auto& allowed = rules->rules().allowed;
  // 92 framework keys and 30 own commands make 122. A command added to either group changes this
  // number.
  EXPECT_EQ(allowed.size(), 122u);
  EXPECT_TRUE(rules->rules().denied.empty());
  const std::vector<std::string> remote = {"https://" + kPlatform, "https://" + kService, "https://*." + kDomain};
  for (const auto& [key, entries] : allowed) {
    ASSERT_EQ(entries.size(), 4u) << key;
    // The first entry names no remote address and is the one that serves local pages. The remote
    // entries follow in the capability's order, so entry `i` is compared with `remote[i - 1]`.
    EXPECT_FALSE(entries[0].remote.has_value()) << key;
    for (std::size_t i = 1; i < 4; ++i) {
      ASSERT_TRUE(entries[i].remote.has_value()) << key;
      EXPECT_EQ(entries[i].remote->text(), remote[i - 1]) << key;
    }
    for (const auto& e : entries) {
      // The window patterns are repeated in each entry, so a window must fit whichever entry
      // admits the address.
      ASSERT_EQ(e.windows.size(), 3u);
      EXPECT_EQ(e.windows[0].text(), "main");
      EXPECT_EQ(e.windows[1].text(), "kelvo-battle-*");
      EXPECT_EQ(e.windows[2].text(), "private-*");
      EXPECT_TRUE(e.webviews.empty());
    }
  }
}

TEST(ContextAccessResolution, KeysAreTheOwnCommandsAndTheAdmittedFrameworkCommands) {
  auto rules = shell_rules();
  ASSERT_TRUE(rules);
  const auto& allowed = rules->rules().allowed;
  // These loops prove that nothing is missing. That nothing is left over follows from the count of
  // 122 in the test above together with the 92 counted below.
  for (const auto& command : context::own_commands()) EXPECT_TRUE(allowed.contains(command)) << command;
  auto framework = context::framework_command_keys();
  for (const auto& key : framework) EXPECT_TRUE(allowed.contains(key)) << key;

  // Per plugin, as the default sets grant them (92 in all).
  std::map<std::string, int> per_plugin;
  // Cuts the plugin's name out of the key. "plugin:" is 7 characters long, so for
  // "plugin:window|title" the bar is at 13 and the 6 characters from 7 on give "window".
  for (const auto& key : framework) per_plugin[key.substr(7, key.find('|') - 7)]++;
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},     {"image", 5},
                                               {"menu", 22}, {"path", 8},      {"resources", 1},
                                               {"tray", 12}, {"webview", 4},   {"window", 28}};
  EXPECT_EQ(per_plugin, expected);

  // Reads and the internal maximize toggle are in; what moves, closes, shows or navigates is not.
  for (const char* in : {"plugin:window|title", "plugin:window|inner_size", "plugin:window|is_maximized",
                         "plugin:window|internal_toggle_maximize", "plugin:app|version", "plugin:event|listen",
                         "plugin:webview|internal_toggle_devtools"})
    EXPECT_TRUE(allowed.contains(in)) << in;
  for (const char* out : {"plugin:window|set_size", "plugin:window|close", "plugin:window|show",
                          "plugin:window|hide", "plugin:window|set_focus", "plugin:window|set_position",
                          "plugin:window|toggle_maximize", "plugin:webview|webview_navigate",
                          "plugin:webview|create_webview", "plugin:app|default_window_icon", "plugin:app|app_hide"})
    EXPECT_FALSE(allowed.contains(out)) << out;
}

// One row of the decision table: a call, described by its key, window label, page address and
// local flag, and the answer expected for it. `name` becomes part of the test's name.
struct CheckCase {
  const char* name;
  std::string key;
  std::string window;
  std::string url;
  bool local;
  bool allowed;
};

// GoogleTest finds this by its name and parameter type and prints the call in words when a case
// fails. Without it the report would show the struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.key << " from window '" << c.window << "' at " << c.url << (c.local ? " (local)" : "");
}

class ContextAccessCheckTable : public ::testing::TestWithParam<CheckCase> {};

// The rules are resolved once and shared by all rows, which is sound because they are const. The
// webview label is passed empty: the shell's entries hold no webview patterns, so the window label
// alone decides that side.
TEST_P(ContextAccessCheckTable, Decides) {
  static auto rules = shell_rules();
  ASSERT_TRUE(rules);
  const auto& c = GetParam();
  webshell::CallSite site{c.key, c.window, "", c.url, c.local};
  EXPECT_EQ(rules->allows(site), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Context, ContextAccessCheckTable,
    ::testing::Values(
        CheckCase{"start_address", "kelvo_window_ctl", "main", kStart, false, true},
        CheckCase{"framework_query", "plugin:window|title", "main", kStart, false, true},
        CheckCase{"service_host", "tts_available", "main", "https://" + kService + "/x", false, true},
        CheckCase{"plain_http", "tts_available", "main", "http://" + kPlatform + "/app/brightacre", false, false},
        CheckCase{"bare_maker_domain", "tts_available", "main", "https://" + kDomain + "/", false, false},
        CheckCase{"other_subdomain", "tts_available", "main", "https://shop." + kDomain + "/", false, true},
        CheckCase{"subdomain_of_subdomain", "tts_available", "main", "https://a.b." + kDomain + "/", false, true},
        CheckCase{"lookalike_domain", "tts_available", "main", "https://evil" + kDomain + "/", false, false},
        CheckCase{"maker_domain_as_prefix", "tts_available", "main", "https://" + kPlatform + ".evil.example/", false,
                  false},
        CheckCase{"capital_letter_host", "tts_available", "main", "https://APP." + kDomain + "/", false, true},
        CheckCase{"default_port_written_out", "tts_available", "main", "https://" + kPlatform + ":443/p?q#f", false,
                  true},
        CheckCase{"other_port", "tts_available", "main", "https://" + kPlatform + ":8443/p?q#f", false, false},
        CheckCase{"http_port_on_https", "tts_available", "main", "https://" + kPlatform + ":80/", false, false},
        CheckCase{"default_port_with_leading_zero", "tts_available", "main", "https://" + kPlatform + ":0443/", false,
                  true},
        CheckCase{"trailing_dot_host", "tts_available", "main", "https://" + kPlatform + "./", false, false},
        CheckCase{"trailing_dot_subdomain", "tts_available", "main", "https://shop." + kDomain + "./", false, false},
        CheckCase{"encoded_trailing_dot", "tts_available", "main", "https://" + kPlatform + "%2E/", false, false},
        CheckCase{"fullwidth_dots", "tts_available", "main", "https://app\xEF\xBC\x8E" + kDomain + "/", false, true},
        CheckCase{"platform_host_as_user_info", "tts_available", "main", "https://" + kPlatform + "@example.com/",
                  false, false},
        CheckCase{"other_site", "tts_available", "main", "https://example.com/", false, false},
        CheckCase{"not_an_address", "tts_available", "main", "not a url", false, false},
        CheckCase{"private_nothing_after", "tts_available", "private-", kStart, false, true},
        CheckCase{"kelvo_battle_no_dash", "tts_available", "kelvo-battle", kStart, false, false},
        CheckCase{"kelvo_battle_7", "plugin:event|listen", "kelvo-battle-7", kStart, false, true},
        CheckCase{"Main_capital", "tts_available", "Main", kStart, false, false},
        CheckCase{"mainx", "tts_available", "mainx", kStart, false, false},
        CheckCase{"kelvo_game", "plugin:event|listen", "kelvo-game", kStart, false, false},
        CheckCase{"kelvo_game_own", "kelvo_window_ctl", "kelvo-game", kStart, false, false},
        CheckCase{"local", "plugin:app|name", "main", "webshell://localhost/index.html", true, true},
        CheckCase{"local_wrong_label", "plugin:app|name", "kelvo-game", "webshell://localhost/", true, false},
        CheckCase{"not_local_custom_scheme", "plugin:app|name", "main", "webshell://localhost/", false, false},
        CheckCase{"vesko_key", "vesko_devtools", "main", kStart, false, true},
        CheckCase{"unknown_key", "kelvo_nope", "main", kStart, false, false},
        CheckCase{"ungranted_framework_key", "plugin:window|close", "main", kStart, false, false},
        CheckCase{"default_icon_refused", "plugin:app|default_window_icon", "main", kStart, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The patterns name no port, so they stand for the default one alone: an address on any
// other port is refused for every command, through each of the three patterns.
TEST(ContextAccessCheck, OtherPortsAreRefusedForEveryCommand) {
  auto rules = shell_rules();
  ASSERT_TRUE(rules);
  // The third host is covered by the wildcard pattern alone, the first two also by their exact
  // patterns.
  for (const std::string& host : {kPlatform, kService, "a." + kDomain}) {
    for (const char* port : {":8443", ":9", ":1", ":65535", ":444"}) {
      const std::string admitted = "https://" + host + "/app/brightacre";
      const std::string refused = "https://" + host + port + "/app/brightacre";
      for (const auto& [key, entries] : rules->rules().allowed) {
        // The same address without the port is checked first, so that the refusal after it can
        // only come from the port.
        EXPECT_TRUE(rules->allows({key, "main", "", admitted, false})) << key << " " << admitted;
        EXPECT_FALSE(rules->allows({key, "main", "", refused, false})) << key << " " << refused;
      }
    }
  }
}

TEST(ContextAccessCheck, WebviewLabelPatternsAdmitWhenGiven) {
  context::Capability cap = context::shell_capability();
  // With the window patterns emptied, the label "main" admits nothing any more, and the answer
  // rests on the webview label. The second call differs by one capital letter, since labels are
  // compared with case.
  cap.windows = {};
  cap.webviews = {"panel-*"};
  auto rules = AccessRules::create(cap, context::all_manifests());
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_TRUE((*rules)->allows({"tts_stop", "main", "panel-1", kStart, false}));
  EXPECT_FALSE((*rules)->allows({"tts_stop", "main", "Panel-1", kStart, false}));
}

TEST(ContextAccessCheck, DeniedRulesWinOverAllowed) {
  context::Capability cap = context::shell_capability();
  // The capability already allows this command, so the key ends up both allowed and denied. The
  // second call shows that the denial stays with its own key.
  cap.permissions.push_back("deny-tts-stop");
  auto rules = AccessRules::create(cap, context::all_manifests());
  ASSERT_TRUE(rules) << rules.error();
  EXPECT_FALSE((*rules)->allows({"tts_stop", "main", "", kStart, false}));
  EXPECT_TRUE((*rules)->allows({"tts_speak", "main", "", kStart, false}));
}

TEST(ContextAccessResolution, BrokenCapabilityFailsCreation) {
  // Each string is added alone to a fresh copy of a capability that resolves, so the failure is
  // due to that string. Refused are a missing scheme or host, a star that is not the whole first
  // label, and a port, path, query or user name.
  for (const char* bad : {"app.kelvo.ir", "https://", "https://*.", "https://app.kelvo.ir:8443",
                          "https://app.kelvo.ir/path", "https://app.kelvo.ir?q", "https://*app.kelvo.ir",
                          "https://a.*.kelvo.ir", "https://user@app.kelvo.ir", "ht tps://app.kelvo.ir"}) {
    context::Capability cap = context::shell_capability();
    cap.remote_urls.push_back(bad);
    EXPECT_FALSE(AccessRules::create(cap, context::all_manifests()).has_value()) << bad;
  }
  context::Capability cap = context::shell_capability();
  cap.permissions.push_back("allow-kelvo-not-a-command");
  auto r = AccessRules::create(cap, context::all_manifests());
  ASSERT_FALSE(r.has_value());
  // The error has to name the permission, or whoever edits the capability could not tell which
  // line is wrong.
  EXPECT_NE(r.error().find("allow-kelvo-not-a-command"), std::string::npos);
  // Starts again from the good capability. With the unknown permission still in the list, creation
  // would fail for that reason and the unknown set would go untested.
  cap = context::shell_capability();
  cap.permissions.push_back("core:nowhere:default");
  EXPECT_FALSE(AccessRules::create(cap, context::all_manifests()).has_value());
}

// The shell's exact hosts lie under its wildcard domain, which hides a loose exact match from
// the table above; a pattern of its own shows it.
TEST(ContextAddressPattern, AnExactHostAdmitsThatHostAlone) {
  // The bare domain is used because the wildcard pattern does not cover it.
  auto exact = context::AddressPattern::compile("https://" + kDomain);
  ASSERT_TRUE(exact) << exact.error();
  struct A {
    std::string address;
    bool match;
  };
  for (const A& a : {A{"https://" + kDomain + "/", true}, A{"https://" + kDomain + ":443/x", true},
                     A{"https://evil" + kDomain + "/", false}, A{"https://shop." + kDomain + "/", false},
                     A{"https://" + kDomain + ".evil.example/", false}, A{"http://" + kDomain + "/", false}}) {
    // Patterns match parsed addresses, not text, so a string that doesn't parse must stop the test
    // before `*parsed` is read.
    auto parsed = url::parse(a.address);
    ASSERT_TRUE(parsed) << a.address;
    EXPECT_EQ(exact->matches(*parsed), a.match) << a.address;
  }
}

TEST(ContextLabelGlob, MatchesWholeLabel) {
  struct G {
    const char* pattern;
    const char* label;
    bool match;
  };
  // A star stands for any run of characters, also an empty one, and the text around it must fit
  // without overlap. "ab*ba" refuses "aba" because the prefix and the suffix need four characters
  // and the middle b can't serve both; "abba" is the shortest label that fits. An empty pattern
  // fits the empty label alone.
  for (const G& g : {G{"main", "main", true}, G{"main", "mainx", false}, G{"main", "xmain", false},
                     G{"main", "", false}, G{"*", "", true}, G{"*", "anything", true}, G{"a*", "a", true},
                     G{"*a", "ba", true}, G{"*a", "ab", false}, G{"a*b*c", "abc", true}, G{"a*b*c", "axxbyyc", true},
                     G{"a*b*c", "acb", false}, G{"ab*ba", "aba", false}, G{"ab*ba", "abba", true},
                     G{"a**b", "ab", true}, G{"", "", true}, G{"", "x", false}}) {
    EXPECT_EQ(context::LabelGlob::compile(g.pattern).matches(g.label), g.match) << g.pattern << " / " << g.label;
  }
}

}  // namespace
