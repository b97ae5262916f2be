"""Start of the shell: the offline page while the platform is down, the panel once it is up,
and which first arguments replace the start address."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BUILTIN_START, E2ETestCase, free_port  # noqa: E402


def failed_load(event, rest):
    """(status, uri) of a load-failed trace entry, else None."""
    if event != "load-failed":
        return None
    status, _, uri = rest.partition(" ")
    return int(status), uri


class StartTest(E2ETestCase):
    def test_offline_page_until_the_platform_comes_up_then_the_panel(self):
        port = free_port()
        fx = self.start_fixture(port=port, start=False)
        address = "https://app.kelvo.localhost:%d/app/brightacre?standalone=1&sv=1.0.0.3" % port
        sh = self.start_shell([address])

        _, (_, rest) = sh.wait_trace(lambda ev, rest: failed_load(ev, rest) is not None, 60)
        self.assertEqual(failed_load("load-failed", rest), (12, address))
        sh.wait_trace(lambda ev, rest: ev == "offline-page" and rest == "12", 20)

        fx.start()
        up = time.monotonic()
        report = fx.wait_reports(1, timeout=20)[0]
        # The offline page retries every 10 s; allow for one page load on top.
        self.assertLess(time.monotonic() - up, 15.0)
        self.assertEqual(report["panel_url"], address)
        self.assertEqual(report["boot_lang"], "")
        self.assertEqual(report["href"], address)
        pages = fx.requests(path="/app/brightacre", method="GET")
        self.assertEqual([(r["query"], r["host"]) for r in pages],
                         [("standalone=1&sv=1.0.0.3", "app.kelvo.localhost:%d" % port)])
        self.assertTrue(sh.running(), sh.stderr())

    def test_first_argument_replaces_the_start_address_only_on_the_platform_host(self):
        fx = self.start_fixture()
        port = fx.port
        accepted = (
            "https://APP.kelvo.localhost:%d/app/brightacre?x=1" % port,
            "https://app.kelvo.localhost:%d/app/brightacre?standalone=1&sv=9#frag" % port,
        )
        refused = (
            "http://app.kelvo.localhost:%d/app/brightacre?x=1" % port,
            "https://other.localhost:%d/app/brightacre?x=1" % port,  # served, so a wrong accept shows
            "https://kelvo.localhost:%d/app/brightacre" % port,
            "app.kelvo.localhost:%d/app/brightacre" % port,
            "brightacre",
        )
        for arg in accepted:
            with self.subTest(arg=arg):
                fx.reset()
                sh = self.start_shell([arg])
                try:
                    report = fx.wait_reports(1, timeout=30)[0]
                    self.assertEqual(report["panel_url"], arg)  # as given, capitals and all
                    self.assertEqual(report["boot_lang"], "")
                finally:
                    sh.stop()
        for arg in refused:
            with self.subTest(arg=arg):
                fx.reset()
                sh = self.start_shell([arg])
                try:
                    # The built-in address is on port 443, where nothing answers here.
                    _, (_, rest) = sh.wait_trace(
                        lambda ev, rest: failed_load(ev, rest) is not None, 60)
                    self.assertEqual(failed_load("load-failed", rest)[1], BUILTIN_START)
                    sh.wait_trace(lambda ev, rest: ev == "offline-page", 20)
                    self.assertEqual(fx.requests(), [])
                    self.assertEqual(fx.reports(), [])
                finally:
                    sh.stop()


if __name__ == "__main__":
    harness.main()
