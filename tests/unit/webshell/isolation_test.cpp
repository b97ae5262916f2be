// The page boundary in a real web view: no route shows a page the invoke key, no frame and no
// forged address gets a call dispatched, and events go to the document that asked for them.
#include <gtest/gtest.h>

#include <glib.h>

#include <functional>
#include <regex>

#include "context/context.h"
#include "settings/settings.h"
#include "webshell/builder.h"
#include "webshell/gtk/gtk_app.h"
#include "webshell/main_thread.h"

using webshell::Json;
using webshell::gtk::NativeWindow;

namespace {

// The application's own rules; the test's "test_" commands get the rights of an own command.
class TestCommandsAsOwn : public webshell::AccessPolicy {
 public:
  explicit TestCommandsAsOwn(std::shared_ptr<const webshell::AccessPolicy> real) : real_(std::move(real)) {}
  bool allows(const webshell::CallSite& site) const override {
    webshell::CallSite own = site;
    // The test's own scheme keeps real history entries; its admitted pages stand for the maker's.
    std::string stand_in = settings::platform_base() + "/app/brightacre";
    if (site.url.starts_with(kAdmittedProbe)) own.url = stand_in;
    if (!site.key.starts_with("test_")) return real_->allows(own);
    own.key = "tts_available";
    return real_->allows(own);
  }
  static constexpr std::string_view kAdmittedProbe = "kelvo-probe://admitted/";

 private:
  std::shared_ptr<const webshell::AccessPolicy> real_;
};

std::string maker_page() { return settings::platform_base() + "/app/brightacre"; }
const char* kForeignPage = "https://other.example/app";

// The test's own channel from the page (main world, every frame), beside the bridge.
// `__probe.check(label)` reports every string of 64 characters or more that the page can reach:
// property names and values of every object reachable from its global, function sources, the
// DOM with its attributes, same-origin frames and opened windows, and what `__probe.seen`
// gathered (error messages, stacks, what passed through the page's serialisation hooks).
const char* kProbeLib = R"JS(
(function () {
  if (window.__probe) return;
  const stringify = JSON.stringify, ownKeys = Reflect.ownKeys, getProto = Object.getPrototypeOf;
  const describe = Object.getOwnPropertyDescriptor, fnText = Function.prototype.toString;
  const channel = window.webkit.messageHandlers.probe;
  const post = m => channel.postMessage(stringify(m));
  const seen = [];
  addEventListener("error", e => seen.push(String(e.message), String(e.error && e.error.stack)));
  addEventListener("unhandledrejection", e => seen.push(String(e.reason), String(e.reason && e.reason.stack)));
  function collect(roots) {
    const out = new Set(), done = new Set(), queue = roots.slice();
    const add = s => { if (typeof s === "string" && s.length >= 64) out.add(s); };
    const addDom = w => {
      try {
        const d = w.document;
        add(d.documentElement ? d.documentElement.outerHTML : "");
        for (const el of d.querySelectorAll("*"))
          for (const a of el.attributes) { add(a.name); add(a.value); }
        add(String(d.cookie)); add(String(w.location.href));
        for (const s of [w.localStorage, w.sessionStorage])
          for (let i = 0; s && i < s.length; i++) { add(s.key(i)); add(s.getItem(s.key(i))); }
      } catch (e) {}
    };
    for (const r of roots) if (r && r.window === r) addDom(r);
    for (const s of seen) add(s);
    while (queue.length && done.size < 60000) {
      const o = queue.shift();
      if (o === null || (typeof o !== "object" && typeof o !== "function") || done.has(o)) continue;
      done.add(o);
      try {
        if (typeof o === "function") add(fnText.call(o));
        for (const k of ownKeys(o)) {
          if (typeof k === "string") add(k);
          const d = describe(o, k);
          if (!d) continue;
          for (const v of [d.value, d.get, d.set]) {
            if (typeof v === "string") add(v);
            else if (v && (typeof v === "object" || typeof v === "function")) queue.push(v);
          }
        }
        queue.push(getProto(o));
      } catch (e) {}
    }
    return [...out];
  }
  function frames(w) {
    const all = [];
    try { for (let i = 0; i < w.frames.length; i++) { all.push(w.frames[i]); all.push(...frames(w.frames[i])); } } catch (e) {}
    return all;
  }
  window.__probe = {
    seen,
    src: window.__probeSrc,
    check(label, extra) {
      const roots = [window, document, ...frames(window), ...(extra || [])];
      post({label, top: window.top === window, strings: collect(roots)});
    },
    note(m) { post(m); },
    done() { post({done: true}); },
  };
})();
)JS";

