// The invoke bridge in a real web view: answers, refusals, raw payloads, the invoke key, events.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <glib.h>

#include "webshell/builder.h"
#include "webshell/main_thread.h"

using webshell::Json;

namespace {

std::vector<std::uint8_t> brotli(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Admits every local page, refuses one command everywhere, and refuses other windows.
class TestPolicy : public webshell::AccessPolicy {
 public:
  bool allows(const webshell::CallSite& site) const override {
    seen.push_back(std::string(site.key) + "@" + std::string(site.window_label) + (site.local ? " local" : " remote"));
    return site.local && site.key != "denied_cmd" && site.window_label == "probe";
  }
  mutable std::vector<std::string> seen;
};

const char* kProbe = R"JS(
(async () => {
  const r = {};
  const inv = window.__WEBSHELL__.invoke;
  r.keyVisible = typeof window.__WEBSHELL_KEY__;
  r.echo = await inv("echo", {a: 1, s: "\u06a9\"x"});
  try { await inv("fail", {}); r.fail = "resolved"; } catch (e) { r.fail = e; }
  try { await inv("denied_cmd", {}); } catch (e) { r.denied = e; }
  try { await inv("nothing_here", {}); } catch (e) { r.missing = e; }
  try { await inv("plugin:nope|x", {}); } catch (e) { r.missingPlugin = e; }
  r.raw = await inv("raw", new Uint8Array([1, 2, 3, 250]));
  r.rawBuffer = await inv("raw", new Uint8Array([9, 8]).buffer);
  r.later = await inv("later", {});
  // A page that hooks serialisation sees its own arguments, never the invoke key.
  const seen = [];
  const realStringify = JSON.stringify;
  Object.defineProperty(Object.prototype, "toJSON", {configurable: true, value: function () { seen.push(Object.keys(this)); return this; }});
  JSON.stringify = function (v) { seen.push(Object.keys(Object(v))); return realStringify(v); };
  String = function (v) { seen.push(["string"]); return "" + v; };
  r.hooked = await inv("echo", {z: 1});
  delete Object.prototype.toJSON;
  JSON.stringify = realStringify;
  r.leak = seen.some(keys => keys.includes("key"));
  // The native handler lives in the bridge's own script world: the page has no way to post to it.
  r.channel = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.webshell);
  const heard = new Promise(res => window.__WEBSHELL__.event.listen("ping", e => res(e.payload)));
  await new Promise(res => setTimeout(res, 50));
  await inv("emit_me", {});
  r.event = await heard;
  await inv("report", r);
})();
)JS";

}  // namespace

TEST(Bridge, RealWebView) {
  auto policy = std::make_shared<TestPolicy>();
  webshell::Context context;
  context.config.security.global_api = true;
  context.access = policy;
  context.assets.push_back({"/index.html", brotli("<!doctype html><title>t</title><body>probe</body>"), {}});

  std::optional<Json> report;
  webshell::Builder builder;
  builder.invoke_handler([&](webshell::InvokeMessage& m) {
    if (m.command == "echo") m.resolver->resolve(m.body.json);
    else if (m.command == "fail") m.resolver->reject("nope: it failed");
    else if (m.command == "raw") m.resolver->resolve(m.body.raw ? Json(m.body.bytes) : Json("not raw"));
    else if (m.command == "later") {
      auto resolver = m.resolver;
      m.app->runtime().spawn([resolver] { resolver->resolve("from a worker"); });
    } else if (m.command == "emit_me") {
      (void)m.app->emit("ping", {{"n", 5}});
      m.resolver->resolve(nullptr);
    } else if (m.command == "report") {
      report = m.body.json;
      m.resolver->resolve(nullptr);
      (void)m.app->request_exit(0);
    } else {
      return false;
    }
    return true;
  });
  builder.setup([](webshell::App& app) -> webshell::Status {
    webshell::WindowSettings s;
    s.label = "probe";
    s.url = "/index.html";
    s.app_asset = true;
    s.init_scripts.push_back(kProbe);
    auto w = app->create_window(s);
    if (!w) return std::unexpected(w.error());
    return {};
  });
  auto app = builder.build(std::move(context));
  ASSERT_TRUE(app) << app.error();
  g_timeout_add_seconds(30, [](gpointer) -> gboolean { std::abort(); }, nullptr);
  EXPECT_EQ(app->run(), 0);

  ASSERT_TRUE(report);
  const Json& r = *report;
  EXPECT_EQ(r["keyVisible"], "undefined");
  EXPECT_EQ(r["echo"], Json({{"a", 1}, {"s", "\u06a9\"x"}}));
  EXPECT_EQ(r["fail"], "nope: it failed");
  EXPECT_EQ(r["denied"], "Command denied_cmd not allowed by ACL");
  EXPECT_EQ(r["missing"], "Command nothing_here not found");
  EXPECT_EQ(r["missingPlugin"], "Command plugin:nope|x not found");
  EXPECT_EQ(r["raw"], Json::array({1, 2, 3, 250}));
  EXPECT_EQ(r["rawBuffer"], Json::array({9, 8}));
  EXPECT_EQ(r["later"], "from a worker");
  EXPECT_EQ(r["hooked"], Json({{"z", 1}}));
  EXPECT_EQ(r["leak"], false);
  EXPECT_EQ(r["channel"], "undefined");
  EXPECT_EQ(r["event"], Json({{"n", 5}}));
  // The two echoes reached the access check once each.
  EXPECT_EQ(std::count(policy->seen.begin(), policy->seen.end(), "echo@probe local"), 2);
}
