// The layer's own commands, called by a page in real windows under the application's real
// access rules, with the answers held against the real GTK windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "context/context.h"
#include "tests/unit/shared-signin/test_support.h"
#include "tests/unit/webshell/window_manager.h"
#include "webshell/builder.h"
#include "webshell/gtk/gtk_app.h"
#include "webshell/main_thread.h"

extern char** environ;

using webshell::Json;
using webshell::gtk::NativeWindow;

namespace {

// The path checks also expect this id as the folder under the config and data roots, so
// `appConfig` must come out as `<tmp>/conf/` plus this text.
const char* kProductId = "io.kelvo.desktop.brightacre";

// The application's own rules, plus the test's "test_" commands from the main window.
class WithTestCommands : public webshell::AccessPolicy {
 public:
  explicit WithTestCommands(std::shared_ptr<const webshell::AccessPolicy> real) : real_(std::move(real)) {}
  // Keys starting with `test_` are decided here alone: the second window is refused them even if
  // the wrapped rules would allow it. Every other key gets the wrapped policy's answer unchanged,
  // so the `plugin:` calls are still judged by the application's rules.
  bool allows(const webshell::CallSite& site) const override {
    if (site.key.starts_with("test_")) return site.window_label == "main" && site.local;
    return real_->allows(site);
  }

 private:
  // Shared ownership keeps the wrapped rules alive after the context's own pointer has been
  // replaced by this wrapper.
  std::shared_ptr<const webshell::AccessPolicy> real_;
};

webshell::Context real_context() {
  auto ctx = context::generate_context();
  EXPECT_TRUE(ctx) << (ctx ? "" : ctx.error());
  webshell::Context c = std::move(*ctx);
  // The old policy is handed to the wrapper before `c.access` is overwritten, so the wrapper
  // delegates to the application's rules and not to itself.
  c.access = std::make_shared<WithTestCommands>(c.access);
  return c;
}

// An empty script adds no entry to `init_scripts`, so a window made without one shows the same
// page but runs no probe and reports nothing.
webshell::WindowSettings local_window(std::string label, std::string title, std::string script = {}) {
  webshell::WindowSettings s;
  s.label = std::move(label);
  s.title = std::move(title);
  s.url = "/index.html";
  s.app_asset = true;
  if (!script.empty()) s.init_scripts.push_back(std::move(script));
  return s;
}

// The cast is unchecked and holds only because the windows here come from the GTK backend. The
// result shares ownership with the window passed in.
std::shared_ptr<NativeWindow> native(const webshell::Window& w) { return std::static_pointer_cast<NativeWindow>(w); }

// Helpers every probe page uses.
const char* kPrelude = R"JS(
const inv = window.__WEBSHELL__.invoke;
const sleep = ms => new Promise(r => setTimeout(r, ms));
const call = (cmd, args) => inv(cmd, args).then(v => ({ok: v}), e => ({err: e}));
async function until(cmd, args, pred, ms = 8000) {
  let v;
  for (let t = 0; t < ms; t += 50) { v = await call(cmd, args); if (pred(v)) break; await sleep(50); }
  return v;
}
)JS";

// Runs the application until a page calls test_report; gives the report.
std::optional<Json> run_app(webshell::Context ctx, std::function<bool(webshell::InvokeMessage&)> handler,
                            webshell::SetupHook setup) {
  // Stays empty unless a page calls `test_report`, so callers must check it before reading. The
  // handler below writes it by reference, which works because `run()` returns before this function
  // does.
  std::optional<Json> report;
  webshell::Builder builder;
  // `test_report` is taken here before the test's own handler sees it: the report is stored, the
  // page is answered, and only then is the exit asked for. Any other command goes to `handler`,
  // whose true or false is passed back as it is.
  builder.invoke_handler([&](webshell::InvokeMessage& m) {
    if (m.command == "test_report") {
      report = m.body.json;
      m.resolver->resolve(nullptr);
      (void)m.app->request_exit(0);
      return true;
    }
    return handler(m);
  });
  builder.setup(std::move(setup));
  auto app = builder.build(std::move(ctx));
  EXPECT_TRUE(app) << (app ? "" : app.error());
  // gtest's ASSERT macros can't be used in a function that returns a value, so a failed build
  // leaves by this plain return and the caller's `ASSERT_TRUE(report)` ends the test.
  if (!app) return std::nullopt;
  // Without this a probe that throws before `test_report` would leave `run()` waiting for good.
  // Each probe has five polled waits of about 8 s at most, some 40 s of sleeping, so 80 s leaves
  // room for slow calls. Keep the limit above that sum when adding waits.
  guint watchdog = g_timeout_add_seconds(
      80, [](gpointer) -> gboolean {
        std::fprintf(stderr, "the probe page never reported\n");
        std::abort();
      },
      nullptr);
  EXPECT_EQ(app->run(), 0);
  // The timer belongs to the process's default main context, so left in place it could abort a
  // later test that runs a loop. Its callback never returns, so the source id is still valid here.
  g_source_remove(watchdog);
  return report;
}

