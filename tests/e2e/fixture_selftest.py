"""Checks the fixture platform and the harness itself, over real HTTPS on loopback."""
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Fixture, FixtureError  # noqa: E402


def served_cert_der(port, host, cafile):
    ctx = ssl.create_default_context(cafile=cafile)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
        with ctx.wrap_socket(raw, server_hostname=host) as tls:
            return tls.getpeercert(binary_form=True)


def pem_der(path):
    with open(path) as f:
        return ssl.PEM_cert_to_DER_cert(f.read())


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie no one reaped yet counts as gone.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def wait_gone(pid, timeout=5.0):
    deadline = time.monotonic() + timeout
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not alive(pid)


class FixtureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture(harness.CONFIG["cert_dir"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def setUp(self):
        self.fx.reset()

    def test_route_answers_over_https_and_the_request_is_recorded(self):
        fx = self.fx
        fx.route("POST", "/api/auth/refresh", 200, {"access_token": "a1", "n": [1, 2]},
                 headers={"X-Kelvo": "yes"})
        status, headers, body = fx.fetch("/api/auth/refresh?x=1&y=2", "POST", '{"refresh_token":"r"}',
                                         {"Authorization": "Bearer t", "X-Mixed-Case": "V"},
                                         host=harness.SERVICE_HOST)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"access_token": "a1", "n": [1, 2]})
        self.assertEqual(headers["X-Kelvo"], "yes")
        self.assertEqual(headers["Content-Type"], "application/json")

        recs = fx.requests()
        self.assertEqual(len(recs), 1, recs)  # fixture controls are not recorded
        rec = recs[0]
        self.assertEqual(rec["method"], "POST")
        self.assertEqual(rec["path"], "/api/auth/refresh")
        self.assertEqual(rec["query"], "x=1&y=2")
        self.assertEqual(rec["host"], "%s:%d" % (harness.SERVICE_HOST, fx.port))
        self.assertEqual(rec["headers"]["authorization"], "Bearer t")
        self.assertEqual(rec["headers"]["x-mixed-case"], "V")
        self.assertEqual(rec["body"], '{"refresh_token":"r"}')

        # A later route replaces the earlier one; a string body goes out as it is.
        fx.route("POST", "/api/auth/refresh", 503, "down, not JSON")
        status, headers, body = fx.fetch("/api/auth/refresh", "POST", "")
        self.assertEqual((status, body), (503, b"down, not JSON"))
        # Routes belong to one method.
        status, _, body = fx.fetch("/api/auth/refresh")
        self.assertEqual(status, 404)
        self.assertIn("error", json.loads(body))

    def test_unrouted_paths(self):
        for path, json_error in (("/api/sso/ticket", True), ("/api/", True), ("/nothing", False),
                                 ("/app/brightacre/other", False)):
            with self.subTest(path=path):
                status, headers, body = self.fx.fetch(path)
                self.assertEqual(status, 404)
                self.assertEqual(headers["Content-Type"].startswith("application/json"), json_error)
                if json_error:
                    self.assertIsInstance(json.loads(body)["error"], str)

    def test_every_host_name_is_served_with_the_leaf_signed_by_the_ca(self):
        cafile = os.path.join(self.fx.cert_dir, "ca.pem")
        leaf = pem_der(os.path.join(self.fx.cert_dir, "server.pem"))
        for host in ("app.kelvo.localhost", "api.kelvo.localhost", "kelvo.localhost",
                     "x.kelvo.localhost", "APP.kelvo.localhost", "other.localhost", "localhost",
                     "127.0.0.1"):
            with self.subTest(host=host):
                self.assertEqual(served_cert_der(self.fx.port, host, cafile), leaf)
        # Names outside the certificate fail verification, so the checks above mean something.
        with self.assertRaises(ssl.SSLCertVerificationError):
            served_cert_der(self.fx.port, "evil.localhost", cafile)

    def test_delay_and_hang(self):
        fx = self.fx
        fx.route("GET", "/api/slow", 200, {"ok": 1}, delay_ms=400)
        t0 = time.monotonic()
        self.assertEqual(fx.fetch("/api/slow")[0], 200)
        self.assertGreaterEqual(time.monotonic() - t0, 0.4)

        fx.route("GET", "/api/hang", 200, {"never": 1}, hang=True)
        with self.assertRaises(OSError):  # time-out: accepted, never answered
            fx.fetch("/api/hang", timeout=1.0)
        # The hung request does not hold up others, and it is recorded.
        self.assertEqual(fx.fetch("/api/slow")[0], 200)
        self.assertEqual([r["path"] for r in fx.requests(method="GET")],
                         ["/api/slow", "/api/hang", "/api/slow"])

    def test_pages_default_and_set(self):
        fx = self.fx
        for path in ("/app/brightacre", "/app/brightacre?standalone=1&sv=1.0.0.3",
                     "/app/brightacre/probe?cmd=x"):
            with self.subTest(path=path):
                status, headers, body = fx.fetch(path)
                self.assertEqual(status, 200)
                self.assertTrue(headers["Content-Type"].startswith("text/html"))
                self.assertIn(b"/__fixture/report", body)
        html = "<!doctype html><title>t</title><p>mine</p>"
        fx.page("/x/page", html)
        self.assertEqual(fx.fetch("/x/page?q=1"), (200, unittest.mock.ANY, html.encode()))
        fx.page("/app/brightacre", html)  # a set page wins over the default one
        self.assertEqual(fx.fetch("/app/brightacre?a=b")[2], html.encode())
        fx.reset()
        self.assertEqual(fx.fetch("/x/page")[0], 404)
        self.assertIn(b"/__fixture/report", fx.fetch("/app/brightacre")[2])

    def test_reports_and_waiting_for_them(self):
        fx = self.fx
        with self.assertRaises(FixtureError):
            fx.wait_reports(1, timeout=0.3)
        # A waiter is woken by a report that arrives while it waits.
        got = {}
        waiter = threading.Thread(target=lambda: got.setdefault("r", fx.wait_reports(2, timeout=10)))
        waiter.start()
        fx.fetch("/__fixture/report", "POST", {"href": "a"}, host="other.localhost")
        time.sleep(0.2)
        fx.fetch("/__fixture/report", "POST", {"href": "b"})
        waiter.join(15)
        self.assertEqual(got.get("r"), [{"href": "a"}, {"href": "b"}])
        self.assertEqual(fx.reports(), [{"href": "a"}, {"href": "b"}])
        self.assertEqual(fx.requests(), [])
        fx.route("GET", "/api/a", 200, {})
        fx.fetch("/api/a")
        fx.reset()
        self.assertEqual((fx.reports(), fx.requests(), fx.fetch("/api/a")[0]), ([], [], 404))

    def test_bad_control_calls_are_refused(self):
        for name, body in (("route", {"method": "GET"}), ("route", {"path": "/a", "status": 99}),
                           ("route", "not json"), ("page", {"path": "/a"}),
                           ("page", {"path": "a", "html": ""})):
            with self.subTest(name=name, body=body):
                status, _, data = self.fx.fetch("/__fixture/" + name, "POST", body)
                self.assertEqual(status, 400)
                self.assertIn("error", json.loads(data))


