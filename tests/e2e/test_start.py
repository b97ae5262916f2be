"""Start of the shell: the offline page while the platform is down, the panel once it is up,
and which first arguments replace the start address."""
import os
import sys
import time
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BUILTIN_START, OTHER_PORT, E2ETestCase  # noqa: E402

# A page on another path of the platform that reports what it sees, like the panel.
OTHER_PATH = "/app/other"
OTHER_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>other</title></head><body><script>
fetch("/__fixture/report", {method: "POST", headers: {"Content-Type": "application/json"},
  body: JSON.stringify({href: location.href, panel_url: window.__KL_PANEL_URL ?? null,
                        boot_lang: window.__KL_BOOT_LANG ?? null})});
</script></body></html>
"""


def outcomes(sh):
    """The trace's load outcomes: each is one call of the window's navigation-completed hook."""
    return [(ev, rest) for ev, rest in sh.trace() if ev in ("load-finished", "load-failed")]


def failed_load(event, rest):
    """(status, uri) of a load-failed trace entry, else None."""
    if event != "load-failed":
        return None
    status, _, uri = rest.partition(" ")
    return int(status), uri


class StartTest(E2ETestCase):
    def test_offline_page_until_the_platform_comes_up_then_the_panel(self):
        fx = self.start_fixture(start=False)
        sh = self.start_shell()

        _, (_, rest) = sh.wait_trace(lambda ev, rest: failed_load(ev, rest) is not None, 60)
        self.assertEqual(failed_load("load-failed", rest), (12, BUILTIN_START))
        sh.wait_trace(lambda ev, rest: ev == "offline-page" and rest == "12", 20)
        # One outcome per load: the failure (not also a finish), then the offline page's own finish.
        sh.wait_trace(lambda ev, rest: ev == "load-finished", 10)
        time.sleep(1.0)  # the offline page's next attempt is 10 s away
        self.assertEqual(outcomes(sh), [("load-failed", "12 " + BUILTIN_START), ("load-finished", BUILTIN_START)])

        fx.start()
        up = time.monotonic()
        report = fx.wait_reports(1, timeout=20)[0]
        # The offline page retries every 10 s; allow for one page load on top.
        self.assertLess(time.monotonic() - up, 15.0)
        self.assertEqual(report["panel_url"], BUILTIN_START)
        self.assertEqual(report["boot_lang"], "")
        self.assertEqual(report["href"], BUILTIN_START)
        pages = fx.requests(path="/app/brightacre", method="GET")
        self.assertEqual([(r["query"], r["host"]) for r in pages],
                         [("standalone=1&sv=1.0.0.3", "app.kelvo.localhost")])
        self.assertTrue(sh.running(), sh.stderr())

    def test_the_start_load_finishes_once_after_the_page_was_requested(self):
        # The shell trusts the fixture's certificate before its first load, so one request makes
        # one load. The page is answered late, so a finish reported before the page was asked
        # for shows while it waits.
        fx = self.start_fixture()
        fx.route("GET", "/app/brightacre", body="<!doctype html><title>late</title><p>late",
                 headers={"Content-Type": "text/html; charset=utf-8"}, delay_ms=1500)
        sh = self.start_shell()
        deadline = time.monotonic() + 30
        while not fx.requests(path="/app/brightacre", method="GET"):
            self.assertLess(time.monotonic(), deadline, sh.stderr()[-3000:])
            time.sleep(0.02)
        self.assertEqual(outcomes(sh), [], sh.stderr()[-3000:])
        sh.wait_trace(lambda ev, rest: ev == "load-finished", 30)
        time.sleep(1.0)  # room for a second report of the same navigation
        self.assertEqual(outcomes(sh), [("load-finished", BUILTIN_START)], sh.stderr()[-3000:])
        self.assertEqual(len(fx.requests(path="/app/brightacre", method="GET")), 1)

    def test_first_argument_replaces_the_start_address_only_on_the_platform_host(self):
        # Every address here is served (the fixture answers every host name, and on a second
        # port), so a wrong accept shows as a load of it. The port is not looked at.
        fx = self.start_fixture(also_ports=(OTHER_PORT,))
        accepted = (
            "https://APP.kelvo.localhost/app/brightacre?x=1",
            "https://app.kelvo.localhost:443/app/brightacre?standalone=1&sv=9#frag",
            "https://app.kelvo.localhost:%d%s?x=1#f" % (OTHER_PORT, OTHER_PATH),
        )
        refused = (
            "http://app.kelvo.localhost/app/brightacre?x=1",
            "https://other.localhost/app/brightacre?x=1",
            "https://kelvo.localhost/app/brightacre",
            "app.kelvo.localhost/app/brightacre",
            "brightacre",
        )
        for arg in accepted:
            with self.subTest(arg=arg):
                fx.reset()
                fx.page(OTHER_PATH, OTHER_PAGE)
                sh = self.start_shell([arg])
                try:
                    report = fx.wait_reports(1, timeout=30)[0]
                    self.assertEqual(report["panel_url"], arg)  # as given, capitals and all
                    self.assertEqual(report["boot_lang"], "")
                    # ...and the window shows it, on its port and path.
                    shown, given = urlsplit(report["href"]), urlsplit(arg)
                    self.assertEqual((shown.hostname, shown.port or 443, shown.path),
                                     (given.hostname.lower(), given.port or 443, given.path))
                finally:
                    sh.stop()
        for arg in refused:
            with self.subTest(arg=arg):
                fx.reset()
                sh = self.start_shell([arg])
                try:
                    # The window opens the built-in address instead, and nothing else.
                    report = fx.wait_reports(1, timeout=30)[0]
                    self.assertEqual((report["href"], report["panel_url"]), (BUILTIN_START, BUILTIN_START))
                    self.assertEqual([(r["host"], r["path"], r["query"]) for r in fx.requests()],
                                     [("app.kelvo.localhost", "/app/brightacre", "standalone=1&sv=1.0.0.3")])
                finally:
                    sh.stop()


if __name__ == "__main__":
    harness.main()
