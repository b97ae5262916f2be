"""The page scripts in the real main window: the scope guard that sends the window from the
platform's root back to the panel (and gives up after its bounce limit), and the speech
bridge that answers the panel's kelvo.tts.* messages through a speech engine on PATH."""
import os
import sys
import time
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import REPORT_JS, E2ETestCase  # noqa: E402

# The panel: reports each load, then sends the window to "/" (every time, or only on the
# first load of this tab when `once`).
PANEL_TO_ROOT = """<!doctype html>
<html><head><meta charset="utf-8"><title>panel</title></head><body><script>%s
(async function () {
  var once = %s;
  await report({page: "panel", href: location.href});
  if (once && sessionStorage.getItem("went-to-root")) return;
  sessionStorage.setItem("went-to-root", "1");
  location.href = "/";
})();
</script></body></html>
""" % (REPORT_JS, "%s")

# The root: says it stayed, after a while the guard would have used to move on.
ROOT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>root</title></head><body><script>%s
setTimeout(function () { report({page: "at-root", href: location.href}); }, 1500);
</script></body></html>
""" % REPORT_JS

# Goes on to `next` at once; lets the window visit a host before it frames that host.
HOP_PATH = "/app/brightacre/hop"
HOP_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>hop</title></head><body><script>
location.replace(new URLSearchParams(location.search).get("next"));
</script></body></html>
"""

# Pings the speech bridge and waits 2 s for the pong, then asks it to speak `text`.
SPEECH_PATH = "/app/brightacre/speech"
SPEECH_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>speech</title></head><body><script>%s
(async function () {
  var q = new URLSearchParams(location.search);
  q.getAll("frame").forEach(function (src) {
    var f = document.createElement("iframe");
    f.src = src;
    document.body.appendChild(f);
  });
  var pong = new Promise(function (res) {
    window.addEventListener("message", function (e) {
      if (e.data && e.data.type === "kelvo.tts.pong") res(true);
    });
    setTimeout(function () { res(false); }, 2000);
  });
  window.postMessage({type: "kelvo.tts.ping"}, "*");
  var answered = await pong;
  window.postMessage({type: "kelvo.tts.speak", text: q.get("text")}, "*");
  await report({page: "speech", pong: answered});
})();
</script></body></html>
""" % REPORT_JS

# A frame that asks its parent to speak `text`.
SAY_PATH = "/app/brightacre/say"
SAY_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>say</title></head><body><script>%s
var text = new URLSearchParams(location.search).get("text");
parent.postMessage({type: "kelvo.tts.speak", text: text}, "*");
report({page: "say", origin: location.origin});
</script></body></html>
""" % REPORT_JS


class ScopeGuardTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.fx = self.start_fixture()
        self.fx.page("/", ROOT_PAGE)
        self.start = self.fx.panel_url()

    def panel_loads(self):
        return [r for r in self.fx.requests(path="/app/brightacre", method="GET")
                if r["query"] == "standalone=1&sv=1.0.0.3"]

    def test_root_of_the_platform_goes_back_to_the_start_address(self):
        self.fx.page("/app/brightacre", PANEL_TO_ROOT % "true")
        self.start_shell([self.start])
        reports = self.fx.wait_reports(2, timeout=30)
        self.assertEqual(reports[:2], [{"page": "panel", "href": self.start}] * 2)
        time.sleep(2.5)  # the root would have reported by now, had it stayed
        self.assertEqual(len(self.fx.reports()), 2, self.fx.reports())
        self.assertEqual(len(self.panel_loads()), 2)
        self.assertEqual(len(self.fx.requests(path="/", method="GET")), 1)

    def test_guard_gives_up_after_three_bounces(self):
        self.fx.page("/app/brightacre", PANEL_TO_ROOT % "false")
        self.start_shell([self.start])
        reports = self.fx.wait_reports(5, timeout=40)
        # The first load and three bounces back, then the root stays.
        self.assertEqual(reports[:4], [{"page": "panel", "href": self.start}] * 4)
        self.assertEqual(reports[4], {"page": "at-root", "href": self.fx.url("/")})
        time.sleep(2.0)
        self.assertEqual(len(self.fx.reports()), 5, self.fx.reports())
        self.assertEqual(len(self.panel_loads()), 4)
        self.assertEqual(len(self.fx.requests(path="/", method="GET")), 4)


class SpeechBridgeTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.fx = self.start_fixture()
        for path, html in ((HOP_PATH, HOP_PAGE), (SPEECH_PATH, SPEECH_PAGE), (SAY_PATH, SAY_PAGE)):
            self.fx.page(path, html)
        # `which` is the real one; nothing else of the system's PATH comes along, so a
        # speech engine installed on this machine cannot answer in place of the fake.
        self.which_dir = os.path.join(self.workdir, "which")
        os.makedirs(self.which_dir)
        os.symlink("/usr/bin/which", os.path.join(self.which_dir, "which"))

    def fake_engine(self):
        folder = os.path.join(self.workdir, "engine")
        log = os.path.join(self.workdir, "spd-say.log")
        harness.fake_program(folder, "spd-say", harness.log_arguments(log))
        return folder, log

    def url(self, path, host="app.kelvo.localhost", **query):
        pairs = [(k, v) for k, vs in query.items() for v in (vs if isinstance(vs, list) else [vs])]
        return self.fx.url(path + ("?" + urlencode(pairs) if pairs else ""), host)

    def spoken(self, log, count, timeout=10.0):
        """The logged speeches (without the cut-short calls) once there are `count`."""
        deadline = time.monotonic() + timeout
        while True:
            lines = []
            if os.path.exists(log):
                with open(log) as f:
                    lines = [ln.rstrip("\n") for ln in f if ln.strip() != "[-C]"]
            if len(lines) >= count or time.monotonic() > deadline:
                return lines
            time.sleep(0.1)

    def test_ping_answered_and_speech_spoken_with_an_engine_on_path(self):
        folder, log = self.fake_engine()
        frames = [self.url(SAY_PATH, host, text="from " + host)
                  for host in ("other.localhost", "sub.kelvo.localhost")]
        url = self.url(SPEECH_PATH, text="salam donya", frame=frames)
        # The e2e program accepts the fixture's certificate for a host on a top-level load
        # only, so the window visits the frames' hosts first.
        for host in ("sub.kelvo.localhost", "other.localhost"):
            url = self.url(HOP_PATH, host, next=url)
        url = self.url(HOP_PATH, next=url)
        self.start_shell([url], env={"PATH": folder + os.pathsep + self.which_dir})
        reports = self.fx.wait_reports(3, timeout=30)
        speech = [r for r in reports if r["page"] == "speech"]
        self.assertEqual(speech, [{"page": "speech", "pong": True}], reports)
        self.assertEqual(sorted(r["origin"] for r in reports if r["page"] == "say"),
                         [self.fx.origin("other.localhost"), self.fx.origin("sub.kelvo.localhost")])
        # The page's own text and the maker's subdomain speak; other.localhost is not trusted.
        self.spoken(log, 2)
        time.sleep(0.5)  # room for a third speech that must not come
        self.assertEqual(sorted(self.spoken(log, 0)), [
            "[-r][0][-l][fa][--][from sub.kelvo.localhost]", "[-r][0][-l][fa][--][salam donya]"])

    def test_no_pong_without_an_engine(self):
        self.start_shell([self.url(SPEECH_PATH, text="salam")], env={"PATH": self.which_dir})
        reports = self.fx.wait_reports(1, timeout=30)
        self.assertEqual(reports, [{"page": "speech", "pong": False}])


if __name__ == "__main__":
    harness.main()