// `ok` and `err` build the same shape as the page's `call` helper, which turns a rejection into
// data instead of throwing. A command that answers nothing is therefore compared with
// `ok(nullptr)`, that is `{"ok": null}`.
Json ok(Json v) { return {{"ok", std::move(v)}}; }
Json err(std::string e) { return {{"err", std::move(e)}}; }

// A 3x2 image with distinct pixels, as RGBA and as PNG.
const std::vector<std::uint8_t> kPixels = {255, 0,   0,   255, 0,   255, 0,  128, 0,   0,  255, 1,
                                           10,  20,  30,  40,  50,  60,  70, 80,  200, 210, 220, 230};

// Encodes the pixels with GdkPixbuf itself, so the PNG the commands decode was not made by the
// layer under test. The partly transparent pixels matter: premultiplying 10, 20, 30 at alpha 40
// would give about 2, 3, 5, and the later comparison would fail.
std::vector<std::uint8_t> png_of_pixels() {
  GBytes* bytes = g_bytes_new(kPixels.data(), kPixels.size());
  // 8 bits per channel with alpha, 3 wide and 2 high; the row stride is 3 * 4 = 12 bytes with no
  // padding, which accounts for all 24 bytes of `kPixels`.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 3, 2, 12);
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr));
  // The bytes are copied out first because `buffer` is GLib's allocation and is freed on the next
  // line.
  std::vector<std::uint8_t> out(buffer, buffer + size);
  g_free(buffer);
  g_clear_error(&error);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
  return out;
}

