"""The app-store bridge in the real shell: an app-store page has installers downloaded,
streamed to the shell and run silently through a fake `cmd`, lists the maker's programs
through a fake `powershell` and launches one through a fake `explorer.exe`; the
remote-desktop commands refuse in this build."""
import json
import os
import signal
import sys
import time
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import REPORT_JS, E2ETestCase, fake_program, log_arguments  # noqa: E402

# The bridge takes only addresses of the maker's domain without a port; the fixture serves
# on the standard HTTPS port, and the page lives there too.
HOST = "app.kelvo.localhost"
ORIGIN = "https://" + HOST

PAGE_PATH = "/app/dolvik-desktop/test"
# Runs its `plan` (a JSON list of requests) through the bridge one after the other: an install
# waits for its last state, "installed" and "launch" for their replies. Then reports every
# reply it heard and the outcome of a direct kelvo_rd_info call.
PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>app store</title></head><body><script>%s
(async function () {
  var replies = [];
  var waiting = [];
  window.addEventListener("message", function (e) {
    if (e.source !== window || !e.data || e.data.kelvoDolvikReply !== 1) return;
    replies.push(e.data);
    waiting.slice().forEach(function (w) { w(); });
  });
  function until(pred, ms) {
    return new Promise(function (res) {
      var timer = setTimeout(function () { res(null); }, ms);
      function check() {
        var hit = replies.find(pred);
        if (hit) { clearTimeout(timer); waiting.splice(waiting.indexOf(check), 1); res(hit); }
      }
      waiting.push(check);
      check();
    });
  }
  function ask(m) { m.kelvoDolvik = 1; window.postMessage(m, location.origin); }
  var FINAL = ["installed", "failed", "cancelled"];
  var outcome = {};
  try {
    ask({op: "hello"});
    outcome.hello = !!(await until(function (r) { return r.op === "hello"; }, 5000));
    var plan = JSON.parse(new URLSearchParams(location.search).get("plan"));
    for (var i = 0; i < plan.length; i++) {
      var m = plan[i];
      ask(m);
      if (m.op === "install") {
        await until(function (r) { return r.op === "state" && r.key === m.key && FINAL.indexOf(r.state) >= 0; }, 30000);
      } else {
        await until(function (r) { return r.id === m.id; }, 15000);
      }
    }
    try {
      outcome.rd = {ok: true, value: await window.__WEBSHELL__.invoke("kelvo_rd_info", {})};
    } catch (e) {
      outcome.rd = {ok: false, error: String(e)};
    }
  } catch (e) {
    outcome.error = String(e && e.message ? e.message : e);
  }
  outcome.replies = replies;
  await report(outcome);
})();
</script></body></html>
""" % REPORT_JS


# Starts the command named in the query, whose child never ends by itself, then closes its own
# (the last) window.
CLOSE_WHILE_WAITING_PAGE = """<!doctype html><html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var api = window.__WEBSHELL__;
  if (new URLSearchParams(location.search).get("op") === "install") {
    await api.invoke("kelvo_dolvik_begin", {filename: "Slow.exe", total: 4});
    await api.invoke("kelvo_dolvik_chunk", {data: "TVogIA=="});
    api.invoke("kelvo_dolvik_install", {}).then(function () {}, function () {});
  } else {
    api.invoke("kelvo_dolvik_installed", {}).then(function () {}, function () {});
  }
  await new Promise(function (res) { setTimeout(res, 800); });
  await fetch("/__fixture/report", {method: "POST", headers: {"Content-Type": "application/json"},
                                    body: JSON.stringify({closing: true})});
  api.invoke("kelvo_window_ctl", {op: "close"});
})();
</script></body></html>
"""


class DolvikBridgeTest(E2ETestCase):
    def test_install_list_launch_and_the_companion_refusal(self):
        fx = self.start_fixture()
        fx.page(PAGE_PATH, PAGE)
        # Over 2 MiB, so the page hands it over in two chunk calls.
        setup = "".join(chr(33 + (i * 7919) % 90) for i in range(2_500_000))
        fx.route("GET", "/files/Setup.exe", body=setup)
        fx.route("GET", "/files/Fail.exe", body="tiny installer")
        # Sent compressed: Content-Length counts the wire bytes, the page gets the decoded ones.
        packed = "MZ packed installer " * 20000
        fx.route("GET", "/files/Packed.exe", body=packed, headers={"Content-Encoding": "gzip"})

        bin_dir = os.path.join(self.workdir, "bin")
        got_dir = os.path.join(self.workdir, "got")
        tmp_dir = os.path.join(self.workdir, "tmp")
        for d in (bin_dir, got_dir, tmp_dir):
            os.makedirs(d)
        cmd_log = os.path.join(self.workdir, "cmd.log")
        explorer_log = os.path.join(self.workdir, "explorer.log")
        # `cmd /C start "" /wait PATH /S`: the installer is the fifth argument; keep a copy.
        fake_program(bin_dir, "cmd", log_arguments(cmd_log) + '\ncp "$5" "%s/"\n'
                     'case "$5" in *Fail.exe) exit 3;; esac\nexit 0' % got_dir)
        record = {"key": "KelvoSolar", "name": "Kelvo Solar", "version": "2.4.1", "location": "",
                  "icon": '"C:\\Program Files\\Kelvo Solar\\solar.exe",0'}
        fake_program(bin_dir, "powershell",
                     "printf '\\357\\273\\277%s\\r\\n' '%s'" % ("%s", json.dumps([record])))
        fake_program(bin_dir, "explorer.exe", log_arguments(explorer_log))
        program_dir = os.path.join(self.workdir, "Kelvo", "Solar")
        os.makedirs(program_dir)
        for name in ("unins000.exe", "Solar.exe", "readme.txt"):
            open(os.path.join(program_dir, name), "w").close()

        plan = [
            {"op": "install", "key": "k", "url": ORIGIN + "/files/Setup.exe", "size": len(setup)},
            {"op": "install", "key": "f", "url": ORIGIN + "/files/Fail.exe"},
            {"op": "install", "key": "p", "url": ORIGIN + "/files/Packed.exe"},
            {"op": "installed", "id": 7},
            {"op": "launch", "id": 8, "path": '"%s"' % program_dir},
            {"op": "launch", "id": 9, "path": os.path.join(self.workdir, "bin")},
        ]
        url = ORIGIN + PAGE_PATH + "?" + urlencode({"plan": json.dumps(plan)})
        sh = self.start_shell([url], env={"PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""),
                                          "TMPDIR": tmp_dir})
        report = fx.wait_reports(1, timeout=75)[0]
        self.assertNotIn("error", report)
        self.assertTrue(report["hello"])
        replies = report["replies"]

        def states(key):
            return [(r["state"], r.get("reason"), r.get("path"))
                    for r in replies if r["op"] == "state" and r["key"] == key]

        self.assertEqual(states("k"), [("downloading", None, None), ("verifying", None, None),
                                       ("installing", None, None), ("installed", None, "")])
        last = [r for r in replies if r["op"] == "progress" and r["key"] == "k"][-1]
        self.assertEqual((last["received"], last["total"], last["rate"]), (len(setup),) * 2 + (0,))
        self.assertEqual(states("f"), [("downloading", None, None), ("verifying", None, None),
                                       ("installing", None, None), ("failed", "installer exit 3", None)])
        self.assertEqual(states("p"), [("downloading", None, None), ("verifying", None, None),
                                       ("installing", None, None), ("installed", None, "")])

        folder = os.path.join(tmp_dir, "kelvo-dolvik")
        with open(cmd_log) as f:
            self.assertEqual(f.read().splitlines(),
                             ["[/C][start][][/wait][%s][/S]" % os.path.join(folder, name)
                              for name in ("Setup.exe", "Fail.exe", "Packed.exe")])
        # The installers got the whole downloads, and they are gone afterwards.
        for name, served in (("Setup.exe", setup), ("Packed.exe", packed)):
            with open(os.path.join(got_dir, name)) as f:
                self.assertTrue(f.read() == served, "the bytes of %s differ from the served file" % name)
        self.assertEqual(os.listdir(folder), [])

        listed = [r for r in replies if r["op"] == "installed"]
        self.assertEqual(listed, [{"kelvoDolvikReply": 1, "op": "installed", "id": 7, "apps": [
            dict(record, location="C:\\Program Files\\Kelvo Solar")]}])

        launched = {r["id"]: r for r in replies if r["op"] == "launched"}
        self.assertEqual(launched[8], {"kelvoDolvikReply": 1, "op": "launched", "id": 8})
        self.assertEqual(launched[9]["error"], "not a Kelvo program")
        deadline = time.monotonic() + 10
        while not os.path.exists(explorer_log) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(explorer_log) as f:
            self.assertEqual(f.read().splitlines(), ["[%s]" % os.path.join(program_dir, "Solar.exe")])

        self.assertEqual(report["rd"], {"ok": False, "error": "not the remote-desktop app"})
        self.assertTrue(sh.running(), sh.stderr()[-2000:])

    def test_closing_the_last_window_ends_the_process_while_a_child_runs(self):
        # An installer or the program scan may run for minutes, or never end: the shell still
        # ends with its last window and leaves the child running.
        fx = self.start_fixture()
        fx.page(PAGE_PATH, CLOSE_WHILE_WAITING_PAGE)
        bin_dir = os.path.join(self.workdir, "bin")
        for name in ("cmd", "powershell"):
            pid_file = os.path.join(self.workdir, name + ".pid")
            harness.fake_program(bin_dir, name, 'echo $$ > "%s"\nexec sleep 120' % pid_file)
        env = {"PATH": bin_dir + os.pathsep + os.environ.get("PATH", ""), "TMPDIR": self.workdir}
        for run, (op, child) in enumerate((("installed", "powershell"), ("install", "cmd")), start=1):
            sh = self.start_shell([ORIGIN + PAGE_PATH + "?op=" + op], env=env)
            fx.wait_reports(run, timeout=30)
            self.assertEqual(sh.wait(15), 0, "%s: the shell outlived its last window" % op)
            with open(os.path.join(self.workdir, child + ".pid")) as f:
                pid = int(f.read())
            os.kill(pid, 0)  # still running
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    harness.main()