NODE = shutil.which("node")

# Runs a page's scripts in node with the page globals a test gives; fetch is recorded.
NODE_RUNNER = r"""
const vm = require("vm");
const input = JSON.parse(require("fs").readFileSync(0, "utf8"));
const calls = [];
const win = Object.assign({}, input.globals);
if (input.invoke) {
  win.__WEBSHELL__ = {invoke(cmd, args) {
    calls.push({invoke: cmd, args});
    const r = input.invoke;
    if ("throws" in r) throw new Error(r.throws);
    return "reject" in r ? Promise.reject(r.reject) : Promise.resolve(r.resolve);
  }};
}
win.location = new URL(input.href);
win.document = {title: input.title};
win.URLSearchParams = URLSearchParams;
win.JSON = JSON; win.Promise = Promise;
win.fetch = (url, init) => { calls.push({url: String(new URL(url, input.href)), body: JSON.parse(init.body)});
                             return Promise.resolve({ok: true}); };
win.window = win;
const ctx = vm.createContext(win);
for (const s of input.scripts) vm.runInContext(s, ctx);
setTimeout(() => process.stdout.write(JSON.stringify(calls)), 50);
"""


@unittest.skipUnless(NODE, "node is not installed")
class PageScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixture(harness.CONFIG["cert_dir"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.fx.close()

    def run_page(self, path, globals_=None, invoke=None):
        _, _, html = self.fx.fetch(path)
        html = html.decode()
        scripts = re.findall(r"<script>(.*?)</script>", html, re.S)
        title = re.search(r"<title>(.*?)</title>", html).group(1)
        href = self.fx.url(path)
        out = subprocess.run([NODE, "-e", NODE_RUNNER], capture_output=True, text=True, timeout=30,
                             input=json.dumps({"scripts": scripts, "globals": globals_ or {},
                                               "invoke": invoke, "href": href, "title": title}))
        self.assertEqual(out.returncode, 0, out.stderr)
        calls = json.loads(out.stdout)
        reports = [c for c in calls if "url" in c]
        self.assertEqual(len(reports), 1, calls)
        self.assertEqual(reports[0]["url"], self.fx.url("/__fixture/report"))
        return reports[0]["body"], [c for c in calls if "invoke" in c], href, title

    def test_panel_page_reports_what_it_sees(self):
        panel = "https://APP.kelvo.localhost:1/app/brightacre?x=1"
        cases = (
            ({"__KL_PANEL_URL": panel, "__KL_BOOT_LANG": "", "__KELVO_DESKTOP__": {"v": 1}}, True,
             {"panel_url": panel, "boot_lang": "", "desktop": {"v": 1}, "has_api": True}),
            ({"__KL_BOOT_LANG": "fa", "__KELVO_DESKTOP__": True}, False,
             {"panel_url": None, "boot_lang": "fa", "desktop": True, "has_api": False}),
            ({}, False, {"panel_url": None, "boot_lang": None, "desktop": None, "has_api": False}),
        )
        for globals_, api, want in cases:
            with self.subTest(globals=globals_):
                report, _, href, title = self.run_page(
                    "/app/brightacre?standalone=1&sv=1.0.0.3", globals_,
                    {"resolve": None} if api else None)
                self.assertEqual(report, dict(want, href=href, title=title))

    def test_probe_page_reports_the_outcome_of_invoke(self):
        cases = (
            ("cmd=kelvo_window_ctl&args=%7B%22op%22%3A%22focus%22%7D", {"resolve": {"a": [1]}},
             {"cmd": "kelvo_window_ctl", "ok": True, "value": {"a": [1]}}, {"op": "focus"}),
            ("cmd=gate", {"resolve": None}, {"cmd": "gate", "ok": True, "value": None}, {}),
            ("cmd=gate", {"reject": "gate: not the application's own page"},
             {"cmd": "gate", "ok": False, "error": "gate: not the application's own page"}, {}),
            ("cmd=gate", {"throws": "boom"}, {"cmd": "gate", "ok": False, "error": "boom"}, {}),
            ("cmd=gate&args=%7Bbad", {"resolve": 1},
             {"cmd": "gate", "ok": False, "error": "fixture: bad args"}, None),
            ("cmd=gate", None, {"cmd": "gate", "ok": False, "error": "fixture: no __WEBSHELL__"}, None),
        )
        for query, invoke, want, want_args in cases:
            with self.subTest(query=query, invoke=invoke):
                report, calls, _, _ = self.run_page("/app/brightacre/probe?" + query, {}, invoke)
                self.assertEqual(report, want)
                if want_args is None:
                    self.assertEqual(calls, [])
                else:
                    self.assertEqual(calls, [{"invoke": want["cmd"], "args": want_args}])


class StartAndStopTest(unittest.TestCase):
    def test_parallel_starts_on_a_fresh_folder_agree_on_one_certificate(self):
        with tempfile.TemporaryDirectory() as tmp:
            certs = os.path.join(tmp, "certs")
            fixtures = [Fixture(certs, workdir=tempfile.mkdtemp(dir=tmp)) for _ in range(4)]
            try:
                errors = []

                def start(f):
                    try:
                        f.start()
                    except Exception as e:
                        errors.append(e)
                # Started from threads that end at once: the fixtures must outlive them.
                starters = [threading.Thread(target=start, args=(f,)) for f in fixtures]
                for t in starters:
                    t.start()
                for t in starters:
                    t.join(60)
                self.assertEqual(errors, [])
                self.assertEqual(sorted(os.listdir(certs)),
                                 [".lock", "ca.key", "ca.pem", "server.key", "server.pem"])
                for key in ("ca.key", "server.key"):
                    self.assertEqual(os.stat(os.path.join(certs, key)).st_mode & 0o077, 0, key)
                leaf = pem_der(os.path.join(certs, "server.pem"))
                for f in fixtures:
                    self.assertEqual(served_cert_der(f.port, "app.kelvo.localhost",
                                                     os.path.join(certs, "ca.pem")), leaf)
            finally:
                for f in fixtures:
                    f.close()

    def test_chosen_port_and_stop_ends_hung_connections(self):
        port = harness.free_port()
        fx = Fixture(harness.CONFIG["cert_dir"], port=port).start()
        try:
            self.assertEqual(fx.port, port)
            fx.route("GET", "/api/hang", hang=True)
            ctx = ssl.create_default_context(cafile=os.path.join(fx.cert_dir, "ca.pem"))
            raw = socket.create_connection(("127.0.0.1", port), timeout=10)
            tls = ctx.wrap_socket(raw, server_hostname="app.kelvo.localhost")
            tls.sendall(b"GET /api/hang HTTP/1.1\r\nHost: app.kelvo.localhost\r\n\r\n")
            time.sleep(0.3)
            fx.stop()
            try:
                self.assertEqual(tls.recv(100), b"")  # closed without an answer
            except (ssl.SSLError, ConnectionError):
                pass
            tls.close()
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
        finally:
            fx.close()

    def test_fixture_that_cannot_listen_reports_it(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            fx = Fixture(harness.CONFIG["cert_dir"], port=busy.getsockname()[1])
            with self.assertRaises(FixtureError) as err:
                fx.start(timeout=20)
            fx.close()
            self.assertIn("cannot listen", str(err.exception))

    def test_shell_output_trace_and_process_group(self):
        tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, tmp, True)
        script = ("echo out; echo '[e2e] load-failed 12 https://a/' >&2; echo noise >&2; "
                  "echo '[e2e] offline-page 12' >&2; sleep 300 & echo $! > %s/child; wait" % tmp)
        sh = harness.Shell("/bin/sh", ["-c", script], workdir=tmp).start()
        _, entry = sh.wait_trace(lambda ev, rest: ev == "offline-page", timeout=10)
        self.assertEqual(entry, ("offline-page", "12"))
        self.assertEqual(sh.trace(), [("load-failed", "12 https://a/"), ("offline-page", "12")])
        self.assertIsNone(sh.wait(0.2))
        deadline = time.monotonic() + 5
        while not os.path.exists(os.path.join(tmp, "child")) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(os.path.join(tmp, "child")) as f:
            grandchild = int(f.read())
        sh.stop()
        self.assertTrue(wait_gone(grandchild), "a process of the group outlived stop()")
        self.assertEqual(sh.stdout(), "out\n")

    def test_nothing_outlives_the_test_process(self):
        code = ("import sys, os, time; sys.path.insert(0, %r); import harness; "
                "f = harness.Fixture(%r).start(); print(f.proc.pid, flush=True); "
                "os.kill(os.getpid(), 9) if sys.argv[1] == 'kill' else None"
                % (harness.HERE, harness.CONFIG["cert_dir"]))
        for how in ("exit", "kill"):  # normal exit runs atexit; SIGKILL relies on the death signal
            with self.subTest(how=how):
                out = subprocess.run([harness.PYTHON, "-c", code, how], capture_output=True,
                                     text=True, timeout=60)
                pid = int(out.stdout.split()[0])
                self.assertTrue(wait_gone(pid), "fixture %d survived its test (%s)" % (pid, how))


if __name__ == "__main__":
    harness.main()