// One page load of a step: the HTML and the address it is shown at.
struct Step {
  std::string html;
  std::string base;
  bool served = false;  // loaded from the test's own scheme at `base` rather than as a string
};

// Documents the test's own scheme serves, by address: for routes that need real history entries.
std::map<std::string, std::string>& served_pages() {
  static std::map<std::string, std::string> pages;
  return pages;
}
constexpr const char* kProbeScheme = "kelvo-probe";
void serve_probe_page(WebKitURISchemeRequest* request, gpointer) {
  auto it = served_pages().find(webkit_uri_scheme_request_get_uri(request));
  std::string html = it == served_pages().end() ? "<p>none</p>" : it->second;
  GBytes* bytes = g_bytes_new(html.data(), html.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(html.size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Loads the steps one after the other in the window `main`; a page ends its step with
// `__probe.done()`. Gives every report (with the base of its step) and what the handler saw.
struct Outcome {
  std::vector<std::pair<std::string, Json>> reports;
  std::vector<Json> dispatched;  // the arguments of every test_hit that reached the handler
  std::string key;
};

struct Driver {
  std::shared_ptr<NativeWindow> window;
  std::vector<Step> steps;
  size_t next = 0;
  Outcome* run;
  webshell::App app;
  std::function<void(Driver&, const Json&)> on_note;

  void load_next() {
    if (next == steps.size()) {
      (void)app->request_exit(0);
      return;
    }
    Step s = steps[next++];
    // The test knows the key and may hand it to a page, standing for any way a page could get it.
    for (size_t at; (at = s.html.find("@KEY@")) != std::string::npos;) s.html.replace(at, 5, run->key);
    if (s.served) {
      served_pages()[s.base] = s.html;
      webkit_web_view_load_uri(window->native_webview(), s.base.c_str());
    } else {
      webkit_web_view_load_html(window->native_webview(), s.html.c_str(), s.base.c_str());
    }
  }
  static gboolean on_probe(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<Driver*>(data);
    // One script context is kept for the process: JSC tears its VM down when the last goes, and
    // that teardown trips the sanitizer's type check inside the engine.
    static JSCContext* kept = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    (void)kept;
    webkit_script_message_reply_return_value(reply, value);
    char* text = jsc_value_to_string(value);
    Json m = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (m.is_object() && m.contains("done")) {
      webshell::post_to_main([self] { self->load_next(); });
    } else if (m.is_object() && m.contains("label")) {
      self->run->reports.emplace_back(self->steps[self->next - 1].base, m);
    } else if (self->on_note) {
      self->on_note(*self, m);
    }
    return TRUE;
  }
};

// The document the history route goes to checks and goes back.
const char* kBlankReturn = R"JS(
if (location.href === "kelvo-probe://site/away" && window.top === window)
  addEventListener("load", () => { __probe.check("navigated"); setTimeout(() => history.back(), 50); });
)JS";

// Runs `steps` in the main window under the application's rules.
Outcome run_steps(std::vector<Step> steps, std::function<void(Driver&, const Json&)> on_note = {},
              std::function<void(webshell::InvokeMessage&)> on_test = {}) {
  auto ctx = context::generate_context();
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
  webshell::Context c = std::move(*ctx);
  c.access = std::make_shared<TestCommandsAsOwn>(c.access);
  Outcome run;
  Driver driver;
  driver.steps = std::move(steps);
  driver.run = &run;
  driver.on_note = std::move(on_note);
  webshell::Builder builder;
  builder.invoke_handler([&](webshell::InvokeMessage& m) {
    if (m.command == "test_hit") {
      run.dispatched.push_back(m.body.json);
      m.resolver->resolve("dispatched");
      return true;
    }
    if (m.command.starts_with("test_") && on_test) {
      on_test(m);
      return true;
    }
    return false;
  });
  builder.setup([&](webshell::App& app) -> webshell::Status {
    run.key = std::static_pointer_cast<webshell::gtk::GtkApp>(app)->invoke_key();
    webshell::WindowSettings s;
    s.label = "main";
    s.url = "/index.html";
    s.app_asset = true;
    s.init_scripts.push_back("window.__probeSrc = " + Json(kProbeLib).dump() + ";" + kProbeLib);
    s.init_scripts.push_back(kBlankReturn);
    auto w = app->create_window(s);
    if (!w) return std::unexpected(w.error());
    driver.window = std::static_pointer_cast<NativeWindow>(*w);
    driver.app = app;
    static bool registered = false;
    if (!registered) {
      registered = true;
      webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kProbeScheme, serve_probe_page, nullptr, nullptr);
    }
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(driver.window->native_webview());
    g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(Driver::on_probe), &driver);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", nullptr);
    driver.load_next();
    return {};
  });
  auto app = builder.build(std::move(c));
  EXPECT_TRUE(app) << (app ? "" : app.error());
  if (!app) return run;
  guint watchdog = g_timeout_add_seconds(
      80, [](gpointer) -> gboolean {
        std::fprintf(stderr, "a probe page never finished its step\n");
        std::abort();
      },
      nullptr);
  EXPECT_EQ(app->run(), 0);
  g_source_remove(watchdog);
  return run;
}