// Runs as one chain of awaits, since later answers depend on earlier changes: `test_prepare`
// alters the windows, the theme is read on both sides of `test_dark`, and the inspector is opened
// before it is closed. Refusals are collected in `r` like answers, and the whole object is sent
// once at the end. `until` polls every 50 ms and returns the last answer even if its condition
// never held, so a timeout shows up as a wrong value in the C++ checks, not as a missing report.
const char* kWindowProbe = R"JS(
(async () => {
  const r = {};
  const F = window.__FIX__;
  await inv("test_prepare", {});
  // The resize, move and focus land through the X server; wait for them.
  for (let i = 0; i < 160 && (innerWidth !== 640 || innerHeight !== 480); i++) await sleep(50);
  r.page = {innerWidth, innerHeight, dpr: devicePixelRatio, screenW: screen.width, screenH: screen.height};

  r.app = {
    name: await call("plugin:app|name"), version: await call("plugin:app|version"),
    identifier: await call("plugin:app|identifier"), bundle: await call("plugin:app|bundle_type"),
    layer: await call("plugin:app|framework_version"), multi: await call("plugin:app|supports_multiple_windows"),
    reg7: await call("plugin:app|register_listener", {event: "app-ev", handler: 7}),
    reg8: await call("plugin:app|register_listener", {event: "app-ev", handler: 8}),
    rem7: await call("plugin:app|remove_listener", {event: "app-ev", id: 7}),
    regBad: await call("plugin:app|register_listener", {event: "app-ev"}),
  };
  r.appListeners = (await call("test_check")).ok.appListeners;

  r.path = {
    join: await call("plugin:path|join", {paths: ["a", "../b", "c.txt"]}),
    joinBad: await call("plugin:path|join", {paths: "a/b"}),
    resolve: await call("plugin:path|resolve", {paths: ["rel", "x"]}),
    normalize: await call("plugin:path|normalize", {path: "/a/./b/../c"}),
    dirname: await call("plugin:path|dirname", {path: "/a/b/c"}),
    extname: await call("plugin:path|extname", {path: "x.tar.gz"}),
    basename: await call("plugin:path|basename", {path: "/a/b.txt", ext: ".txt"}),
    isAbsolute: await call("plugin:path|is_absolute", {path: "/x"}),
    appConfig: await call("plugin:path|resolve_directory", {directory: "appConfig"}),
    appLogFile: await call("plugin:path|resolve_directory", {directory: 17, path: "run/today.log"}),
    noDir: await call("plugin:path|resolve_directory", {}),
    badDir: await call("plugin:path|resolve_directory", {directory: 99}),
  };
  // The page API's wrappers shape the same calls.
  const api = window.__WEBSHELL__;
  r.wrappers = {
    join: await api.path.join("a", "../b", "c.txt"), basename: await api.path.basename("/a/b.txt", ".txt"),
    appConfig: await api.path.resolveDirectory("appConfig", "x"), name: await api.app.getName(),
    size: await api.image.size(await api.image.fromRgba(new Uint8Array(F.pixels), 3, 2)),
    pngSize: await api.image.size(await api.image.fromBytes(new Uint8Array(F.png))),
  };

  const made = await call("plugin:image|new", {rgba: F.pixels, width: 3, height: 2});
  const png = await call("plugin:image|from_bytes", {bytes: F.png});
  const file = await call("plugin:image|from_path", {path: F.pngPath});
  r.image = {
    made, newRgba: await call("plugin:image|rgba", {rid: made.ok}), newSize: await call("plugin:image|size", {rid: made.ok}),
    pngRgba: await call("plugin:image|rgba", {rid: png.ok}), pngSize: await call("plugin:image|size", {rid: png.ok}),
    fileSize: await call("plugin:image|size", {rid: file.ok}),
    distinct: new Set([made.ok, png.ok, file.ok]).size,
    badLength: await call("plugin:image|new", {rgba: [1, 2, 3, 4, 5, 6, 7], width: 2, height: 1}),
    badByte: await call("plugin:image|new", {rgba: [1, 2, 3, 256], width: 1, height: 1}),
    garbage: await call("plugin:image|from_bytes", {bytes: [1, 2, 3, 4]}),
    dir: await call("plugin:image|from_path", {path: F.dir}),
    fifo: await call("plugin:image|from_path", {path: F.fifo}),
    missing: await call("plugin:image|from_path", {path: F.dir + "/none.png"}),
    close: await call("plugin:resources|close", {rid: made.ok}),
    afterClose: await call("plugin:image|rgba", {rid: made.ok}),
    closeAgain: await call("plugin:resources|close", {rid: made.ok}),
    pngStillThere: await call("plugin:image|size", {rid: png.ok}),
  };

  const focused = await until("plugin:window|is_focused", {}, v => v.ok === true);
  const moved = await until("plugin:window|inner_position", {}, v => v.ok && v.ok.x === 50 && v.ok.y === 60);
  r.window = {
    focused, moved,
    otherFocused: await call("plugin:window|is_focused", {label: "kelvo-battle-1"}),
    title: await call("plugin:window|title"),
    otherTitle: await call("plugin:window|title", {label: "kelvo-battle-1"}),
    innerSize: await call("plugin:window|inner_size"),
    outerSize: await call("plugin:window|outer_size"),
    outerPosition: await call("plugin:window|outer_position"),
    scale: await call("plugin:window|scale_factor"),
    visible: await call("plugin:window|is_visible"),
    otherVisible: await call("plugin:window|is_visible", {label: "kelvo-battle-1"}),
    decorated: await call("plugin:window|is_decorated"),
    otherDecorated: await call("plugin:window|is_decorated", {label: "kelvo-battle-1"}),
    states: {},
    all: await call("plugin:window|get_all_windows"),
    cursor: await call("plugin:window|cursor_position"),
    monitors: await call("plugin:window|available_monitors"),
    current: await call("plugin:window|current_monitor"),
    atPoint: await call("plugin:window|monitor_from_point", {x: 10, y: 10}),
    offScreen: await call("plugin:window|monitor_from_point", {x: -10, y: 5}),
    themeBefore: await call("plugin:window|theme"),
    noSuch: await call("plugin:window|is_visible", {label: "nope"}),
    badLabel: await call("plugin:window|inner_size", {label: 5}),
    activity: await call("plugin:window|activity_name"),
    scene: await call("plugin:window|scene_identifier"),
  };
  for (const s of ["fullscreen", "minimized", "maximized", "resizable", "maximizable", "minimizable", "closable",
                   "enabled", "always_on_top"])
    r.window.states[s] = (await call("plugin:window|is_" + s)).ok;
  await inv("test_dark", {});
  r.window.themeAfter = await call("plugin:window|theme");

  r.webview = {
    all: await call("plugin:webview|get_all_webviews"),
    position: await call("plugin:webview|webview_position"),
    size: await call("plugin:webview|webview_size"),
    otherSize: await call("plugin:webview|webview_size", {label: "kelvo-battle-1"}),
    noSuch: await call("plugin:webview|webview_size", {label: "nope"}),
  };
  r.devtools = {before: (await call("test_check")).ok};
  r.devtools.toggle = await call("plugin:webview|internal_toggle_devtools");
  r.devtools.opened = (await until("test_check", {}, v => v.ok.inspectorOpen)).ok;
  await call("plugin:webview|internal_toggle_devtools");
  r.devtools.closed = (await until("test_check", {}, v => !v.ok.inspectorOpen)).ok;

  r.menu = await call("plugin:menu|new", {kind: "Menu"});
  r.menuAppMenu = await call("plugin:menu|set_as_app_menu", {rid: 1});
  r.tray = await call("plugin:tray|new", {});
  // The page API's menu and tray members reach the same commands.
  r.menuApi = {};
  r.trayApi = {};
  for (const [name, fn] of Object.entries(api.menu || {})) r.menuApi[name] = await fn({}).then(v => ({ok: v}), e => ({err: e}));
  for (const [name, fn] of Object.entries(api.tray || {})) r.trayApi[name] = await fn({}).then(v => ({ok: v}), e => ({err: e}));
  await inv("test_report", r);
})();
)JS";

