"""The command bridge and its access rules, from real pages in the shell's main window:
which origins may call, what the main frame alone can reach, and events back to the page."""
import json
import os
import sys
import time
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import OTHER_PORT, REPORT_JS, E2ETestCase  # noqa: E402

CALLS_PATH = "/app/brightacre/calls"

# Listens to "x" and "y", emits "x" with {n: 1} and reports what each listener heard.
EVENTS_PATH = "/app/brightacre/events"
EVENTS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>events</title></head><body>
<script>%s
(async function () {
  var heard = {x: [], y: []};
  var got;
  var first = new Promise(function (res) { got = res; });
  function tell(extra) {
    extra.heard = heard;
    return report(extra);
  }
  try {
    var api = window.__WEBSHELL__;
    await api.event.listen("x", function (e) { heard.x.push(e); got(); });
    await api.event.listen("y", function (e) { heard.y.push(e); });
    var emitted = await api.invoke("plugin:event|emit", {event: "x", payload: {n: 1}});
    await Promise.race([first, new Promise(function (res) { setTimeout(res, 5000); })]);
    await new Promise(function (res) { setTimeout(res, 300); });  // room for a stray second delivery
    await tell({emitted: emitted === undefined ? "undefined" : emitted});
  } catch (e) {
    await tell({error: String(e && e.message ? e.message : e)});
  }
})();
</script></body></html>
""" % REPORT_JS

# Listens to "x", hears an emit, goes to `away` (which comes back through history) and, shown
# again from the back-forward cache, emits once more and reports what its listener heard.
RETURNING_PATH = "/app/brightacre/returning"
RETURNING_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>returning</title></head><body>
<script>%s
(async function () {
  var heard = [];
  var sleep = function (ms) { return new Promise(function (res) { setTimeout(res, ms); }); };
  function tell(extra) {
    extra.heard = heard;
    return report(extra);
  }
  addEventListener("pageshow", async function (e) {
    if (!e.persisted) return;
    try {
      await window.__WEBSHELL__.invoke("plugin:event|emit", {event: "x", payload: {n: 2}});
      await sleep(500);
      await tell({shown: "from the cache"});
    } catch (err) {
      await tell({shown: "from the cache", error: String(err)});
    }
  });
  if (sessionStorage.getItem("left")) {
    await tell({shown: "loaded again"});
    return;
  }
  sessionStorage.setItem("left", "1");
  await window.__WEBSHELL__.event.listen("x", function (e) { heard.push(e.payload); });
  await window.__WEBSHELL__.invoke("plugin:event|emit", {event: "x", payload: {n: 1}});
  await sleep(300);
  await tell({shown: "first"});
  location.href = new URLSearchParams(location.search).get("away");
})();
</script></body></html>
""" % REPORT_JS
BACK_PATH = "/app/brightacre/back"
BACK_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
addEventListener("load", function () { setTimeout(function () { history.back(); }, 100); });
</script></body></html>
"""

NOT_ALLOWED = "Command %s not allowed by ACL"


class BridgeTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.fx = self.start_fixture(also_ports=(OTHER_PORT,))
        self.fx.page(CALLS_PATH, harness.calls_page())
        self.fx.page(EVENTS_PATH, EVENTS_PAGE)

    def calls_url(self, host, calls, next=None, frames=(), wait=None, port=None):
        q = [("calls", json.dumps(calls))]
        if next:
            q.append(("then", next))
        q += [("frame", f) for f in frames]
        if wait:
            q.append(("wait", str(wait)))
        return self.fx.url(CALLS_PATH + "?" + urlencode(q), host, port)

    def fake_speech_engine(self):
        """A folder for PATH with an `spd-say` that logs each call, one bracketed argument
        after another, and the log."""
        folder = os.path.join(self.workdir, "bin")
        log = os.path.join(self.workdir, "spd-say.log")
        harness.fake_program(folder, "spd-say", harness.log_arguments(log))
        return folder, log

    def spoken(self, log, count, timeout=10.0):
        """The logged speeches (without the cut-short calls) once there are `count`, after
        a moment's room for any that must not come."""
        def read():
            if not os.path.exists(log):
                return []
            with open(log) as f:
                return [ln.rstrip("\n") for ln in f if ln.strip() != "[-C]"]
        deadline = time.monotonic() + timeout
        while len(read()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(0.5)
        return read()

    def reports(self, count, timeout=30):
        return self.fx.wait_reports(count, timeout=timeout)[:count]

    def outcomes(self, report):
        return {r["cmd"]: r for r in report["results"]}

    def test_platform_page_reaches_own_and_framework_commands_only_as_admitted(self):
        calls = [["tts_available", {}], ["plugin:app|name", {}], ["plugin:app|version", {}],
                 ["vesko_devtools", {}], ["plugin:shell|open", {"path": "/"}],
                 ["kelvo_not_a_command", {}]]
        self.start_shell([self.calls_url("app.kelvo.localhost", calls)])
        report = self.reports(1)[0]
        got = self.outcomes(report)
        self.assertTrue(report["top"])
        self.assertTrue(got["tts_available"]["ok"], got["tts_available"])
        self.assertIsInstance(got["tts_available"]["value"], bool)
        self.assertEqual(got["plugin:app|name"], {"cmd": "plugin:app|name", "ok": True,
                                                  "value": "Kelvo-brightacre"})
        self.assertEqual(got["plugin:app|version"], {"cmd": "plugin:app|version", "ok": True,
                                                     "value": "1.0.0"})
        # Granted by the family's tables, not served by this build.
        self.assertEqual(got["vesko_devtools"], {"cmd": "vesko_devtools", "ok": False,
                                                 "error": "Command vesko_devtools not found"})
        # Neither a framework key nor an own command outside the tables gets past the check.
        for cmd in ("plugin:shell|open", "kelvo_not_a_command"):
            self.assertEqual(got[cmd], {"cmd": cmd, "ok": False, "error": NOT_ALLOWED % cmd})
        # The invoke key never stays visible to the page.
        self.assertEqual(report["key_type"], "undefined")
        self.assertFalse(report["key_in"])

    def test_rights_follow_the_origin_the_main_window_shows(self):
        # One window walks these origins in turn; each page makes the same calls, and its
        # rights are those of the origin it is on, whatever the window showed before. The
        # patterns name no port: the maker's hosts on another port are other sites.
        other = ":%d" % OTHER_PORT
        walk = [("app.kelvo.localhost", True), ("sub.kelvo.localhost", True),
                ("api.kelvo.localhost", True), ("a.b.kelvo.localhost", True),
                ("kelvo.localhost", False), ("other.localhost", False),
                ("app.kelvo.localhost" + other, False), ("app.kelvo.localhost", True),
                ("api.kelvo.localhost" + other, False), ("sub.kelvo.localhost" + other, False),
                ("other.localhost", False)]
        folder, log = self.fake_speech_engine()
        url = None
        for step in reversed(range(len(walk))):
            calls = [["tts_speak", {"text": "step %d" % step}], ["plugin:app|name", {}]]
            host, _, port = walk[step][0].partition(":")
            url = self.calls_url(host, calls, next=url, port=int(port) if port else None)
        sh = self.start_shell([url], env={"PATH": folder + os.pathsep + os.environ.get("PATH", "")})
        reports = self.reports(len(walk), timeout=60)
        self.assertEqual([r["href"].split("/")[2] for r in reports], [origin for origin, _ in walk])
        for step, ((host, admitted), report) in enumerate(zip(walk, reports)):
            got = self.outcomes(report)
            with self.subTest(step=step, host=host):
                if admitted:
                    self.assertEqual(got["tts_speak"]["value"], None, got)
                    self.assertEqual(got["plugin:app|name"]["value"], "Kelvo-brightacre")
                else:
                    for cmd in ("tts_speak", "plugin:app|name"):
                        self.assertEqual(got[cmd], {"cmd": cmd, "ok": False,
                                                    "error": NOT_ALLOWED % cmd})
        # A refused call never reaches the command: only the admitted steps spoke.
        expected = sorted("[-r][0][--][step %d]" % i for i, (_, ok) in enumerate(walk) if ok)
        self.assertEqual(sorted(self.spoken(log, len(expected))), expected)
        self.assertTrue(sh.running(), sh.stderr()[-2000:])

    def test_cross_origin_frames_cannot_reach_the_bridge(self):
        folder, log = self.fake_speech_engine()
        frame_hosts = ("other.localhost", "sub.kelvo.localhost")
        frame_calls = [["tts_speak", {"text": "from the frame"}], ["plugin:app|name", {}]]
        frames = [self.calls_url(host, frame_calls, wait=3000) for host in frame_hosts]
        top_calls = [["tts_speak", {"text": "from the top", "lang": "en"}], ["plugin:app|name", {}]]
        url = self.calls_url("app.kelvo.localhost", top_calls, frames=frames)
        # The e2e program accepts the fixture's certificate for a host on a top-level load
        # only, so the window visits the frames' hosts first (it must start on the platform).
        for host in reversed(("app.kelvo.localhost",) + frame_hosts):
            url = self.calls_url(host, [], next=url)
        self.start_shell([url], env={"PATH": folder + os.pathsep + os.environ.get("PATH", "")})
        reports = self.reports(6)[3:]
        tops = [r for r in reports if r["top"]]
        self.assertEqual(len(tops), 1, reports)
        got = self.outcomes(tops[0])
        self.assertEqual(got["tts_speak"], {"cmd": "tts_speak", "ok": True, "value": None})
        self.assertEqual(got["plugin:app|name"]["value"], "Kelvo-brightacre")

        framed = {r["href"].split("/")[2].rsplit(":", 1)[0]: r for r in reports if not r["top"]}
        self.assertEqual(sorted(framed), sorted(frame_hosts))
        for host, report in framed.items():
            with self.subTest(frame=host):
                # The frame has the page API, but only the top document is answered.
                frame_error = "the native bridge is not available in frames"
                self.assertEqual(report["results"], [{"cmd": "tts_speak", "ok": False, "error": frame_error},
                                                     {"cmd": "plugin:app|name", "ok": False, "error": frame_error}])
                self.assertEqual(report["key_type"], "undefined")
        # Only the top page spoke; the frames' speech never ran.
        self.assertEqual(self.spoken(log, 1), ["[-r][0][-l][en][--][from the top]"])

    def test_an_emitted_event_reaches_its_listener_with_the_payload(self):
        self.start_shell([self.fx.url(EVENTS_PATH)])
        report = self.reports(1)[0]
        self.assertNotIn("error", report)
        self.assertIsNone(report["emitted"])
        self.assertEqual(len(report["heard"]["x"]), 1, report)
        heard = report["heard"]["x"][0]
        self.assertEqual((heard["event"], heard["payload"]), ("x", {"n": 1}))
        self.assertEqual(report["heard"]["y"], [])


    def test_a_page_shown_again_from_the_history_cache_keeps_its_listeners(self):
        # The page was not loaded anew: its listeners are still its own, whichever page the
        # window showed in between.
        for away_host in ("other.localhost", "app.kelvo.localhost"):
            with self.subTest(away=away_host):
                self.fx.reset()
                # Cacheable, unlike the fixture's own pages: the engine keeps no page sent no-store.
                for path, html in ((RETURNING_PATH, RETURNING_PAGE), (BACK_PATH, BACK_PAGE)):
                    self.fx.route("GET", path, body=html, headers={"Content-Type": "text/html; charset=utf-8"})
                away = self.fx.url(BACK_PATH, away_host)
                sh = self.start_shell([self.fx.url(RETURNING_PATH + "?" + urlencode({"away": away}))])
                first, again = self.reports(2)
                self.assertEqual(first, {"shown": "first", "heard": [{"n": 1}]})
                self.assertEqual(again, {"shown": "from the cache", "heard": [{"n": 1}, {"n": 2}]})
                sh.stop()

if __name__ == "__main__":
    harness.main()