std::string page(const std::string& script) {
  return "<!doctype html><html><head><meta charset=utf-8></head><body><p id=x data-k=v>probe</p><script>" + script +
         "</script></body></html>";
}

// Each route to the key, then the check in every document it leaves behind.
const std::vector<std::pair<std::string, std::string>> kRoutes = {
    {"loaded", R"JS(__probe.check("loaded"); __probe.done();)JS"},
    {"hooks", R"JS((async () => {
      // Everything the page's hooks see while its calls are built and answered.
      const realStringify = JSON.stringify, realParse = JSON.parse, RealString = String;
      const take = v => { try { __probe.seen.push(realStringify(v)); } catch (e) { __probe.seen.push(RealString(v)); } };
      Object.defineProperty(Object.prototype, "toJSON", {configurable: true, value: function () { take(this); return this; }});
      for (const k of ["key", "href", "doc", "call", "cmd", "body", "json", "detail", "ok", "value", "error"])
        Object.defineProperty(Object.prototype, k, {configurable: true, set(v) { take(v); Object.defineProperty(this, k, {value: v, writable: true, enumerable: true, configurable: true}); }});
      JSON.stringify = function (v) { take(v); return realStringify.apply(JSON, arguments); };
      JSON.parse = function (t) { take(t); return realParse.apply(JSON, arguments); };
      String = function (v) { take(v); return RealString(v); };
      const realDispatch = EventTarget.prototype.dispatchEvent;
      EventTarget.prototype.dispatchEvent = function (e) { take(e.type); take(e.detail); return realDispatch.call(this, e); };
      const realPost = window.webkit.messageHandlers.probe.postMessage;
      try { await __WEBSHELL__.invoke("plugin:app|name", {a: "b"}); } catch (e) { take(e); }
      try { await __WEBSHELL__.invoke("plugin:app|version", new Uint8Array([1, 2])); } catch (e) { take(e); }
      try { await __WEBSHELL__.event.listen("x", () => {}); } catch (e) { take(e); }
      EventTarget.prototype.dispatchEvent = realDispatch;
      for (const k of ["toJSON", "key", "href", "doc", "call", "cmd", "body", "json", "detail", "ok", "value", "error"])
        delete Object.prototype[k];
      JSON.stringify = realStringify; JSON.parse = realParse; String = RealString;
      __probe.check("hooks"); __probe.done();
    })();)JS"},
    {"errors", R"JS((async () => {
      const tries = [() => __WEBSHELL__.invoke("plugin:app|name", {n: 1n}),
                     () => { const a = {}; a.a = a; return __WEBSHELL__.invoke("plugin:app|name", a); },
                     () => __WEBSHELL__.invoke("plugin:app|name", {get x() { throw new Error("from a getter"); }}),
                     () => __WEBSHELL__.invoke(Symbol("s"), {}),
                     () => __WEBSHELL__.invoke("plugin:app|name", "not an object"),
                     () => __WEBSHELL__.event.listen({toString() { throw new Error("bad name"); }}, 1),
                     () => __WEBSHELL_INTERNALS__.deliver(null, null, null)];
      for (const t of tries) {
        try { await t(); } catch (e) { __probe.seen.push(String(e), String(e && e.stack), String(e && e.message)); }
      }
      __probe.seen.push(String(new Error("here").stack));
      __probe.check("errors"); __probe.done();
    })();)JS"},
    {"document.open", R"JS(
      // After the parser is done, so that open() really starts a new document in this global.
      addEventListener("load", () => setTimeout(() => {
        document.open();
        document.write("<!doctype html><html><body><p>rewritten</p><script>__probe.check('document.write')<\/script></body></html>");
        document.close();
        __probe.check("document.open");
        __probe.done();
      }, 0));)JS"},
    {"javascript-url", R"JS(
      location.href = "javascript:'<!doctype html><html><body><script>__probe.check(\"javascript-url\"); __probe.done();<\/script></body></html>'";)JS"},
    {"frames", R"JS((async () => {
      const framed = new Promise(res => addEventListener("message", e => { if (e.data === "checked") res(); }));
      const add = (attrs) => { const f = document.createElement("iframe"); Object.assign(f, attrs); document.body.appendChild(f); return f; };
      add({src: "about:blank"});
      add({srcdoc: "<p>srcdoc</p>"});
      const written = add({src: "about:blank"});
      const own = "<script>" + __probe.src + "<\/script><script>__probe.check('frame-data'); parent.postMessage('checked', '*');<\/script>";
      add({src: "data:text/html;charset=utf-8," + encodeURIComponent(own)});
      await new Promise(res => setTimeout(res, 200));
      written.contentDocument.open(); written.contentDocument.write("<p>again</p>"); written.contentDocument.close();
      await framed;
      __probe.check("frames"); __probe.done();
    })();)JS"},
    {"window.open", R"JS(
      const w = window.open("about:blank");
      try { if (w) { w.document.open(); w.document.write("<p>opened</p>"); w.document.close(); } } catch (e) {}
      __probe.check("window.open", w ? [w] : []);
      if (w) w.close();
      __probe.done();)JS"},
    {"history", R"JS(
      // Same-document history first, then away to another document and back (from the cache when it keeps the page).
      addEventListener("pageshow", e => {
        if (history.state && history.state.left) {
          __probe.check("history-back");
          __probe.done();
          return;
        }
        history.replaceState({left: true}, "");
        history.pushState({left: true}, "", "#same-document");
        history.back();
        setTimeout(() => { __probe.check("history-same-document"); location.href = "kelvo-probe://site/away"; }, 100);
      });)JS"},
};

