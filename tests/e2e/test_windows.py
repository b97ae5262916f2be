"""Window, gate and update commands from real pages: further windows and their rights, the
window's own size, a second shell process, and the update that ends the shell."""
import json
import os
import sys
import time
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BUILTIN_START, OTHER_PORT, E2ETestCase  # noqa: E402

PAGE_PATH = "/app/brightacre/windows"

NOT_ALLOWED = "Command %s not allowed by ACL"
UPDATE_EVENT = "kelvo://update-progress"


class WindowsTest(E2ETestCase):
    def setUp(self):
        super().setUp()
        self.fx = self.start_fixture(also_ports=(OTHER_PORT,))
        self.fx.page(PAGE_PATH, harness.calls_page())

    def page_url(self, tag, calls, listen=None, port=None):
        q = [("tag", tag), ("calls", json.dumps(calls))]
        if listen:
            q.append(("listen", listen))
        return self.fx.url(PAGE_PATH + "?" + urlencode(q), port=port)

    def reports_by_tag(self, count, timeout=40):
        return {r.get("tag"): r for r in self.fx.wait_reports(count, timeout=timeout)}

    @staticmethod
    def results(report):
        return [(r["cmd"], r["value"] if r["ok"] else "error: " + r["error"]) for r in report["results"]]

    def test_gate_further_windows_and_window_size(self):
        game = self.page_url("game", [["kelvo_gate_open", {}], ["tts_available", {}]])
        battle = self.page_url("battle", [
            ["kelvo_gate_open", {}], ["kelvo_app_ready", {}],
            ["kelvo_window_ctl", {"op": "size", "width": 100, "height": 500}], ["wait-width", 320],
            ["kelvo_window_ctl", {"op": "Size"}]])
        # The host rule leaves the port free; the access rules give such a page no commands.
        ported = self.page_url("ported", [["tts_available", {}]], port=OTHER_PORT)
        main = self.page_url("main", [
            ["kelvo_gate_open", {}], ["kelvo_gate_show", {}], ["kelvo_app_ready", {}],
            ["kelvo_open_window", {"url": "nope"}],
            ["kelvo_open_window", {"url": game.replace("app.kelvo.localhost", "sub.app.kelvo.localhost")}],
            ["kelvo_open_window", {"url": game}],
            ["kelvo_open_window", {"url": battle, "label": "kelvo-battle-1", "title": "Battle"}],
            ["kelvo_open_window", {"url": ported, "label": "kelvo-battle-2"}]])
        sh = self.start_shell([main])
        got = self.reports_by_tag(4)

        self.assertEqual(self.results(got["main"]), [
            ("kelvo_gate_open", None), ("kelvo_gate_show", None), ("kelvo_app_ready", None),
            ("kelvo_open_window", "error: kelvo_open_window: bad address"),
            ("kelvo_open_window", "error: kelvo_open_window: foreign host refused"),
            ("kelvo_open_window", None), ("kelvo_open_window", None), ("kelvo_open_window", None)])
        self.assertEqual(got["main"]["boot_lang"], "string")

        # Further windows: the built-in panel address, no boot language.
        for tag in ("game", "battle", "ported"):
            with self.subTest(window=tag):
                self.assertEqual(got[tag]["panel_url"], BUILTIN_START)
                self.assertEqual(got[tag]["boot_lang"], "undefined")
        # The default label is admitted to no command.
        self.assertEqual(self.results(got["game"]), [
            ("kelvo_gate_open", "error: " + NOT_ALLOWED % "kelvo_gate_open"),
            ("tts_available", "error: " + NOT_ALLOWED % "tts_available")])
        # A battle window reaches the commands, but is not the own page.
        self.assertEqual(self.results(got["battle"]), [
            ("kelvo_gate_open", "error: gate: not the application's own page"),
            ("kelvo_app_ready", "error: ready: not the application's own page"),
            ("kelvo_window_ctl", None),
            ("kelvo_window_ctl", "error: kelvo_window_ctl: unknown op")])
        self.assertEqual(got["battle"]["inner_width"], 320)
        self.assertEqual(got["ported"]["href"], ported)
        self.assertEqual(self.results(got["ported"]), [("tts_available", "error: " + NOT_ALLOWED % "tts_available")])
        self.assertTrue(sh.running(), sh.stderr()[-2000:])

    def test_app_window_starts_a_second_shell_on_the_address(self):
        # On another port: the second shell takes it as its start address all the same.
        second = self.fx.url("/app/brightacre?standalone=1&sv=1.0.0.3&second=1", port=OTHER_PORT)
        main = self.page_url("main", [["kelvo_open_app_window", {"url": "nope"}],
                                      ["kelvo_open_app_window", {"url": "http://app.kelvo.localhost/"}],
                                      ["kelvo_open_app_window", {"url": second}]])
        sh = self.start_shell([main])
        reports = self.fx.wait_reports(2, timeout=40)
        by_href = {r["href"]: r for r in reports}
        self.assertEqual(self.results(by_href[main]), [
            ("kelvo_open_app_window", "error: bad address"),
            ("kelvo_open_app_window", "error: foreign host refused"),
            ("kelvo_open_app_window", None)])
        self.assertIn(second, by_href, reports)
        self.assertEqual(by_href[second]["panel_url"], second)
        # It is a process of its own, the shell program with the address as its one argument.
        children = [cmd for ppid, cmd in processes() if ppid == sh.proc.pid]
        self.assertIn([os.path.realpath(self.exe), second], children)

    def test_update_progress_install_and_exit(self):
        calls = [["kelvo_update_begin", {"filename": "x.deb", "total": 1000}],
                 ["kelvo_update_chunk", {"b64_len": 333}], ["kelvo_update_chunk", {"b64_len": 333}],
                 ["kelvo_update_chunk", {"b64_len": 334}], ["wait-events", 3],
                 ["kelvo_update_install", {}]]
        bin_dir = os.path.join(self.workdir, "bin")
        log = os.path.join(self.workdir, "xdg-open.log")
        harness.fake_program(bin_dir, "xdg-open", harness.log_arguments(log))
        plain_path = os.pathsep.join(p for p in os.environ.get("PATH", "").split(os.pathsep)
                                     if p and not os.path.exists(os.path.join(p, "xdg-open")))
        runs = {}
        for tag, path in (("missing", plain_path), ("fake", bin_dir + os.pathsep + plain_path)):
            tmp = os.path.join(self.workdir, "tmp-" + tag)
            os.makedirs(tmp)
            url = self.page_url(tag, calls, listen=UPDATE_EVENT)
            runs[tag] = (self.start_shell([url], env={"PATH": path, "TMPDIR": tmp}), tmp)
        got = self.reports_by_tag(2)
        seen = time.time()

        for tag, (sh, tmp) in runs.items():
            with self.subTest(run=tag):
                installer = os.path.join(tmp, "kelvo-update", "x.deb")
                self.assertEqual([(e["received"], e["total"], e["percent"]) for e in got[tag]["heard"]],
                                 [(333, 1000, 33), (666, 1000, 67), (1000, 1000, 100)])
                self.assertEqual([list(e) for e in got[tag]["heard"]], [["received", "total", "percent"]] * 3)
                results = got[tag]["results"]
                self.assertEqual([r["cmd"] for r in results],
                                 ["kelvo_update_begin"] + ["kelvo_update_chunk"] * 3 + ["kelvo_update_install"])
                self.assertEqual(results[0]["value"], installer)
                self.assertEqual(os.path.getsize(installer), 1000)
                install = results[-1]
                if tag == "missing":
                    self.assertFalse(install["ok"])
                    self.assertTrue(install["error"].startswith("Failed to start installer: "), install)
                    self.assertIsNone(sh.wait(2.0), "the shell must keep running")
                else:
                    self.assertEqual(install["value"], installer, install)
                    code = sh.wait(10)
                    ended = time.time()
                    self.assertEqual(code, 0, sh.stderr()[-2000:])
                    # About 0.9 s after the answer (the page's clock is the system's).
                    self.assertGreater(ended * 1000 - got[tag]["at"][-1], 700)
                    self.assertLess(ended - seen, 5)
                    with open(log) as f:
                        self.assertEqual(f.read(), "[%s]\n" % installer)


def processes():
    """(parent pid, command line) of every process that can be read."""
    out = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmd = [a.decode("utf-8", "replace") for a in f.read().split(b"\0")[:-1]]
        except (OSError, ValueError, IndexError):
            continue
        out.append((ppid, cmd))
    return out


if __name__ == "__main__":
    harness.main()
