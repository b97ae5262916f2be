"""The shell as a Linux package: the install rule into a DESTDIR, and the .deb that CPack makes.

    python3 test_package.py --build-dir BUILD --cmake CMAKE --cpack CPACK [TestCase ...]

The installed program runs for real: under the X server of the test run for its window's class,
and from the unpacked .deb against a private keyring for the sign-in state.
"""
import argparse
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

IDENTIFIER = "io.kelvo.desktop.brightacre"
PROGRAM = "kelvo_brightacre"
ENTRY = "share/applications/%s.desktop" % IDENTIFIER
METAINFO = "share/metainfo/%s.metainfo.xml" % IDENTIFIER
ICONS = {"32x32": 32, "128x128": 128, "256x256": 256, "512x512": 512}
PACKAGE = "kelvo-brightacre"
MANUAL = "share/man/man1/%s.1.gz" % PROGRAM
DOCS = ("share/doc/%s/copyright" % PACKAGE, "share/doc/%s/changelog.gz" % PACKAGE)

CONFIG = {}


def run(cmd, env=None, timeout=300):
    r = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (cmd, r.returncode, r.stdout, r.stderr))
    return r.stdout + r.stderr


def read_entry(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive, with locales in brackets
    with open(path, encoding="utf-8") as f:
        parser.read_file(f)
    return parser["Desktop Entry"]


def entry_program(entry):
    """Exec as an argument list, read as the desktop entry rules say: the value's string
    escapes, then arguments split at spaces, a quoted one with backslash escapes, %% for %."""
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m.group(1), m.group(1)),
                   entry["Exec"])
    args = []
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"|([^ "]+)', value):
        arg = re.sub(r"\\(.)", r"\1", m.group(1)) if m.group(1) is not None else m.group(2)
        args.append(arg.replace("%%", "%"))
    return args


def png_size(path):
    """Width and height from the IHDR chunk, or an error if the file is no PNG."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG file" % path)
    return struct.unpack(">II", head[16:24])


def window_classes(pid):
    """WM_CLASS (instance, class) of every window that the process `pid` has mapped."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    found = []
    for wid in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        props = subprocess.run(["xprop", "-id", wid, "_NET_WM_PID", "WM_CLASS"],
                               capture_output=True, text=True).stdout
        if not re.search(r"^_NET_WM_PID\(CARDINAL\) = %d$" % pid, props, re.M):
            continue
        m = re.search(r'^WM_CLASS\(STRING\) = "([^"]*)", "([^"]*)"$', props, re.M)
        if m:
            found.append((m.group(1), m.group(2)))
    return found


class InstallTest(unittest.TestCase):
    PREFIX = "/opt/kelvo $HOME 100%"  # any prefix, even one that the entry has to quote and escape

    @classmethod
    def setUpClass(cls):
        cls.destdir = tempfile.mkdtemp(prefix="kl-install-")
        env = dict(os.environ, DESTDIR=cls.destdir)
        run([CONFIG["cmake"], "--install", CONFIG["build_dir"], "--prefix", cls.PREFIX], env=env)
        cls.root = cls.destdir + cls.PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.destdir, True)

    def test_desktop_entry_and_metainfo_validate_and_name_the_installed_parts(self):
        entry_path = os.path.join(self.root, ENTRY)
        self.assertEqual(run(["desktop-file-validate", entry_path]).strip(), "")
        entry = read_entry(entry_path)
        for key, want in (("Type", "Application"), ("Name", "Brightacre Estimator"),
                          ("Comment", "Kelvo desktop standalone \u2014 brightacre"),
                          ("Icon", IDENTIFIER), ("Terminal", "false")):
            self.assertEqual(entry.get(key), want, key)
        self.assertIn("solar", entry.get("Keywords", "").split(";"))
        self.assertTrue(entry.get("Name[fa]"))
        # Exec is the installed program itself, by its full path and with no arguments.
        argv = entry_program(entry)
        self.assertEqual(argv, [self.PREFIX + "/bin/" + PROGRAM])
        self.assertTrue(os.access(self.destdir + argv[0], os.X_OK))

        metainfo = os.path.join(self.root, METAINFO)
        # Clean down to its notes and pedantic remarks: every remark is a line "X: tag ...".
        remarks = [l for l in run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo]).splitlines()
                   if re.match(r"^[EWIP]: ", l)]
        self.assertEqual(remarks, [])
        with open(metainfo, encoding="utf-8") as f:
            text = f.read()
        self.assertIn("<id>%s</id>" % IDENTIFIER, text)
        self.assertIn('<release version="1.0.0" date="', text)
        self.assertIn('<launchable type="desktop-id">%s</launchable>' % os.path.basename(ENTRY), text)

    def test_icons_are_pngs_of_their_theme_sizes(self):
        for folder, size in ICONS.items():
            path = os.path.join(self.root, "share/icons/hicolor", folder, "apps", IDENTIFIER + ".png")
            with self.subTest(folder):
                self.assertEqual(png_size(path), (size, size))

    def test_the_window_of_the_installed_program_has_the_entry_s_class(self):
        entry = read_entry(os.path.join(self.root, ENTRY))
        workdir = tempfile.mkdtemp(prefix="kl-wmclass-")
        self.addCleanup(shutil.rmtree, workdir, True)
        exe = self.destdir + entry_program(entry)[0]
        shell = harness.Shell(exe, [], harness.shell_env(workdir), workdir).start()
        self.addCleanup(shell.stop)
        deadline = time.monotonic() + 60
        while not (classes := window_classes(shell.proc.pid)):
            if time.monotonic() > deadline or not shell.running():
                self.fail("no window of the installed program (running: %s); stderr:\n%s"
                          % (shell.running(), shell.stderr()[-4000:]))
            time.sleep(0.2)
        self.assertEqual({c for _, c in classes}, {entry["StartupWMClass"]})
        self.assertEqual({i for i, _ in classes}, {IDENTIFIER})


class DebTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="kl-deb-")
        out = os.path.join(cls.workdir, "out")
        run([CONFIG["cpack"], "-G", "DEB", "-B", out,
             "--config", os.path.join(CONFIG["build_dir"], "CPackConfig.cmake")])
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.workdir, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.workdir, True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).strip()

    def test_control_fields_carry_the_package_information(self):
        arch = run(["dpkg", "--print-architecture"]).strip()
        self.assertEqual(os.path.basename(self.deb), "kelvo-brightacre_1.0.0_%s.deb" % arch)
        for name, want in (("Package", PACKAGE), ("Version", "1.0.0"), ("Architecture", arch),
                           ("Maintainer", "Kelvo <desktop@kelvo.ir>"), ("Recommends", "speech-dispatcher")):
            self.assertEqual(self.field(name), want, name)
        summary, *extended = self.field("Description").splitlines()
        self.assertEqual(summary, "Kelvo desktop standalone \u2014 brightacre")
        self.assertTrue(extended and all(l.startswith(" ") and len(l) <= 80 for l in extended), extended)
        # What the binary links, as dpkg-shlibdeps found it, and what it starts.
        depends = {re.sub(r"\s*\(.*\)", "", d).strip() for d in self.field("Depends").split(",")}
        for want in ("xdg-utils", "libc6", "libstdc++6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0"):
            self.assertIn(want, depends)

    def test_files_are_the_release_program_and_its_desktop_parts_only(self):
        files = set()
        for line in run(["dpkg-deb", "-c", self.deb]).splitlines():
            mode, path = line.split()[0], line.split(None, 5)[5]
            if not mode.startswith("d"):
                files.add(path.lstrip("."))
        want = {"/usr/bin/" + PROGRAM, "/usr/" + ENTRY, "/usr/" + METAINFO, "/usr/" + MANUAL}
        want |= {"/usr/" + d for d in DOCS}
        want |= {"/usr/share/icons/hicolor/%s/apps/%s.png" % (f, IDENTIFIER) for f in ICONS}
        self.assertEqual(files, want)

    def test_lintian_finds_nothing_to_report(self):
        # Its informational tags too: that is where a missing desktop keyword, an unneeded
        # section and a program bound lazily show.
        r = subprocess.run(["lintian", "--display-info", "--fail-on", "error,warning,info", self.deb],
                           capture_output=True, text=True, timeout=600)
        tags = [l for l in r.stdout.splitlines() if re.match(r"^[EWIXCP]: ", l)]
        self.assertEqual((tags, r.returncode), ([], 0), r.stdout + r.stderr)

    def test_packaged_program_is_hardened(self):
        exe = os.path.join(self.root, "usr/bin", PROGRAM)
        # Debian 12's C start files carry no control-flow protection note, so no program linked
        # on it can (its own /bin/ls neither); every other line must say yes.
        r = subprocess.run(["hardening-check", "--nocfprotection", exe], capture_output=True, text=True, timeout=120)
        lines = dict(l.strip().split(": ", 1) for l in r.stdout.splitlines()[1:] if ": " in l)
        names = ("Position Independent Executable", "Stack protected", "Fortify Source functions",
                 "Read-only relocations", "Immediate binding")
        self.assertEqual({n: lines.get(n, "").split(" ")[0] for n in names}, {n: "yes" for n in names}, r.stdout)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_manual_page_tells_the_modes_and_the_environment(self):
        env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
        page = run(["man", "--warnings", "-E", "UTF-8", "-l", os.path.join(self.root, "usr", MANUAL)], env=env)
        self.assertNotIn("@", page)  # every placeholder filled in
        for text in ("--kelvo-signin-state", "--kelvo-signout", "shared sign-in: signed out (no record)",
                     "https://app.kelvo.ir/app/brightacre?standalone=1&sv=1.0.0.3", "KELVO_SHARED_SIGNIN",
                     "KELVO_SIGNIN_DIR", "WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"):
            self.assertIn(text, page)

    def test_unpacked_program_answers_the_sign_in_state(self):
        exe = os.path.join(self.root, "usr/bin", PROGRAM)
        self.assertRegex(run(["file", "-b", exe]).strip(), r"^ELF .*, stripped$")

        keyring = harness.Keyring(tempfile.mkdtemp(prefix="keyring-", dir=self.workdir))
        self.addCleanup(keyring.stop)
        run_dir = tempfile.mkdtemp(prefix="shell-", dir=self.workdir)
        env = harness.shell_env(run_dir, shared_signin=True, extra={"DBUS_SESSION_BUS_ADDRESS": keyring.address})
        shell = harness.Shell(exe, ["--kelvo-signin-state"], env, run_dir).start()
        self.addCleanup(shell.stop)
        self.assertEqual(shell.wait(60), 0, shell.stderr())
        self.assertEqual(shell.stdout(), "shared sign-in: signed out\n")


def main():
    ap = argparse.ArgumentParser(add_help=False)
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--cmake", required=True)
    ap.add_argument("--cpack", required=True)
    known, rest = ap.parse_known_args(sys.argv[1:])
    CONFIG.update(build_dir=os.path.abspath(known.build_dir), cmake=known.cmake, cpack=known.cpack)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
