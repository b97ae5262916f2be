// The page's "size" operation on a real window under a real window manager: from a normal, a
// maximised and a full-screen window it ends at the asked size, centred on the work area.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "context/context.h"
#include "src/window_commands.h"
#include "tests/unit/webshell/window_manager.h"
#include "webshell/builder.h"
#include "webshell/gtk/gtk_app.h"
#include "webshell/main_thread.h"

namespace {

using webshell::gtk::NativeWindow;
using Clock = std::chrono::steady_clock;

struct Placement {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false, fullscreen = false;
  bool operator==(const Placement&) const = default;
};

std::string text(const Placement& p) {
  return std::to_string(p.width) + "x" + std::to_string(p.height) + " at " + std::to_string(p.x) + "," +
         std::to_string(p.y) + (p.maximized ? " maximised" : "") + (p.fullscreen ? " full screen" : "");
}

// Where the window manager has put the window: the frame's corner, the client area's size.
Placement placement(NativeWindow& w) {
  return webshell::run_on_main([&] {
    Placement p;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.native_window()));
    if (!gdk) return p;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    p.x = frame.x;
    p.y = frame.y;
    p.width = gdk_window_get_width(gdk);
    p.height = gdk_window_get_height(gdk);
    auto state = gdk_window_get_state(gdk);
    p.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    p.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return p;
  }).value_or(Placement{});
}

GdkRectangle work_area(NativeWindow& w) {
  return webshell::run_on_main([&] {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.native_window()));
    GdkRectangle area{};
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.native_window()));
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(display, gdk), &area);
    return area;
  }).value_or(GdkRectangle{});
}

// Waits until `done` holds for the placement and it has stayed the same for half a second.
Placement settled(NativeWindow& w, const std::function<bool(const Placement&)>& done) {
  auto give_up = Clock::now() + std::chrono::seconds(15);
  Placement last = placement(w);
  auto since = Clock::now();
  while (Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    Placement now = placement(w);
    if (!(now == last)) {
      last = now;
      since = Clock::now();
    } else if (done(now) && Clock::now() - since >= std::chrono::milliseconds(500)) {
      break;
    }
  }
  return last;
}

enum class From { normal, maximised, full_screen };

TEST(WindowPlacement, SizeCentresAtTheAskedSizeFromEveryState) {
  WindowManager wm;
  if (!wm.found()) GTEST_SKIP() << "no window manager (openbox) on PATH";
  ASSERT_TRUE(wm.ready()) << "openbox did not start";

  struct Case {
    From from;
    std::optional<double> width, height;
    int want_width, want_height;
  } cases[] = {
      {From::normal, 800, 600, 800, 600},
      {From::maximised, 800, 600, 800, 600},
      {From::full_screen, 800, 600, 800, 600},
      // Without width and height: 1280 x 800.
      {From::normal, std::nullopt, std::nullopt, 1280, 800},
      {From::maximised, std::nullopt, std::nullopt, 1280, 800},
      {From::full_screen, std::nullopt, std::nullopt, 1280, 800},
  };
  const char* from_names[] = {"normal", "maximised", "full screen"};

  struct Outcome {
    std::string what;
    Placement before, got;
  };
  std::vector<Outcome> outcomes;
  GdkRectangle area{};
  std::thread driver;

  auto ctx = context::generate_context();
  ASSERT_TRUE(ctx) << ctx.error();
  webshell::Builder builder;
  builder.invoke_handler([](webshell::InvokeMessage&) { return false; });
  builder.setup([&](webshell::App& app) -> webshell::Status {
    webshell::WindowSettings s;
    s.label = "main";
    s.title = "Place me";
    s.url = "/index.html";
    s.app_asset = true;
    s.width = 1000;
    s.height = 700;
    auto made = app->create_window(s);
    if (!made) return std::unexpected(made.error());
    auto window = std::static_pointer_cast<NativeWindow>(*made);
    // Commands reach the window from a worker thread, as the async task does.
    driver = std::thread([&, app, window] {
      (void)settled(*window, [](const Placement& p) { return p.width > 0; });  // mapped and framed
      area = work_area(*window);
      for (const auto& c : cases) {
        std::string what = std::string("from ") + from_names[static_cast<int>(c.from)] + " to " +
                           std::to_string(c.want_width) + "x" + std::to_string(c.want_height);
        if (c.from == From::normal) {
          // A normal window somewhere else, of another size than the asked one.
          (void)webshell::run_on_main([&] {
            gtk_window_resize(window->native_window(), 1280 + 800 - c.want_width, 800 + 600 - c.want_height);
            gtk_window_move(window->native_window(), 40, 30);
          });
        } else if (c.from == From::maximised) {
          (void)window->maximize();
        } else {
          (void)window->set_fullscreen(true);
        }
        Placement before = settled(*window, [&](const Placement& p) {
          if (c.from == From::maximised) return p.maximized;
          if (c.from == From::full_screen) return p.fullscreen;
          return !p.maximized && !p.fullscreen && p.x == 40 && p.y == 30;
        });
        auto done = shell::window_ctl(*window, "size", c.width, c.height);
        if (!done) {
          outcomes.push_back({what + ": " + done.error(), before, {}});
          continue;
        }
        Placement got = settled(*window, [&](const Placement& p) {
          return p.width == c.want_width && p.height == c.want_height && !p.maximized && !p.fullscreen;
        });
        outcomes.push_back({what, before, got});
      }
      (void)app->request_exit(0);
    });
    return {};
  });
  auto built = builder.build(std::move(*ctx));
  ASSERT_TRUE(built) << built.error();
  // Fires before the test's own 90 s timeout, so that a hung run says why it ended.
  guint watchdog = g_timeout_add_seconds(
      75, [](gpointer) -> gboolean {
        std::fprintf(stderr, "the placement run never ended\n");
        std::abort();
      },
      nullptr);
  EXPECT_EQ(built->run(), 0);
  g_source_remove(watchdog);
  driver.join();

  ASSERT_EQ(outcomes.size(), std::size(cases));
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& c = cases[i];
    const auto& o = outcomes[i];
    SCOPED_TRACE(o.what + ", starting at " + text(o.before));
    // On the 1920 x 1080 test screen: 800 x 600 at 560,240 and 1280 x 800 at 320,140.
    Placement want{area.x + (area.width - c.want_width) / 2, area.y + (area.height - c.want_height) / 2,
                   c.want_width, c.want_height};
    EXPECT_EQ(text(o.got), text(want));
  }
}

}  // namespace
