"""Helpers for the end-to-end tests: the fixture platform and the shell under test.

Tests are plain unittest cases run as

    python3 test_x.py --exe PATH_TO_SHELL --cert-dir CERT_DIR

(both also from the environment: KL_E2E_EXE, KL_E2E_CERT_DIR). Everything a test starts
runs in a process group of its own and is stopped at the end of the test, and again at
exit of the interpreter; the children also die with this process (parent-death signal).

Each test program runs in a network namespace of its own (main() enters it), so its
fixture serves on 443, the port that the shell's page-address patterns and its sign-in
client name, while other test programs run at the same time with fixtures of their own.
"""
import argparse
import atexit
import ctypes
import fcntl
import http.client
import importlib.util
import json
import os
import queue
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE_SCRIPT = os.path.join(HERE, "fixture", "platform.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

HTTPS_PORT = 443
# A second port of the fixture, for pages that the rules must refuse.
OTHER_PORT = 8443
NETNS_MARK = "KL_E2E_NETNS"

PLATFORM_HOST = "app.kelvo.localhost"
SERVICE_HOST = "api.kelvo.localhost"
START_QUERY = "standalone=1&sv=1.0.0.3"
BUILTIN_START = "https://%s/app/brightacre?%s" % (PLATFORM_HOST, START_QUERY)

# Filled by main() from the command line or the environment.
CONFIG = {"exe": os.environ.get("KL_E2E_EXE"), "cert_dir": os.environ.get("KL_E2E_CERT_DIR")}

_live = []  # every process started here and not yet stopped
_live_lock = threading.Lock()


def _die_with_parent():
    # Runs in the child between fork and exec: a SIGKILLed test (a CTest time-out)
    # must not leave a shell or a fixture behind.
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except Exception:
        pass


class _Spawner:
    """Starts every child from one thread that lives as long as this process.

    The parent-death signal fires when the *thread* that forked the child ends, so a
    child started from a short-lived test thread would be killed with it.
    """

    def __init__(self):
        self._jobs = queue.Queue()
        self._thread = None
        self._lock = threading.Lock()

    def _run(self):
        while True:
            fn, done = self._jobs.get()
            try:
                done["value"] = fn()
            except BaseException as e:  # handed back to the caller
                done["error"] = e
            done["event"].set()

    def call(self, fn):
        with self._lock:
            if self._thread is None:
                self._thread = threading.Thread(target=self._run, name="spawner", daemon=True)
                self._thread.start()
        done = {"event": threading.Event()}
        self._jobs.put((fn, done))
        done["event"].wait()
        if "error" in done:
            raise done["error"]
        return done["value"]


_spawner = _Spawner()


def _spawn(cmd, env=None, stdout=None, stderr=None):
    proc = _spawner.call(lambda: subprocess.Popen(
        cmd, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
        start_new_session=True, preexec_fn=_die_with_parent))
    with _live_lock:
        _live.append(proc)
    return proc


def _stop(proc, grace=3.0):
    """Ends a process and its whole group: SIGTERM, then SIGKILL after the grace time."""
    try:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                proc.wait(grace)
            except subprocess.TimeoutExpired:
                pass
        # The leader may be gone while others of its group (web processes) live on.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            pass
    finally:
        with _live_lock:
            if proc in _live:
                _live.remove(proc)


@atexit.register
def _stop_all():
    with _live_lock:
        procs = list(_live)
    for p in procs:
        _stop(p, grace=1.0)


class Keyring:
    """A private session bus with an unlocked gnome-keyring on it; nothing else is on the bus."""

    def __init__(self, root):
        self.root = root
        os.makedirs(os.path.join(root, "home"), exist_ok=True)
        self.address = "unix:path=" + os.path.join(root, "bus")
        conf = os.path.join(root, "bus.conf")
        with open(conf, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    "<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>"
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy>'
                    "</busconfig>\n" % self.address)
        self.bus = _spawn(["dbus-daemon", "--config-file=" + conf, "--nofork"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._wait(lambda: os.path.exists(os.path.join(root, "bus")), "bus")
        run = os.path.join(root, "run")
        os.makedirs(run, mode=0o700, exist_ok=True)
        home = os.path.join(root, "home")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address, HOME=home, XDG_RUNTIME_DIR=run,
                   XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
        self.keyring = _spawner.call(lambda: subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"], env=env,
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True, preexec_fn=_die_with_parent))
        with _live_lock:
            _live.append(self.keyring)
        self.keyring.stdin.write(b"test-password")
        self.keyring.stdin.close()
        self._wait(self._has_secrets, "keyring")

    def _has_secrets(self):
        r = subprocess.run(["dbus-send", "--bus=" + self.address, "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                            "string:org.freedesktop.secrets"], capture_output=True, text=True)
        return "boolean true" in r.stdout

    @staticmethod
    def _wait(ready, what, timeout=15.0):
        deadline = time.monotonic() + timeout
        while not ready():
            if time.monotonic() > deadline:
                raise AssertionError("%s did not come up" % what)
            time.sleep(0.05)

    def stop(self):
        _stop(self.keyring)
        _stop(self.bus)


def free_port():
    """A loopback port that nothing listens on right now (for a fixture started later)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def ensure_certs(cert_dir):
    """Creates the fixture's certificates now, for a shell started before any fixture."""
    found = importlib.util.spec_from_file_location("kelvo_fixture_platform", FIXTURE_SCRIPT)
    mod = importlib.util.module_from_spec(found)
    found.loader.exec_module(mod)
    mod.ensure_certs(cert_dir)


def fake_program(folder, name, body):
    """Writes a shell script `name` into `folder` (made when missing) to stand in for a program
    on PATH; gives its path."""
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def log_arguments(log):
    """A fake program's line that appends its arguments to `log`, each in brackets, one call a line."""
    return '{ printf "[%%s]" "$@"; echo; } >> "%s"' % log


# A page's `report(value)`: posts what the page found to the fixture (Fixture.wait_reports).
REPORT_JS = """
function report(value) {
  return fetch("/__fixture/report", {method: "POST", headers: {"Content-Type": "application/json"},
                                     body: JSON.stringify(value)});
}
"""

_CALLS_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>calls</title></head><body>
<script>%s
(async function () {
  var q = new URLSearchParams(location.search);
  var calls = %s || JSON.parse(q.get("calls") || "[]");
  var wait = Number(q.get("wait") || "10000");
  var api = window.__WEBSHELL__;
  var heard = [];
  q.getAll("frame").forEach(function (src) {
    var f = document.createElement("iframe");
    f.src = src;
    document.body.appendChild(f);
  });
  function sleep(ms) { return new Promise(function (res) { setTimeout(res, ms); }); }
  async function until(cond) {
    for (var t0 = Date.now(); !cond() && Date.now() - t0 < 5000;) await sleep(25);
  }
  function text(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    try { return JSON.stringify(e); } catch (_) { return String(e); }
  }
  var PENDING = {};
  var results = [], at = [];
  try {
    if (q.get("listen")) await api.event.listen(q.get("listen"), function (e) { heard.push(e.payload); });
    for (var i = 0; i < calls.length; i++) {
      var cmd = calls[i][0], args = calls[i][1] || {};
      if (cmd === "wait-width") { await until(function () { return window.innerWidth === args; }); continue; }
      if (cmd === "wait-events") { await until(function () { return heard.length >= args; }); continue; }
      if (typeof args.b64_len === "number") args = {data: btoa("k".repeat(args.b64_len))};
      try {
        var v = await Promise.race([api.invoke(cmd, args), sleep(wait).then(function () { return PENDING; })]);
        results.push(v === PENDING ? {cmd: cmd, pending: true}
                                   : {cmd: cmd, ok: true, value: v === undefined ? null : v});
      } catch (e) {
        results.push({cmd: cmd, ok: false, error: text(e)});
      }
      at.push(Date.now());
    }
  } catch (e) {
    results.push({cmd: "page", ok: false, error: text(e)});
  }
  await report({tag: q.get("tag"), href: location.href, top: window.top === window,
                key_type: typeof window.__WEBSHELL_KEY__, key_in: "__WEBSHELL_KEY__" in window,
                panel_url: window.__KL_PANEL_URL === undefined ? "undefined" : window.__KL_PANEL_URL,
                boot_lang: typeof window.__KL_BOOT_LANG, inner_width: window.innerWidth,
                results: results, at: at, heard: heard});
  if (q.get("then")) location.href = q.get("then");
})();
</script></body></html>
"""


def calls_page(calls=None):
    """A page that makes the shell calls `calls` ([[command, args], ...], or those of its `calls`
    query) one after the other and reports each outcome, {cmd, ok, value} or {cmd, ok, error}
    ({cmd, pending} when unsettled after `wait` ms, 10 s unless the query says), with the times
    they settled (`at`, the page's clock), its address, whether it is the top document, the
    panel address and type of the boot language it was given, its width and the payloads it
    heard of the `listen` query's event; then goes to the `then` query's address, if any. Each
    `frame` in the query adds an iframe with that address first; `tag` comes back as given.
    Pseudo calls: ["wait-width", N] waits up to 5 s for window.innerWidth to become N;
    ["wait-events", N] up to 5 s for N events heard. Args {"b64_len": N} become
    {"data": Base64 of N bytes}."""
    return _CALLS_PAGE % (REPORT_JS, json.dumps(calls))


class FixtureError(Exception):
    pass


class Fixture:
    """The fixture platform server as a child process, with a client for its controls."""

    def __init__(self, cert_dir, port=None, workdir=None, verbose=False, also_ports=()):
        self.cert_dir = cert_dir
        self.port = port
        self.also_ports = tuple(also_ports)  # further ports serving the same platform
        self.verbose = verbose
        self._own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="kl-fixture-")
        self.proc = None
        self.log_path = os.path.join(self.workdir, "fixture.log")
        self._ssl = None

    # -- life cycle
    def start(self, timeout=30.0):
        port_file = os.path.join(self.workdir, "fixture.port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        cmd = [PYTHON, FIXTURE_SCRIPT, "--cert-dir", self.cert_dir, "--port-file", port_file]
        if self.port:
            cmd += ["--port", str(self.port)]
        for port in self.also_ports:
            cmd += ["--also-port", str(port)]
        if self.verbose:
            cmd.append("--verbose")
        self._log = open(self.log_path, "ab")
        self.proc = _spawn(cmd, stdout=self._log, stderr=self._log)
        deadline = time.monotonic() + timeout
        while not os.path.exists(port_file):
            if self.proc.poll() is not None:
                raise FixtureError("fixture exited with %s: %s" % (self.proc.returncode, self.log()))
            if time.monotonic() > deadline:
                self.stop()
                raise FixtureError("fixture not ready in %.0f s: %s" % (timeout, self.log()))
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read().strip())
        self._ssl = ssl.create_default_context(cafile=os.path.join(self.cert_dir, "ca.pem"))
        return self

    def stop(self):
        if self.proc is not None:
            _stop(self.proc)
            self.proc = None
            self._log.close()
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def close(self):
        self.stop()
        if self._own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self.start() if self.proc is None else self

    def __exit__(self, *exc):
        self.close()

    # -- addresses
    def origin(self, host=PLATFORM_HOST, port=None):
        """The origin as the web view serializes it: the default port is left out."""
        port = port or self.port
        return "https://%s" % host if port == HTTPS_PORT else "https://%s:%d" % (host, port)

    def url(self, path="/", host=PLATFORM_HOST, port=None):
        return self.origin(host, port) + path

    def panel_url(self, query=START_QUERY, host=PLATFORM_HOST):
        return self.url("/app/brightacre" + ("?" + query if query else ""), host)

    # -- a plain HTTPS client that trusts only the fixture's CA
    def fetch(self, path, method="GET", body=None, headers=None, host=PLATFORM_HOST, timeout=10.0):
        """Returns (status, headers, body bytes); HTTP errors are answers, not exceptions."""
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            headers = dict(headers or {}, **{"Content-Type": "application/json"})
        elif isinstance(body, str):
            body = body.encode()
        conn = _LoopbackHTTPS(host, self.port, self._ssl, timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def _control(self, method, name, body=None, timeout=10.0):
        status, _, data = self.fetch("/__fixture/" + name, method, body, timeout=timeout)
        value = json.loads(data) if data else None
        return status, value

    def _ok(self, method, name, body=None):
        status, value = self._control(method, name, body)
        if status != 200:
            raise FixtureError("fixture %s: %s %s" % (name, status, value))
        return value

    # -- controls
    def route(self, method, path, status=200, body=None, headers=None, delay_ms=0, hang=False):
        answer = {"method": method, "path": path, "status": status, "headers": headers or {},
                  "delay_ms": delay_ms, "hang": hang, "body": body}
        return self._ok("POST", "route", answer)

    def page(self, path, html):
        return self._ok("POST", "page", {"path": path, "html": html})

    def reset(self):
        return self._ok("POST", "reset")

    def requests(self, path=None, method=None):
        got = self._ok("GET", "requests")
        return [r for r in got if (path is None or r["path"] == path)
                and (method is None or r["method"] == method)]

    def reports(self):
        return self._ok("GET", "reports")

    def wait_reports(self, count=1, timeout=15.0):
        """The reports once there are `count`; raises FixtureError on time-out."""
        status, value = self._control("GET", "wait-report?count=%d&timeout=%g" % (count, timeout),
                                      timeout=timeout + 10)
        if status != 200:
            raise FixtureError("waited %g s for %d reports: %s" % (timeout, count, value))
        return value


class _LoopbackHTTPS(http.client.HTTPSConnection):
    """HTTPS to a fixture host name, connected to 127.0.0.1 whatever the resolver says
    (the C library here does not map *.localhost to loopback; GLib does)."""

    def __init__(self, host, port, context, timeout):
        super().__init__(host, port, context=context, timeout=timeout)
        self._tls = context

    def connect(self):
        raw = socket.create_connection(("127.0.0.1", self.port), self.timeout)
        self.sock = self._tls.wrap_socket(raw, server_hostname=self.host)


TRACE_RE = re.compile(r"^\[e2e\] ([a-z-]+)(?: (.*))?$")


class Shell:
    """The shell program as a child process with its output captured to files."""

    def __init__(self, exe, args=(), env=None, workdir=None):
        self.exe = exe
        self.args = list(args)
        self.env = env
        self.workdir = workdir or tempfile.mkdtemp(prefix="kl-shell-")
        self.stdout_path = os.path.join(self.workdir, "shell.stdout")
        self.stderr_path = os.path.join(self.workdir, "shell.stderr")
        self.proc = None

    def start(self):
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = _spawn([self.exe] + self.args, env=self.env, stdout=self._out, stderr=self._err)
        return self

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def wait(self, timeout):
        """The exit code, or None if still running after `timeout` seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc is not None:
            _stop(self.proc)
            self._out.close()
            self._err.close()
        return self.proc.returncode if self.proc else None

    def _read(self, path):
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stdout(self):
        return self._read(self.stdout_path)

    def stderr(self):
        return self._read(self.stderr_path)

    def trace(self):
        """The e2e trace lines as (event, rest) pairs, e.g. ("load-failed", "12 https://...")."""
        out = []
        for line in self.stderr().splitlines():
            m = TRACE_RE.match(line.strip())
            if m:
                out.append((m.group(1), m.group(2) or ""))
        return out

    def wait_trace(self, predicate, timeout=20.0, after=0):
        """The first trace entry from index `after` on that satisfies `predicate`, with its index."""
        deadline = time.monotonic() + timeout
        while True:
            entries = self.trace()
            for i in range(after, len(entries)):
                if predicate(*entries[i]):
                    return i, entries[i]
            if time.monotonic() > deadline or not self.running():
                raise AssertionError("no matching trace line in %.0f s (running: %s); stderr:\n%s"
                                     % (timeout, self.running(), self.stderr()[-4000:]))
            time.sleep(0.1)


def shell_env(workdir, shared_signin=False, extra=None):
    """Environment for one shell run: private sign-in folder, web data and trace on."""
    env = dict(os.environ)
    signin = os.path.join(workdir, "signin")
    os.makedirs(signin, exist_ok=True)
    env["KELVO_SIGNIN_DIR"] = signin
    if shared_signin:
        env.pop("KELVO_SHARED_SIGNIN", None)
    else:
        env["KELVO_SHARED_SIGNIN"] = "0"
    # Cookies, caches and local storage of the web view stay with the test.
    for var, sub in (("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"),
                     ("XDG_CONFIG_HOME", "config")):
        env[var] = os.path.join(workdir, sub)
        os.makedirs(env[var], exist_ok=True)
    env["KL_E2E_TRACE"] = "1"
    env.setdefault("NO_AT_BRIDGE", "1")
    env.setdefault("GDK_BACKEND", "x11")
    env.update(extra or {})
    return env


class E2ETestCase(unittest.TestCase):
    """A test case whose fixtures and shells are always stopped when the test ends."""

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kl-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    @property
    def cert_dir(self):
        if not CONFIG["cert_dir"]:
            self.fail("no certificate folder: pass --cert-dir or set KL_E2E_CERT_DIR")
        return CONFIG["cert_dir"]

    @property
    def exe(self):
        if not CONFIG["exe"]:
            self.fail("no shell program: pass --exe or set KL_E2E_EXE")
        return CONFIG["exe"]

    def start_fixture(self, port=HTTPS_PORT, start=True, verbose=False, also_ports=()):
        fx = Fixture(self.cert_dir, port=port, also_ports=also_ports,
                     workdir=tempfile.mkdtemp(prefix="fixture-", dir=self.workdir), verbose=verbose)
        self.addCleanup(fx.stop)
        if start:
            fx.start()
        else:
            ensure_certs(self.cert_dir)
        return fx

    def start_shell(self, args=(), shared_signin=False, env=None):
        """Starts the shell under test; its output is attached to the failure message."""
        ensure_certs(self.cert_dir)  # the shell reads them at start, fixture or not
        run_dir = tempfile.mkdtemp(prefix="shell-", dir=self.workdir)
        sh = Shell(self.exe, args, shell_env(run_dir, shared_signin, env), run_dir)
        sh.start()
        self.addCleanup(sh.stop)
        self.addCleanup(self._tell_on_failure, sh)
        return sh

    def _tell_on_failure(self, sh):
        """A failed test shows what the shell printed (its trace among it), to tell why."""
        result = getattr(getattr(self, "_outcome", None), "result", None)
        failed = [t for t, _ in getattr(result, "errors", []) + getattr(result, "failures", [])
                  if t is self or getattr(t, "test_case", None) is self]
        if failed:
            sys.stderr.write("---- shell %s %s: stderr ----\n%s\n---- end ----\n"
                             % (os.path.basename(sh.exe), " ".join(sh.args), sh.stderr()[-8000:]))


def _loopback_up():
    """A new network namespace starts with its loopback down."""
    SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sh", b"lo", 0)))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))


def _enter_own_network():
    """Runs this test program again in a network namespace of its own, once.

    The program is exec'd in place (unshare without --fork), so it keeps its process id
    and a test runner's signals still reach it. Abstract sockets stay behind, but the X
    server and the session bus are reached through their socket files as well."""
    if os.environ.get(NETNS_MARK) == "1":
        _loopback_up()
        return
    os.environ[NETNS_MARK] = "1"
    script = os.path.abspath(sys.argv[0])
    os.execvp("unshare", ["unshare", "--net", sys.executable, script] + sys.argv[1:])


def main():
    """unittest.main() in the test program's own network namespace, after taking --exe and
    --cert-dir off the command line."""
    _enter_own_network()
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--exe")
    ap.add_argument("--cert-dir")
    known, rest = ap.parse_known_args(sys.argv[1:])
    if known.exe:
        CONFIG["exe"] = os.path.abspath(known.exe)
    if known.cert_dir:
        CONFIG["cert_dir"] = os.path.abspath(known.cert_dir)
    # A SIGTERM (a CTest time-out) still runs the atexit clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
