/*
 * Examines the generated context, the one object the shell hands to the web-shell layer: its
 * identity and security settings, its access policy, its embedded page and window icon. The
 * expected values come from the source tree where possible, so an embedded copy that falls behind
 * its file shows up as a difference. The manifests behind the access policy and the version parser
 * are tested directly, and the last test holds the written command list against the keys in the
 * code. Since files are read by relative path, the tests depend on where the source directory is
 * found.
 */
#include "context/context.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <tuple>

#include "context/access_rules.h"
#include "context/semver.h"
#include "tests/unit/shared-signin/test_support.h"

namespace {

// Takes a path relative to the source directory, which comes from KL_SOURCE_DIR. When that is
// unset, the tests have to be run from the top of the source tree.
std::string source_file(const std::string& rel) {
  const char* top = std::getenv("KL_SOURCE_DIR");
  return testing_support::read_file(std::filesystem::path(top ? top : ".") / rel);
}

// The identity's values are checked where they show (the app plugin, the package); here, that
// the context is put together from one identity, with files that exist and the resolved rules.
TEST(ContextIdentity, GeneratedContextCarriesTheConfiguration) {
  auto ctx = context::generate_context();
  ASSERT_TRUE(ctx) << ctx.error();
  EXPECT_EQ(ctx->package.name, ctx->config.product_name);
  auto version = context::parse_semver(ctx->config.version);
  ASSERT_TRUE(version) << version.error();
  // The package holds the version in parsed form and the configuration holds it as text, so the
  // text is parsed again and all five parts are compared at once, pre-release and build included.
  EXPECT_EQ(std::tie(ctx->package.version.major, ctx->package.version.minor, ctx->package.version.patch,
                     ctx->package.version.pre, ctx->package.version.build),
            std::tie(version->major, version->minor, version->patch, version->pre, version->build));
  ASSERT_FALSE(ctx->config.bundle_icons.empty());
  for (const auto& icon : ctx->config.bundle_icons) EXPECT_FALSE(source_file(icon).empty()) << icon;
  // No policy or isolation frame that would stop the injected page scripts; the global page API everywhere.
  EXPECT_TRUE(ctx->config.security.csp.empty());
  EXPECT_TRUE(ctx->config.security.dev_csp.empty());
  EXPECT_FALSE(ctx->config.security.freeze_prototype);
  EXPECT_TRUE(ctx->config.security.global_api);
  EXPECT_FALSE(ctx->config.security.isolation);
  EXPECT_FALSE(ctx->config.security.asset_protocol);
  EXPECT_TRUE(ctx->global_api_scripts.empty());

  // The policy handed over is the resolved rules.
  auto rules = std::dynamic_pointer_cast<const context::AccessRules>(ctx->access);
  // The context carries its policy through a base class pointer. The cast gives null for any other
  // kind of policy, and the assert then stops the test before the rules are read.
  ASSERT_TRUE(rules);
  auto resolved = context::AccessRules::create(context::shell_capability(), context::all_manifests());
  ASSERT_TRUE(resolved) << resolved.error();
  // Compares the command keys and their order, not the entries behind them; the access rules tests
  // cover those.
  std::vector<std::string> handed, wanted;
  for (const auto& [key, entries] : rules->rules().allowed) handed.push_back(key);
  for (const auto& [key, entries] : (*resolved)->rules().allowed) wanted.push_back(key);
  EXPECT_EQ(handed, wanted);
}

TEST(ContextAssets, IndexDecompressesToThePlaceholderDocument) {
  auto ctx = context::generate_context();
  ASSERT_TRUE(ctx) << ctx.error();
  ASSERT_EQ(ctx->assets.size(), 1u);
  const auto& asset = ctx->assets[0];
  EXPECT_EQ(asset.path, "/index.html");
  EXPECT_TRUE(asset.csp_hashes.empty());

  std::string doc(4096, '\0');
  // `size` goes in as the room in the buffer and comes back as the number of bytes written. A page
  // longer than 4096 bytes would make the decoder report something other than success, so the
  // buffer has to grow with the page.
  size_t size = doc.size();
  ASSERT_EQ(BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                    reinterpret_cast<std::uint8_t*>(doc.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  // Cuts off the unused zero bytes, which would otherwise make the comparison with the file fail.
  doc.resize(size);
  EXPECT_EQ(doc.size(), 472u);
  EXPECT_LT(asset.brotli.size(), doc.size());
  EXPECT_EQ(doc, source_file("dist-stub/index.html"));
  EXPECT_TRUE(doc.starts_with("<!doctype html>\n"));
  EXPECT_NE(doc.find("<body></body>"), std::string::npos);
  EXPECT_EQ(doc.find("<script"), std::string::npos);
}

TEST(ContextAssets, DefaultWindowIconIsAMostlyTransparentEmblem) {
  auto ctx = context::generate_context();
  ASSERT_TRUE(ctx) << ctx.error();
  const auto& icon = ctx->default_window_icon;
  EXPECT_EQ(icon.width, 16u);
  EXPECT_EQ(icon.height, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  int transparent = 0, opaque = 0;
  // Pixels are four bytes with alpha last, so the walk starts at 3 and steps by 4. The 1024 bytes
  // are 16 x 16 = 256 pixels, and more than 128 clear ones means over half of the icon.
  // Half-transparent pixels count on neither side.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    if (icon.rgba[i] == 0) ++transparent;
    if (icon.rgba[i] == 0xff) ++opaque;
  }
  EXPECT_GT(transparent, 128);
  EXPECT_GT(opaque, 0);
}

TEST(ContextPermissions, ManifestsHoldTheDeclaredPermissions) {
  auto app = context::app_manifest();
  // An allow and a deny permission for each of the 30 own commands.
  EXPECT_EQ(app.permissions.size(), 60u);
  EXPECT_FALSE(app.default_set.has_value());
  EXPECT_TRUE(app.sets.empty());
  for (const auto& command : context::own_commands()) {
    // Permission identifiers use dashes where commands use underscores: "kelvo_window_ctl" is
    // granted by "allow-kelvo-window-ctl". `at` throws when the identifier is missing, which fails
    // the test.
    auto suffix = context::permission_suffix(command);
    const auto& allow = app.permissions.at("allow-" + suffix);
    const auto& deny = app.permissions.at("deny-" + suffix);
    EXPECT_EQ(allow.allow, std::vector<std::string>{command});
    EXPECT_TRUE(allow.deny.empty());
    EXPECT_EQ(deny.deny, std::vector<std::string>{command});
    EXPECT_TRUE(deny.allow.empty());
    EXPECT_FALSE(allow.description || deny.description);
  }
  EXPECT_EQ(app.permissions.begin()->first, "allow-kelvo-app-ready");  // kept in identifier order
  EXPECT_TRUE(app.permissions.contains("allow-kelvo-window-ctl"));

  auto fw = context::framework_manifests();
  // The first number counts a manifest's permissions, the second the members of its default set.
  // Leaving out "core", whose members are the other nine default sets, the second numbers add up
  // to the 92 framework keys.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> counts = {
      {"core", {0, 9}},          {"core:app", {30, 8}},  {"core:event", {8, 4}},
      {"core:image", {10, 5}},   {"core:menu", {44, 22}}, {"core:path", {16, 8}},
      {"core:resources", {2, 1}}, {"core:tray", {24, 12}}, {"core:webview", {36, 4}},
      {"core:window", {156, 28}}};
  // Checked first because the loop visits just the names listed here and would pass over an extra
  // manifest.
  ASSERT_EQ(fw.size(), counts.size());
  for (const auto& [name, want] : counts) {
    const auto& m = fw.at(name);
    EXPECT_EQ(m.permissions.size(), want.first) << name;
    ASSERT_TRUE(m.default_set) << name;
    EXPECT_EQ(m.default_set->members.size(), want.second) << name;
  }
  EXPECT_EQ(fw.at("core").default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(ContextSemVer, ParsesStrictly) {
  struct Ok {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  // A numeric pre-release part may not start with a zero, but build data may, hence "build.007"
  // here and "1.0.0-01" among the refused. The last row is the largest 64-bit number; one more is
  // refused below instead of wrapping round to 0.
  for (const Ok& c : {Ok{"1.0.0", 1, 0, 0, "", ""}, Ok{"0.0.0", 0, 0, 0, "", ""},
                      Ok{"10.20.30", 10, 20, 30, "", ""}, Ok{"1.2.3-alpha.1", 1, 2, 3, "alpha.1", ""},
                      Ok{"1.2.3-0.x-y", 1, 2, 3, "0.x-y", ""}, Ok{"1.2.3+build.007", 1, 2, 3, "", "build.007"},
                      Ok{"1.2.3-rc-1+b-2", 1, 2, 3, "rc-1", "b-2"},
                      Ok{"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""}}) {
    auto v = context::parse_semver(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
  }
  // The whole text must be a version: surrounding spaces, a leading "v" and a fourth number are
  // all refused, as are empty parts after a dash, a plus or a dot.
  for (const char* bad : {"", "1", "1.0", "1.0.0.3", "01.0.0", "1.00.0", "1.0.01", "v1.0.0", " 1.0.0",
                          "1.0.0 ", "1..0", "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.0-01", "1.0.0-a_b",
                          "1.0.0+a+b", "-1.0.0", "1.0.x", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(context::parse_semver(bad).has_value()) << "'" << bad << "'";
  }
}

}  // namespace

namespace {

// The command contract handed to the web-shell layer must list exactly the admitted keys.
TEST(ContextPermissions, FrameworkCommandDocumentListsTheAdmittedKeys) {
  std::string doc = source_file("context/framework_commands.md");
  std::vector<std::string> listed;
  std::size_t at = 0;
  // A table row is known by its line break, bar and backquote. These take four characters, so the
  // key starts at `at + 4` and runs to the closing backquote.
  while ((at = doc.find("\n| `plugin:", at)) != std::string::npos) {
    std::size_t start = at + 4, end = doc.find('`', start);
    std::string key = doc.substr(start, end - start);
    // Inside a Markdown table the bar of a key is written with a backslash before it. Removing
    // that one character turns "plugin:app\|name" into "plugin:app|name".
    if (auto bar = key.find("\\|"); bar != std::string::npos) key.erase(bar, 1);
    listed.push_back(key);
    at = end;
  }
  // Vectors are compared in order, so the rows must also stand in the same order as the keys in
  // the code, and a doubled row fails.
  EXPECT_EQ(listed, context::framework_command_keys());
}

}  // namespace