std::vector<Step> route_steps(const std::string& base) {
  std::vector<Step> steps;
  for (const auto& [label, script] : kRoutes) steps.push_back({page(script), base});
  // History needs entries that this engine keeps only for documents loaded from an address.
  steps.back().base = std::string(kProbeScheme) + "://site/history";
  steps.back().served = true;
  return steps;
}

// Every report's label with what of it looks like the key: the key itself, or any 64 hex digits.
std::map<std::string, std::vector<std::string>> key_sightings(const Outcome& run) {
  std::map<std::string, std::vector<std::string>> out;
  std::regex hex("[0-9a-fA-F]{64}");
  for (const auto& [step, r] : run.reports) {
    auto& found = out[r["label"].get<std::string>()];
    for (const auto& s : r["strings"]) {
      std::string text = s.get<std::string>();
      if (text.find(run.key) != std::string::npos) found.push_back("the key in: " + text.substr(0, 200));
      else if (std::smatch m; std::regex_search(text, m, hex)) found.push_back("64 hex digits: " + m.str());
    }
  }
  return out;
}

void expect_no_key_anywhere(const std::string& base) {
  std::vector<Step> steps = route_steps(base);
  Outcome run = run_steps(steps);
  ASSERT_EQ(run.key.size(), 64u);
  auto seen = key_sightings(run);
  std::map<std::string, std::vector<std::string>> clean;
  for (const char* label : {"loaded", "hooks", "errors", "document.open", "document.write", "javascript-url", "frames",
                            "frame-data", "window.open", "history-same-document", "navigated", "history-back"})
    clean[label] = {};
  EXPECT_EQ(seen, clean);
}

}  // namespace

