#!/usr/bin/env python3
"""Start figure: the time from process start to the main window's first finished page load, for the
shell (its e2e variant, which trusts the fixture platform) beside a bare WebKitGTK window loading the
same page from the same fixture. Runs alternate between the two (the first of each pair swaps every
round), each in fresh data and cache folders; prints the medians, their ratio and each program's
count of linked libraries. A figure, not a test.

    start_bench.py --shell EXE --bare EXE --cert-dir DIR [--runs N]

Both programs are timed the same way: the parent's clock from just before it starts the program to
the arrival of the program's first load-finished line on its stderr; by then the fixture must have
been asked for the page. A first start of each is not counted. Beside each time stands the processor
time that the program and the engine's processes it started (web, network) had used by then: on a
busy machine the wall times wander with the load, the work done much less. On a loaded machine the
starts of both programs fall into two groups some 400 ms apart: a start whose main loop is late to
serve the engine early on (a bare window that sleeps 100 ms after asking for the page lands in the
slow group every time) waits that much longer, with no more work done. How often each program is
late varies from run to run, and when about half the starts are slow the medians of a few tens of
runs can land in different groups; so the fastest start of each is printed too.

Both get the same environment (that of an e2e run: fresh data, cache and configuration folders,
no accessibility bus, X11) and the same engine set-up (see bare_webkit.c). The shell's figure
includes its own work on top: its generated context, its command threads, the scripts it puts in
the page (the bridge's end in a script world of its own, the page API, the start script) and its
hook for the offline page. It starts without the shared sign-in (KELVO_SHARED_SIGNIN=0): no vault
lookup and no ticket request before the first load.
"""
import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

PAGE = "/app/brightacre"
TIMEOUT = 60.0


def libraries(exe):
    out = subprocess.run(["ldd", exe], capture_output=True, text=True, check=True).stdout
    return sum(1 for line in out.splitlines() if "=>" in line)


def cpu_ms(root):
    """Processor time (user and system) used so far by `root` and every process below it, with the
    children they have already reaped."""
    children, used = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        pid = int(entry)
        children.setdefault(int(fields[1]), []).append(pid)
        used[pid] = sum(int(v) for v in fields[11:15])  # utime, stime, cutime, cstime
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += used.get(pid, 0)
        todo += children.get(pid, [])
    return total * 1000.0 / os.sysconf("SC_CLK_TCK")


def one_start(fx, cmd, marker):
    """Milliseconds from the start of `cmd` to its first load-finished line, which must come after
    the fixture was asked for the page, and the processor time its processes had used by then."""
    fx.reset()
    workdir = tempfile.mkdtemp(prefix="kl-start-bench-")
    env = harness.shell_env(workdir)
    started = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, start_new_session=True)
    pending, seen = b"", b""
    try:
        fd = proc.stderr.fileno()
        while True:
            if time.monotonic() > started + TIMEOUT:
                raise RuntimeError("no load-finished from %s in %.0f s:\n%s"
                                   % (cmd[0], TIMEOUT, seen[-3000:].decode("utf-8", "replace")))
            if not select.select([fd], [], [], 0.1)[0]:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise RuntimeError("%s ended before its load-finished:\n%s"
                                   % (cmd[0], seen[-3000:].decode("utf-8", "replace")))
            now = time.monotonic()
            seen += chunk
            pending += chunk
            *lines, pending = pending.split(b"\n")
            if any(line.startswith(marker) for line in lines):
                used = cpu_ms(proc.pid)
                if not fx.requests(path=PAGE, method="GET"):
                    raise RuntimeError("%s: load-finished came before the page was requested" % cmd[0])
                return (now - started) * 1000.0, used
    finally:
        harness._stop(proc)
        proc.stderr.close()
        shutil.rmtree(workdir, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--shell", required=True)
    ap.add_argument("--bare", required=True)
    ap.add_argument("--cert-dir", required=True)
    ap.add_argument("--runs", type=int, default=20)
    a = ap.parse_args()

    # On the platform's own port: the shell opens its start address on no other.
    fx = harness.Fixture(os.path.abspath(a.cert_dir), port=harness.HTTPS_PORT).start()
    try:
        url = fx.panel_url()
        programs = {
            "shell": ([a.shell, url], b"[e2e] load-finished "),
            "bare": ([a.bare, "--load", url, os.path.join(a.cert_dir, "server.pem")], b"load-finished "),
        }
        times = {name: [] for name in programs}
        for name in programs:
            one_start(fx, *programs[name])  # not counted: warms the files up
        for i in range(a.runs):
            for name in (("shell", "bare") if i % 2 == 0 else ("bare", "shell")):
                times[name].append(one_start(fx, *programs[name]))
    finally:
        fx.close()

    def median(name, i):
        return statistics.median(t[i] for t in times[name])

    # The fastest start beside the median: the load of a busy machine only ever adds to a start.
    wall = {name: median(name, 0) for name in times}
    best = {name: min(t[0] for t in times[name]) for name in times}
    cpu = {name: median(name, 1) for name in times}
    print("start to the main window's first load-finished, median (and fastest) of %d alternating runs" % a.runs)
    print("  %-48s %17s %8s %5s" % ("", "wall ms", "cpu ms", "libs"))
    for name, what, exe in (("bare", "bare WebKitGTK: the engine's start and the page", a.bare),
                            ("shell", "shell (e2e variant): the same + its own work", a.shell)):
        print("  %-48s %8.1f (%6.1f) %8.1f %5d" % (what, wall[name], best[name], cpu[name], libraries(exe)))
    print("  shell / bare: wall %.3f (fastest %.3f), cpu %.3f"
          % (wall["shell"] / wall["bare"], best["shell"] / best["bare"], cpu["shell"] / cpu["bare"]))
    print("  (own work: generated context, command threads, page scripts, offline-page hook; no shared sign-in."
          " cpu: the program with its web and network processes until its load-finished)")

if __name__ == "__main__":
    main()