// The shared scratch folder, its path as text.
struct TempDir {
  testing_support::TempDir dir;
  // Initialised from `dir`, so it must stay declared after it: members are initialised in
  // declaration order. The folder lives as long as this object, which therefore has to outlast the
  // application run.
  std::string path = dir.path().string();
};

}  // namespace

TEST(Plugins, ServeExactlyTheAdmittedFrameworkKeys) {
  webshell::PluginTable table;
  webshell::add_core_plugins(table);
  std::vector<std::string> served;
  for (const auto& [key, fn] : table) served.push_back(key);
  auto admitted = context::framework_command_keys();
  // Pins the count as well as the equality, so a key added to both the table and the admitted list
  // still fails here until the number is changed on purpose.
  EXPECT_EQ(admitted.size(), 92u);
  // This compares sequences, so the admitted list must also be in the order in which the table
  // iterates.
  EXPECT_EQ(served, admitted);
}

// Prepares files and environment, runs the application with two windows until the main page
// reports, then checks the report. The checks all happen after `run_app` has returned, so they
// read recorded answers and not live windows.
TEST(Plugins, PageCallsAnsweredFromTheRealWindows) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  // The pipe is there because opening a FIFO for reading blocks until a writer appears, and none
  // ever does. `from_path` has to refuse it by its file type, or the probe would hang.
  std::string png_path = tmp.path + "/three.png", fifo = tmp.path + "/pipe";
  auto png = png_of_pixels();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any page can ask for it.
  std::ofstream(png_path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Set before the application starts, so the directory commands see the scratch folders and not
  // the user's own, and so the environment isn't changed while other threads may be reading it.
  ASSERT_EQ(setenv("XDG_CONFIG_HOME", (tmp.path + "/conf").c_str(), 1), 0);
  ASSERT_EQ(setenv("XDG_DATA_HOME", (tmp.path + "/data").c_str(), 1), 0);
  // The byte vectors become plain JSON number arrays, the form in which the page passes them on to
  // the image commands.
  Json fixture = {{"pixels", kPixels}, {"png", png}, {"pngPath", png_path}, {"dir", tmp.path}, {"fifo", fifo}};

  // Both are still empty when the handler is written, so it captures them by reference; the setup
  // hook fills them in.
  std::shared_ptr<NativeWindow> main_window, other;
  // Calls GTK and WebKit directly, so it relies on being run on the thread that owns the GTK main
  // loop.
  auto handler = [&](webshell::InvokeMessage& m) {
    if (m.command == "test_prepare") {
      // The probe waits for exactly this size in `innerWidth` and `innerHeight`, so the two must
      // be changed together.
      EXPECT_TRUE(main_window->set_inner_size(640, 480));
      gtk_window_move(main_window->native_window(), 50, 60);
      EXPECT_TRUE(other->set_decorations(false));
      EXPECT_TRUE(other->hide());
      EXPECT_TRUE(main_window->set_focus());
      GdkDisplay* display = gdk_display_get_default();
      // The point lies above the main window, whose top edge is moved to y 60. An answer relative
      // to the window would be 73, -15, so the cursor check can only pass with screen coordinates.
      gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)), gdk_display_get_default_screen(display),
                      123, 45);
      m.resolver->resolve(nullptr);
    } else if (m.command == "test_dark") {
      // This setting is shared by the whole process, not kept per window, so it has to be put back
      // once the run is over.
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
      m.resolver->resolve(nullptr);
    } else if (m.command == "test_check") {
      WebKitWebView* view = main_window->native_webview();
      Json listeners = Json::object();
      for (const auto& [event, ids] : main_window->app_listeners) listeners[event] = ids;
      // WebKit gives no inspector view while the inspector is closed, so a non-null one means it
      // is open. The listener ids are read from the window object itself, which checks the effect
      // of the register and remove calls and not just their answers.
      m.resolver->resolve(
          {{"devExtras", webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) != FALSE},
           {"inspectorOpen", webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view)) != nullptr},
           {"appListeners", listeners}});
    } else {
      return false;
    }
    return true;
  };
  // JSON text is also a valid JavaScript literal, so the dump can be assigned directly. This part
  // must come first in the combined script, because the probe reads `__FIX__` as soon as it
  // starts; the prelude's constants must likewise come before the probe.
  std::string fixture_script = "window.__FIX__ = " + fixture.dump() + ";";
  auto report = run_app(real_context(), handler, [&](webshell::App& app) -> webshell::Status {
    // The check mark puts a non-ASCII character in the title, so the later comparison also covers
    // its UTF-8 passing from C++ to GTK and back to the page.
    auto w = app->create_window(local_window("main", "Probe \u2713 title", fixture_script + kPrelude + kWindowProbe));
    if (!w) return std::unexpected(w.error());
    main_window = native(*w);
    webshell::WindowSettings s = local_window("kelvo-battle-1", "Second");
    // The second window must not take the focus, as the probe expects `main` to have it and this
    // one not to.
    s.focus = false;
    auto o = app->create_window(s);
    if (!o) return std::unexpected(o.error());
    other = native(*o);
    return {};
  });
  // The theme and environment are put back before the first ASSERT, which may return early and
  // would otherwise leave them changed for later tests in this process.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(report);
  const Json& r = *report;
  const Json& page = r["page"];
  // Fatal because the size checks below rest on this resize; going on would only bury the cause
  // under further failures.
  ASSERT_EQ(page["innerWidth"], 640) << "the resize never reached the page";
  // The page measures in CSS pixels while the window commands answer in device pixels, so the
  // expected values are multiplied by this. At a ratio of 2 the position 50, 60 is expected as
  // 100, 120.
  int dpr = page["dpr"].get<int>();

  // app: identity from the application's configuration.
  EXPECT_EQ(r["app"]["name"], ok("Kelvo-brightacre"));
  EXPECT_EQ(r["app"]["version"], ok("1.0.0"));
  EXPECT_EQ(r["app"]["identifier"], ok(kProductId));
  EXPECT_EQ(r["app"]["bundle"], ok(nullptr));
  EXPECT_EQ(r["app"]["layer"], ok("0.1.0"));
  EXPECT_EQ(r["app"]["multi"], ok(true));
  EXPECT_EQ(r["app"]["reg7"], ok(nullptr));
  EXPECT_EQ(r["app"]["rem7"], ok(nullptr));
  EXPECT_EQ(r["app"]["regBad"],
            err("invalid args `handler` for command `register_listener`: command register_listener missing required key handler"));
  // Ids 7 and 8 were registered and 7 was removed, so only 8 may be left. The refused call without
  // a handler must not have added an entry.
  EXPECT_EQ(r["appListeners"], Json({{"app-ev", {8}}}));

  // path: through the commands, with the process's folder and environment.
  const Json& p = r["path"];
  // `a` is cancelled by the `..` that follows it: `a/../b/c.txt` becomes `b/c.txt`.
  EXPECT_EQ(p["join"], ok("b/c.txt"));
  EXPECT_EQ(p["joinBad"], err("invalid args `paths` for command `join`: invalid type string, expected an array of strings"));
  EXPECT_EQ(p["resolve"], ok(std::filesystem::current_path().string() + "/rel/x"));
  EXPECT_EQ(p["normalize"], ok("/a/c"));
  EXPECT_EQ(p["dirname"], ok("/a/b"));
  EXPECT_EQ(p["extname"], ok(".gz"));
  EXPECT_EQ(p["basename"], ok("b"));
  EXPECT_EQ(p["isAbsolute"], ok(true));
  EXPECT_EQ(p["appConfig"], ok(tmp.path + "/conf/" + kProductId));
  // Here the directory was given as a number and not by name, together with a relative path that
  // must be appended below it.
  EXPECT_EQ(p["appLogFile"], ok(tmp.path + "/data/" + kProductId + "/logs/run/today.log"));
  EXPECT_EQ(p["noDir"], err("invalid args `directory` for command `resolve_directory`: command resolve_directory missing "
                            "required key directory"));
  EXPECT_EQ(p["badDir"], err("resolve_directory: unknown base directory 99"));
  EXPECT_EQ(r["wrappers"], Json({{"join", "b/c.txt"},
                                 {"basename", "b"},
                                 {"appConfig", tmp.path + "/conf/" + kProductId + "/x"},
                                 {"name", "Kelvo-brightacre"},
                                 {"size", {{"width", 3}, {"height", 2}}},
                                 {"pngSize", {{"width", 3}, {"height", 2}}}}));

  // image and resources: RGBA and PNG round trips, ids, refusals.
  const Json& im = r["image"];
  // Fatal because the id is needed below to build the texts of the refusals after closing.
  ASSERT_TRUE(im["made"].contains("ok")) << im["made"];
  EXPECT_EQ(im["newRgba"], ok(kPixels));
  EXPECT_EQ(im["newSize"], ok({{"width", 3}, {"height", 2}}));
  EXPECT_EQ(im["pngRgba"], ok(kPixels));
  EXPECT_EQ(im["pngSize"], ok({{"width", 3}, {"height", 2}}));
  EXPECT_EQ(im["fileSize"], ok({{"width", 3}, {"height", 2}}));
  // The probe puts the three ids in a set, so 3 means that no two images share one.
  EXPECT_EQ(im["distinct"], 3);
  // A 2x1 image needs 2 * 1 * 4 = 8 bytes and the page sent 7.
  EXPECT_EQ(im["badLength"], err("new: the RGBA data holds 7 bytes, not width * height * 4 for 2x1"));
  // The four values are the right length for 1x1, so only the 256, one past the largest byte, can
  // be the reason for the refusal.
  EXPECT_EQ(im["badByte"], err("invalid args `rgba` for command `new`: expected an array of bytes (integers 0 to 255)"));
  // Only the prefix is compared. If the call had wrongly succeeded, `value` would give an empty
  // string, and the check would fail with the answer printed instead of throwing.
  EXPECT_TRUE(im["garbage"].value("err", "").starts_with("from_bytes: ")) << im["garbage"];
  EXPECT_EQ(im["dir"], err("from_path: " + tmp.path + ": not a regular file"));
  EXPECT_EQ(im["fifo"], err("from_path: " + fifo + ": not a regular file"));
  EXPECT_EQ(im["missing"], err("from_path: " + tmp.path + "/none.png: No such file or directory"));
  std::string rid = im["made"]["ok"].dump();
  EXPECT_EQ(im["close"], ok(nullptr));
  // Closing must release this one id: reading it and closing it again are both refused, while the
  // PNG image made beside it still answers.
  EXPECT_EQ(im["afterClose"], err("rgba: no image with id " + rid));
  EXPECT_EQ(im["closeAgain"], err("close: no resource with id " + rid));
  EXPECT_EQ(im["pngStillThere"], ok({{"width", 3}, {"height", 2}}));

  // window: against what was done to the windows and what the page itself sees.
  const Json& w = r["window"];
  EXPECT_EQ(w["focused"], ok(true));
  EXPECT_EQ(w["otherFocused"], ok(false));
  EXPECT_EQ(w["moved"], ok({{"x", 50 * dpr}, {"y", 60 * dpr}}));
  EXPECT_EQ(w["title"], ok("Probe \u2713 title"));
  EXPECT_EQ(w["otherTitle"], ok("Second"));
  EXPECT_EQ(w["innerSize"], ok({{"width", 640 * dpr}, {"height", 480 * dpr}}));
  // No window manager draws a frame here, so the outer box is the inner one.
  EXPECT_EQ(w["outerSize"], w["innerSize"]);
  EXPECT_EQ(w["outerPosition"], w["moved"]);
  EXPECT_EQ(w["scale"], ok(dpr));
  EXPECT_EQ(w["visible"], ok(true));
  EXPECT_EQ(w["otherVisible"], ok(false));
  EXPECT_EQ(w["decorated"], ok(true));
  EXPECT_EQ(w["otherDecorated"], ok(false));
  EXPECT_EQ(w["states"], Json({{"fullscreen", false},
                               {"minimized", false},
                               {"maximized", false},
                               {"resizable", true},
                               {"maximizable", true},
                               {"minimizable", true},
                               {"closable", true},
                               {"enabled", true},
                               {"always_on_top", false}}));
  // Creation order, not alphabetical order, which would put `kelvo-battle-1` first.
  EXPECT_EQ(w["all"], ok({"main", "kelvo-battle-1"}));
  EXPECT_EQ(w["cursor"], ok({{"x", 123 * dpr}, {"y", 45 * dpr}}));
  // Fatal because the next line takes the first element.
  ASSERT_TRUE(w["monitors"]["ok"].is_array() && !w["monitors"]["ok"].empty()) << w["monitors"];
  const Json& first = w["monitors"]["ok"][0];
  // Ties the monitor to what the page sees as its screen, so the test expects the first monitor to
  // be the one that `main` is on, with its corner at the origin.
  EXPECT_EQ(first["size"], Json({{"width", page["screenW"].get<int>() * dpr}, {"height", page["screenH"].get<int>() * dpr}}));
  EXPECT_EQ(first["position"], Json({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(first["scaleFactor"], dpr);
  EXPECT_TRUE(first.contains("name") && first["workArea"].contains("size")) << first;
  EXPECT_EQ(w["current"], ok(first));
  EXPECT_EQ(w["atPoint"], ok(first));
  // x -10 lies left of the monitor that starts at 0. The answer must be null, not the nearest
  // monitor.
  EXPECT_EQ(w["offScreen"], ok(nullptr));
  EXPECT_EQ(w["themeBefore"], ok("light"));
  EXPECT_EQ(w["themeAfter"], ok("dark"));
  EXPECT_EQ(w["noSuch"], err("is_visible: no window labelled `nope`"));
  EXPECT_EQ(w["badLabel"], err("invalid args `label` for command `inner_size`: invalid type number, expected a string"));
  EXPECT_EQ(w["activity"], err("activity_name: not supported on this platform"));
  EXPECT_EQ(w["scene"], err("scene_identifier: not supported on this platform"));

  // webview: one per window, filling it.
  const Json& v = r["webview"];
  EXPECT_EQ(v["all"], ok({{{"label", "main"}, {"windowLabel", "main"}},
                          {{"label", "kelvo-battle-1"}, {"windowLabel", "kelvo-battle-1"}}}));
  EXPECT_EQ(v["position"], ok({{"x", 0}, {"y", 0}}));
  EXPECT_EQ(v["size"], ok({{"width", page["innerWidth"].get<int>() * dpr}, {"height", page["innerHeight"].get<int>() * dpr}}));
  // This window was hidden and its size never set by the test, so only the fact that it answers is
  // checked.
  EXPECT_TRUE(v["otherSize"].contains("ok")) << v["otherSize"];
  EXPECT_EQ(v["noSuch"], err("webview_size: no web view labelled `nope`"));

  // developer tools: off until asked for, then opened and closed by the toggle.
  const Json& d = r["devtools"];
  EXPECT_EQ(d["before"]["devExtras"], false);
  EXPECT_EQ(d["before"]["inspectorOpen"], false);
  EXPECT_EQ(d["toggle"], ok(nullptr));
  // Taken from the poll after the toggle, since the inspector opens some time after the command
  // has answered.
  EXPECT_EQ(d["opened"]["devExtras"], true);
  EXPECT_EQ(d["opened"]["inspectorOpen"], true);
  EXPECT_EQ(d["closed"]["inspectorOpen"], false);

  EXPECT_EQ(r["menu"], err("menus are not supported by this window layer"));
  EXPECT_EQ(r["menuAppMenu"], err("menus are not supported by this window layer"));
  EXPECT_EQ(r["tray"], err("tray icons are not supported by this window layer"));
  // Whole objects are compared, so a member that the page API lacks, or one it has beyond these
  // names, fails the test just as a wrong refusal text does.
  Json menus = Json::object(), trays = Json::object();
  for (const char* name : {"new", "append", "prepend", "insert", "remove", "removeAt", "items", "get", "popup",
                           "createDefault", "setAsAppMenu", "setAsWindowMenu", "setAsWindowsMenuForNsApp",
                           "setAsHelpMenuForNsApp", "text", "setText", "isEnabled", "setEnabled", "isChecked",
                           "setChecked", "setIcon", "setAccelerator"})
    menus[name] = err("menus are not supported by this window layer");
  for (const char* name : {"new", "getById", "removeById", "setIcon", "setMenu", "setTooltip", "setTitle", "setVisible",
                           "setTempDirPath", "setIconAsTemplate", "setShowMenuOnLeftClick", "setMenuOnLeftClick"})
    trays[name] = err("tray icons are not supported by this window layer");
  EXPECT_EQ(r["menuApi"], menus);
  EXPECT_EQ(r["trayApi"], trays);
}

namespace {

// Waits for the frame before measuring, because until the manager has added it the outer and inner
// heights are equal. After each toggle the page first polls until the command reports the new
// state, and only then asks `test_state` for the native one, so the two are compared once the
// change has landed.
const char* kMaximizeProbe = R"JS(
(async () => {
  const r = {};
  await until("plugin:window|is_visible", {}, v => v.ok === true);
  // The manager frames the window once it has mapped it.
  r.framed = await until("plugin:window|outer_size", {}, v => v.ok && v.ok.height > innerHeight);
  r.inner = await call("plugin:window|inner_size");
  r.before = await call("plugin:window|is_maximized");
  r.toggle = await call("plugin:window|internal_toggle_maximize");
  r.after = await until("plugin:window|is_maximized", {}, v => v.ok === true);
  r.native = (await call("test_state")).ok;
  // The manager drops the borders of a maximised window a moment after it has grown it.
  r.monitor = await call("plugin:window|current_monitor");
  const area = r.monitor.ok && r.monitor.ok.workArea.size;
  r.outerMaximized = await until("plugin:window|outer_size", {},
    v => v.ok && area && v.ok.width === area.width && v.ok.height === area.height);
  await call("plugin:window|internal_toggle_maximize");
  r.restored = await until("plugin:window|is_maximized", {}, v => v.ok === false);
  r.nativeRestored = (await call("test_state")).ok;
  await inv("test_report", r);
})();
)JS";

}  // namespace

TEST(Plugins, MaximizeToggleUnderAWindowManager) {
  // Declared before the application is built, so it is destroyed only after the run has ended and
  // the manager is there for the whole probe.
  WindowManager wm;
  // A machine without the manager skips the test, but one that has it and can't start it fails on
  // the next line.
  if (!wm.found()) GTEST_SKIP() << "no window manager (openbox) on PATH";
  ASSERT_TRUE(wm.ready()) << "openbox did not start";

  auto handler = [&](webshell::InvokeMessage& m) {
    if (m.command != "test_state") return false;
    auto w = native(m.window);
    // A widget that isn't realized has no GDK window, hence the null test before the state is
    // read. GTK's own flag and GDK's window state are reported separately, so a disagreement
    // between them shows.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->native_window()));
    m.resolver->resolve({{"maximized", gtk_window_is_maximized(w->native_window()) != FALSE},
                         {"gdkMaximized", gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0}});
    return true;
  };
  auto report = run_app(real_context(), handler, [&](webshell::App& app) -> webshell::Status {
    // The first part is made a `std::string` because two character pointers can't be added.
    webshell::WindowSettings s = local_window("main", "Maximize me", std::string(kPrelude) + kMaximizeProbe);
    s.width = 500;
    s.height = 300;
    auto w = app->create_window(s);
    if (!w) return std::unexpected(w.error());
    // The window handle is dropped here, unlike in the test above; the handler takes the window
    // from the message instead.
    return {};
  });
  ASSERT_TRUE(report);
  const Json& r = *report;
  EXPECT_EQ(r["inner"], ok({{"width", 500}, {"height", 300}}));
  // The manager's frame makes the outer box larger than the client area.
  ASSERT_TRUE(r["framed"].contains("ok")) << r["framed"];
  // The requested client height is 300, so anything above it is the frame. The width isn't
  // checked, as a frame need not widen the window.
  EXPECT_GT(r["framed"]["ok"]["height"].get<int>(), 300);
  EXPECT_EQ(r["before"], ok(false));
  EXPECT_EQ(r["toggle"], ok(nullptr));
  EXPECT_EQ(r["after"], ok(true));
  EXPECT_EQ(r["native"], Json({{"maximized", true}, {"gdkMaximized", true}}));
  // Maximized, the frame fills the monitor's work area.
  EXPECT_EQ(r["outerMaximized"]["ok"], r["monitor"]["ok"]["workArea"]["size"]);
  EXPECT_EQ(r["restored"], ok(false));
  // Checked natively as well, so the second toggle must really have restored the window and not
  // just changed the command's answer.
  EXPECT_EQ(r["nativeRestored"], Json({{"maximized", false}, {"gdkMaximized", false}}));
}