TEST(Isolation, NoRouteShowsAForeignPageTheKey) { expect_no_key_anywhere(kForeignPage); }

TEST(Isolation, NoRouteShowsAMakerPageTheKey) { expect_no_key_anywhere(maker_page()); }

// Standing for a page that knows the key: every way it or its frames could post to the native
// side, with the key, the top document's address and a made-up document.
const char* kForgers = R"JS((async () => {
  const key = "@KEY@", top = location.href, r = {};
  window.__forge = (from) => {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.webshell;
    if (!h) return "no handler";
    const call = {cmd: "test_hit", body: {json: {from}}};
    h.postMessage(JSON.stringify({key, href: top, doc: "0".repeat(32), call: JSON.stringify(call), ...call}));
    return "posted";
  };
  r.topDirect = __forge("top-direct");
  const frameScript = "<script>(async () => { const top = " + JSON.stringify(top) + ", key = " + JSON.stringify(key) + ";" +
    "const __forge = " + __forge.toString() + ";" +
    "  const r = {frame: location.protocol, posted: __forge(location.protocol + '-direct')};" +
    "  const late = new Promise(res => setTimeout(() => res('no answer'), 1000));" +
    "  try { r.api = await Promise.race([__WEBSHELL__.invoke('test_hit', {from: location.protocol + '-api'}), late]); }" +
    "  catch (e) { r.api = {error: String(e)}; }" +
    "  parent.postMessage(r, '*'); })();<\/script>";
  const heard = new Promise(res => { const got = []; addEventListener("message", e => { got.push(e.data); if (got.length === 2) res(got); }); });
  for (const attrs of [{srcdoc: frameScript}, {src: "data:text/html;charset=utf-8," + encodeURIComponent(frameScript)}]) {
    const f = document.createElement("iframe");
    Object.assign(f, attrs);
    document.body.appendChild(f);
  }
  r.frames = (await heard).sort((a, b) => a.frame < b.frame ? -1 : 1);
  // The page's own channel, with another address in what it sends: the bridge's end names the real one.
  try { r.viaApi = await __WEBSHELL__.invoke("test_hit", {from: "top-api", href: "https://app.example/"}); }
  catch (e) { r.viaApi = {error: String(e)}; }
  await new Promise(res => setTimeout(res, 300));
  __probe.note({forgers: top, r});
  __probe.done();
})();)JS";

TEST(Isolation, FramesAndForgedAddressesAreNeverDispatched) {
  std::vector<Json> seen;
  Outcome run = run_steps({{page(kForgers), maker_page()}, {page(kForgers), kForeignPage}},
                      [&](Driver&, const Json& m) { seen.push_back(m); });
  ASSERT_EQ(seen.size(), 2u);
  Json frames = Json::array();
  for (const char* scheme : {"about:", "data:"})
    frames.push_back({{"frame", scheme}, {"posted", "no handler"}, {"api", {{"error", "the native bridge is not available in frames"}}}});
  EXPECT_EQ(seen[0]["r"], Json({{"topDirect", "no handler"}, {"frames", frames}, {"viaApi", "dispatched"}}));
  EXPECT_EQ(seen[1]["r"], Json({{"topDirect", "no handler"},
                                {"frames", frames},
                                {"viaApi", {{"error", "Command test_hit not allowed by ACL"}}}}));
  // Only the admitted top page's own call got through, under its own address.
  EXPECT_EQ(run.dispatched, std::vector<Json>({{{"from", "top-api"}, {"href", "https://app.example/"}}}));
}

