"""Shared sign-in of the real shell: the sign-in start (own sign-in, ticket hand-off, a refused
refresh), the sign-in commands from the main window's page, and a sign-out made by another
program, against the fixture platform and a private keyring."""
import json
import os
import sys
import time
from urllib.parse import quote

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BUILTIN_START, REPORT_JS, E2ETestCase, Keyring, calls_page  # noqa: E402

LOG = "[kelvo-signin] "
NEXT = quote("/app/brightacre?standalone=1&sv=1.0.0.3", safe="")


# Takes a cookie from the platform, then reports the address and what the page holds.
COOKIE_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>%s
(async function () {
  var before = document.cookie;
  await fetch("/cookie/set");
  await report({href: location.href, before: before, after: document.cookie});
})();
</script></body></html>""" % REPORT_JS


# Starts a mint that the platform answers late, then closes its own (the last) window.
CLOSE_WHILE_MINTING_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var api = window.__WEBSHELL__;
  api.invoke("kelvo_signin_mint", {access: "access-late"}).then(function () {}, function () {});
  await new Promise(function (res) { setTimeout(res, 500); });
  await fetch("/__fixture/report", {method: "POST", headers: {"Content-Type": "application/json"},
    body: JSON.stringify({closing: true})});
  api.invoke("kelvo_window_ctl", {op: "close"});
})();
</script></body></html>"""


class SigninTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.keyring = Keyring(os.path.join(self.workdir, "keyring"))
        self.addCleanup(self.keyring.stop)
        self.signin_dir = os.path.join(self.workdir, "signin")
        os.makedirs(self.signin_dir)
        self.fx = self.start_fixture()

    def shell(self, args=()):
        return self.start_shell(args, shared_signin=True, env={
            "DBUS_SESSION_BUS_ADDRESS": self.keyring.address, "KELVO_SIGNIN_DIR": self.signin_dir})

    def state_mode(self):
        sh = self.shell(["--kelvo-signin-state"])
        self.assertEqual(sh.wait(30), 0, sh.stderr())
        return sh.stdout().strip()

    def test_own_sign_in_then_mint_then_hand_off_at_the_next_start(self):
        fx = self.fx
        fx.route("POST", "/api/sso/ticket", body={"ticket": "first-ticket-0123456789"})
        fx.route("POST", "/api/sso/client-session",
                 body={"user": {"id": "user-1"}, "token": "a", "refreshToken": "refresh-one-0123456789"})
        fx.page("/app/brightacre", calls_page([
            ["kelvo_signin_state", {}], ["kelvo_signin_mint", {"access": "access-one"}],
            ["kelvo_signin_state", {}]]))

        # An empty vault: the panel signs in on its own, and its page mints a shared record.
        sh = self.shell()
        report = fx.wait_reports(1, timeout=30)[0]
        self.assertEqual(report["href"], BUILTIN_START)
        self.assertEqual(report["results"], [
            {"cmd": "kelvo_signin_state", "ok": True, "value": {"signed_in": False}},
            {"cmd": "kelvo_signin_mint", "ok": True, "value": True},
            {"cmd": "kelvo_signin_state", "ok": True, "value": {"signed_in": True}}])
        self.assertIn(LOG + "start: own sign-in (no-record)", sh.stderr().splitlines())
        self.assertIn(LOG + "mint: shared record written", sh.stderr().splitlines())
        [ticket_call] = fx.requests(path="/api/sso/ticket")
        self.assertEqual(ticket_call["headers"]["authorization"], "Bearer access-one")
        self.assertEqual(fx.requests(path="/api/auth/refresh"), [])
        sh.stop()

        # The next start finds the record: refresh, rotation and ticket hand-off.
        fx.reset()
        fx.route("POST", "/api/auth/refresh", body={"token": "access-two", "refreshToken": "refresh-two-0123456789"})
        fx.route("POST", "/api/sso/ticket", body={"ticket": "hand+off/ticket=0123456789"})
        fx.page("/api/sso/session", calls_page([]))
        sh = self.shell()
        report = fx.wait_reports(1, timeout=30)[0]
        self.assertEqual(report["href"], "https://app.kelvo.localhost/api/sso/session?ticket="
                         "hand%2Boff%2Fticket%3D0123456789&next=" + NEXT)
        self.assertEqual(report["panel_url"], BUILTIN_START)
        self.assertIn(LOG + "start: shared session \u2192 ticket hand-off", sh.stderr().splitlines())
        [refresh] = fx.requests(path="/api/auth/refresh")
        self.assertEqual(json.loads(refresh["body"]), {"refreshToken": "refresh-one-0123456789"})
        self.assertEqual(fx.requests(path="/api/sso/ticket")[0]["headers"]["authorization"], "Bearer access-two")
        for secret in ("refresh-one", "refresh-two", "access-two", "hand+off"):
            self.assertNotIn(secret, sh.stderr())
        sh.stop()

        # A refused refresh (of the rotated token) deletes the record for every program.
        fx.reset()
        fx.route("POST", "/api/auth/refresh", status=401, body={"error": "expired"})
        sh = self.shell()
        report = fx.wait_reports(1, timeout=30)[0]
        self.assertEqual(report["href"], BUILTIN_START)
        self.assertIn(LOG + "start: own sign-in (refused)", sh.stderr().splitlines())
        [refresh] = fx.requests(path="/api/auth/refresh")
        self.assertEqual(json.loads(refresh["body"]), {"refreshToken": "refresh-two-0123456789"})
        self.assertEqual(fx.requests(path="/api/sso/ticket"), [])
        sh.stop()
        self.assertEqual(self.state_mode(), "shared sign-in: signed out")

    def test_a_sign_out_elsewhere_clears_the_cookies_and_reloads_the_start_address(self):
        fx = self.fx
        fx.route("GET", "/cookie/set", body="ok",
                 headers={"Set-Cookie": "sid=fixture-cookie; Path=/; Secure; Max-Age=3600"})
        fx.page("/app/brightacre", COOKIE_PAGE)
        sh = self.shell()
        first = fx.wait_reports(1, timeout=30)[0]
        self.assertEqual((first["before"], first["after"]), ("", "sid=fixture-cookie"))

        # Another program signs out: its marker is newer than any this shell has seen.
        with open(os.path.join(self.signin_dir, "signed-out-at"), "w") as f:
            f.write("%d\n" % int(time.time() * 1000))
        written = time.monotonic()
        second = fx.wait_reports(2, timeout=10)[1]
        self.assertLess(time.monotonic() - written, 3.0)
        self.assertEqual(second["href"], BUILTIN_START)
        self.assertEqual(second["before"], "", "the cookie is gone after the reload")
        pages = fx.requests(path="/app/brightacre")
        self.assertEqual(len(pages), 2)
        self.assertNotIn("cookie", pages[1]["headers"])

        time.sleep(2.0)  # more checks of the watch pass: the same sign-out is acted on once
        line = LOG + "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
        self.assertEqual(sh.stderr().splitlines().count(line), 1, sh.stderr())
        self.assertEqual(len(fx.requests(path="/app/brightacre")), 2)
        self.assertTrue(sh.running())

    def test_closing_the_last_window_ends_the_process_while_a_mint_waits_for_the_platform(self):
        fx = self.fx
        fx.route("POST", "/api/sso/ticket", body={"ticket": "late-ticket-0123456789"})
        fx.route("POST", "/api/sso/client-session", delay_ms=4000,
                 body={"user": {"id": "user-1"}, "token": "a", "refreshToken": "refresh-late-0123456789"})
        fx.page("/app/brightacre", CLOSE_WHILE_MINTING_PAGE)
        for run in range(1, 4):
            sh = self.shell()
            fx.wait_reports(run, timeout=30)
            # The answer still comes 3.5 s after the close; the step in progress ends, and the
            # late answer to the page that is gone is dropped.
            self.assertEqual(sh.wait(15), 0, "run %d: the shell outlived its last window" % run)
            self.assertEqual(len(fx.requests(path="/api/sso/client-session")), run)
            self.assertFalse(os.path.exists(os.path.join(self.signin_dir, "device.lock")))
            sh.stop()


if __name__ == "__main__":
    harness.main()