// A call runs with the rights of the document that sent it: handled while the window shows an
// admitted page, a call that names another origin's address (sent by the document shown before)
// is refused; one from another address of the same origin is that page's own.
TEST(Isolation, ACallFromAnotherOriginsDocumentIsNotRunWithTheShownPagesRights) {
  struct Recorded : webshell::Resolver {
    Json outcome;
    void send(bool ok, Json value) override { outcome = ok ? Json{{"ok", value}} : Json{{"error", value}}; }
  };
  const std::string base = settings::platform_base();
  const std::string refused = "Command test_hit not allowed by ACL";
  const std::vector<std::pair<std::string, Json>> cases = {
      {maker_page(), {{"ok", "dispatched"}}},
      {base + "/elsewhere?q=1#f", {{"ok", "dispatched"}}},
      {kForeignPage, {{"error", refused}}},
      {"https://sub." + base.substr(8) + "/app/brightacre", {{"error", refused}}},
      {base + ":8443/app/brightacre", {{"error", refused}}},
      {"http://" + base.substr(8) + "/app/brightacre", {{"error", refused}}},
      {"not an address", {{"error", refused}}},
  };
  std::vector<Json> outcomes;
  Outcome run = run_steps({{page(R"JS(addEventListener("load", () => __probe.note({ready: true}));)JS"), maker_page()}},
                          [&](Driver& d, const Json&) {
                            auto app = std::static_pointer_cast<webshell::gtk::GtkApp>(d.app);
                            for (const auto& [href, expected] : cases) {
                              auto resolver = std::make_shared<Recorded>();
                              webshell::InvokeBody body;
                              body.json = {{"from", href}};
                              app->dispatch(d.window, "test_hit", body, href, "doc", resolver);
                              outcomes.push_back(resolver->outcome);
                            }
                            webshell::post_to_main([&d] { d.load_next(); });
                          });
  std::vector<Json> expected, dispatched;
  for (const auto& [href, outcome] : cases) {
    expected.push_back(outcome);
    if (outcome.contains("ok")) dispatched.push_back({{"from", href}});
  }
  EXPECT_EQ(outcomes, expected);
  EXPECT_EQ(run.dispatched, dispatched);
}

// An admitted page listens; the window goes on to a page that the rules refuse, which keeps its
// own listeners open (no answer to its refused listen calls ever settles) and waits for events.
const char* kListener = R"JS(
  __WEBSHELL__.event.listen("secret", e => { __probe.note({heard: e.payload}); __probe.done(); })
      .then(() => __probe.note({listening: true}));)JS";
const char* kEavesdropper = R"JS(
  const heard = [];
  Promise.prototype.then = function () { return this; };
  for (let i = 0; i < 3; i++) __WEBSHELL__.event.listen("secret", e => heard.push(e.payload));
  setTimeout(() => {
    __probe.note({ready: true});
    setTimeout(() => { __probe.note({eavesdropped: heard}); __probe.done(); }, 600);
  }, 100);)JS";

TEST(Isolation, ListenersBelongToTheDocumentThatMadeThem) {
  std::vector<Json> notes;
  Json left_over;
  int n = 0;
  run_steps({{page(kListener), maker_page()}, {page(kEavesdropper), kForeignPage}}, [&](Driver& d, const Json& m) {
    notes.push_back(m);
    if (m.contains("ready")) {
      left_over = Json::object();
      for (const auto& [event, docs] : d.window->listeners)
        for (const auto& [doc, ids] : docs)
          if (!ids.empty()) left_over[event] = ids;
    }
    if (m.contains("listening") || m.contains("ready")) (void)d.app->emit("secret", {{"n", ++n}});
  });
  EXPECT_EQ(notes, std::vector<Json>({{{"listening", true}},
                                      {{"heard", {{"n", 1}}}},
                                      {{"ready", true}},
                                      {{"eavesdropped", Json::array()}}}));
  EXPECT_EQ(left_over, Json::object());
}


// A page's own node, offered to the bridge's end the way the page API offers its own, in the
// document as loaded, after document.open() and in the document of a javascript: address (both
// run the document-start scripts again): the bridge's end keeps the page API's node, so the
// offer is never taken and a call sent on it never reaches the native side.
const char* kSecondNode = R"JS(
window.__offerNode = (label) => {
  const c = document.createComment("");
  document.appendChild(c);
  const heard = !c.dispatchEvent(new CustomEvent("webshell:connect", {bubbles: true, cancelable: true}));
  c.remove();
  let answered = null;
  c.addEventListener("webshell:reply", e => { answered = e.detail; });
  c.dispatchEvent(new CustomEvent("webshell:call", {detail: "7\n" + JSON.stringify({cmd: "test_hit", body: {json: {from: label + "-node"}}})}));
  return new Promise(res => setTimeout(() => res({heard, answered}), 300));
};
window.__viaApi = async (label) => {
  try { return await Promise.race([__WEBSHELL__.invoke("test_hit", {from: label}), new Promise(r => setTimeout(() => r("no answer"), 1000))]); }
  catch (e) { return {error: String(e)}; }
};
window.__report = async (label) => { __probe.note({step: label, offer: await __offerNode(label), api: await __viaApi(label)}); __probe.done(); };
)JS";

TEST(Isolation, TheBridgeTakesNoSecondNode) {
  const std::string lib = "window.__lib = " + Json(kSecondNode).dump() + ";" + kSecondNode;
  std::vector<Json> notes;
  Outcome run = run_steps(
      {{page(lib + R"JS(__report("loaded");)JS"), maker_page()},
       {page(lib + R"JS(addEventListener("load", () => setTimeout(() => {
          document.open();
          document.write("<!doctype html><html><body><script>__report('document.open')<\/script></body></html>");
          document.close();
        }, 0));)JS"),
        maker_page()},
       {page(lib + R"JS(
        const inner = "<!doctype html><html><body><script>" + __lib + "<\/script><script>__report('javascript-url')<\/script></body></html>";
        location.href = "javascript:" + encodeURIComponent(JSON.stringify(inner));)JS"),
        maker_page()}},
      [&](Driver&, const Json& m) { notes.push_back(m); });
  std::vector<Json> expected, dispatched;
  for (const char* label : {"loaded", "document.open", "javascript-url"}) {
    expected.push_back({{"step", label}, {"offer", {{"heard", false}, {"answered", nullptr}}}, {"api", "dispatched"}});
    dispatched.push_back({{"from", label}});
  }
  EXPECT_EQ(notes, expected);
  EXPECT_EQ(run.dispatched, dispatched);
}

// An admitted page listens, leaves and comes back from the back-forward cache, with and without
// rewriting itself first: document.open() erases the page's own window listeners, and the native
// side forgot the listeners when the page left; the event still reaches it.
TEST(Isolation, APageBackFromTheHistoryCacheStillHearsItsEvents) {
  const char* kComeBack = R"JS(
    const rewrite = @REWRITE@;
    let finished = false;
    const finish = (m) => { if (finished) return; finished = true; __probe.note(m); __probe.done(); };
    if (history.state && history.state.left) {
      finish({restored: false});  // loaded afresh: the engine did not keep the page
    } else {
      addEventListener("load", () => setTimeout(async () => {
        await __WEBSHELL__.event.listen("back-again", e => finish({heard: e.payload}));
        if (rewrite) {
          document.open();
          document.write("<!doctype html><html><body><p>rewritten</p></body></html>");
          document.close();
        }
        addEventListener("pageshow", e => {
          if (!e.persisted) return;
          __probe.note({restored: true});
          let emitted = "not yet";
          setTimeout(() => __WEBSHELL__.event.emit("back-again", {n: 1}).then(v => { emitted = v; }, e => { emitted = {error: e}; }), 200);
          setTimeout(() => finish({heard: null, emitted}), 3000);
        });
        history.replaceState({left: true}, "");
        location.href = "kelvo-probe://site/away";
      }, 0));
    }
  )JS";
  std::vector<Step> steps;
  for (const char* rewrite : {"false", "true"}) {
    std::string script = kComeBack;
    script.replace(script.find("@REWRITE@"), 9, rewrite);
    steps.push_back({page(script), std::string(TestCommandsAsOwn::kAdmittedProbe) + "events-" + rewrite, true});
  }
  std::vector<Json> notes;
  run_steps(steps, [&](Driver&, const Json& m) { notes.push_back(m); });
  const Json restored = {{"restored", true}}, heard = {{"heard", {{"n", 1}}}};
  EXPECT_EQ(notes, std::vector<Json>({restored, heard, restored, heard}));
}
