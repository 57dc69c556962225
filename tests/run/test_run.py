"""`make run` as a new user meets it: scripts/run.sh against the built program, in a home of its own.

KN_PROGRAM names the program, KN_SOURCE_DIR the source tree. Every wait polls with a generous limit, so
that a loaded machine only makes the test slower.
"""
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

PROGRAM = os.environ.get("KN_PROGRAM", "")
SOURCE = os.environ.get("KN_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RUN = os.path.join(SOURCE, "scripts", "run.sh")
WAIT = 120.0


def default_sigint():
    # A test runner may have been started with Ctrl-C ignored, which a shell cannot trap; a terminal's
    # foreground job has it at its default.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def processes_of(home):
    """Processes of this user that run with HOME=home (everything a run starts inherits it):
    (pid, command line)."""
    found = []
    wanted = b"HOME=" + home.encode() + b"\0"
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.stat("/proc/" + entry).st_uid != os.getuid():
                continue
            with open("/proc/%s/stat" % entry) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if not (b"\0" + f.read()).count(b"\0" + wanted):
                    continue
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                line = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        found.append((int(entry), line))
    return found


def is_host_copy(pid):
    """True for the program copy that run.sh starts as the computer to connect to: the one handed the
    report pipe (the variable stays in the environment the process started with)."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            return b"\0KESTRELON_REPORT_FD=" in b"\0" + f.read()
    except OSError:
        return False


def poll(what, check, timeout=WAIT, every=0.2):
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("waited %.0f s for %s" % (timeout, what))
        time.sleep(every)


class Run:
    """scripts/run.sh in a session of its own, its two outputs read line by line; prefix: a program that
    execs it (a network namespace's)."""

    def __init__(self, home, env_changes, extra_env=None, prefix=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "SERVER", "XAUTHORITY")}
        os.makedirs(os.path.join(home, "run"), mode=0o700, exist_ok=True)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
                   KESTRELON_ROOT=os.path.join(home, "machine"), TMPDIR=home, KN_RUN_WAIT="90",
                   # no session bus: nothing of the desktop is reached, and none is started for the run
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(home, "no-bus"))
        env.update(env_changes)
        self.home = home
        # Standard input is no terminal, as under CI.
        self.process = subprocess.Popen((prefix or []) + [RUN, PROGRAM], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True, preexec_fn=default_sigint)
        self.out = queue.Queue()
        self.err = []
        self.readers = [threading.Thread(target=self._read, args=(self.process.stdout, self.out.put), daemon=True),
                        threading.Thread(target=self._read, args=(self.process.stderr, self.err.append), daemon=True)]
        for reader in self.readers:
            reader.start()

    @staticmethod
    def _read(stream, put):
        for line in stream:
            put(line.rstrip("\n"))

    def line(self, pattern):
        """The next line of standard output, which must match pattern."""
        try:
            text = self.out.get(timeout=WAIT)
        except queue.Empty:
            raise AssertionError("run.sh said nothing; its errors: %s" % self.err)
        found = re.search(pattern, text)
        if not found:
            raise AssertionError("%r does not match %r; errors: %s" % (text, pattern, self.err))
        return found

    def logged(self, text):
        return any(text in line for line in self.err)

    def ctrl_c(self):
        # What a terminal does: SIGINT to the whole foreground group.
        os.killpg(self.process.pid, signal.SIGINT)

    def finish(self):
        try:
            return self.process.wait(timeout=WAIT)
        finally:
            if self.process.poll() is None:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
            for reader in self.readers:
                reader.join(timeout=WAIT)
            self.process.stdout.close()
            self.process.stderr.close()


def sign_in(address, email, password):
    sys.path.insert(0, os.path.join(SOURCE, "server"))
    from accounts import sign_in_key
    body = json.dumps({"a": "login", "email": email, "auth_key": sign_in_key(password, email)}).encode()
    request = urllib.request.Request(address + "/account.php?a=login", data=body,
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.loads(answer.read())


def screenshot_has_window(display, authority):
    """True when the display's root window shows more than its black background."""
    env = dict(os.environ, XAUTHORITY=authority)
    xwd = subprocess.run(["xwd", "-root", "-silent", "-display", display], env=env, capture_output=True, timeout=60)
    if xwd.returncode != 0:
        return False
    pnm = subprocess.run(["xwdtopnm", "-quiet"], input=xwd.stdout, capture_output=True, timeout=60).stdout
    # P6 WIDTH HEIGHT MAXVAL, then the pixels.
    fields = pnm.split(maxsplit=4)
    if len(fields) < 5 or fields[0] != b"P6":
        return False
    pixels = fields[4]
    lit = sum(1 for i in range(0, len(pixels) - 2, 3 * 97) if pixels[i] or pixels[i + 1] or pixels[i + 2])
    return lit > 100


@unittest.skipUnless(PROGRAM and os.access(PROGRAM, os.X_OK), "KN_PROGRAM names no built program")
class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="kn-run-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.addCleanup(self.endLeftovers)

    def endLeftovers(self):
        # Only after a failure: whatever of the run is still there.
        for pid, _ in processes_of(self.home):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def commands(self, prefix):
        return sorted(line for _, line in processes_of(self.home) if line.startswith(prefix))

    def assertNothingLeft(self):
        deadline = time.monotonic() + 60
        while processes_of(self.home) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(processes_of(self.home), [])

    def test_program_without_display_says_so_and_fails(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env.update(HOME=self.home, XDG_RUNTIME_DIR=self.home, KESTRELON_ROOT=os.path.join(self.home, "machine"))
        for display in (None, ":64999"):
            if display:
                env["DISPLAY"] = display
            done = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=WAIT)
            self.assertGreater(done.returncode, 0, "ended by a signal or succeeded: %r" % done.stderr)
            lines = done.stderr.strip().splitlines()
            self.assertEqual(len(lines), 1, done.stderr)
            self.assertTrue(lines[0].startswith("Kestrelon: ") and lines[0].endswith("."), lines[0])

    def test_no_display_local_server_window_and_ctrl_c(self):
        run = Run(self.home, {"QT_QPA_PLATFORM": "xcb"})
        address = run.line(r"local server: (http://127\.0\.0\.1:\d+) \(.*README\.md, \"Test accounts\"\)").group(1)
        host = run.line(r"^A computer to connect to \(a host copy on the virtual display (:\d+)\): "
                        r"ID (\d{3}) (\d{3}) (\d{3}), password ([0-9A-Z]{4}-[0-9A-Z]{4})\.$")
        host_id = "".join(host.groups()[1:4])
        shown = run.line(r"^No display .*virtual display (:\d+); screenshot: XAUTHORITY=(\S+) xwd .*Ctrl-C stops it\.$")
        display, authority = shown.group(1), shown.group(2)

        # The server keeps its state in the user's data folder, and the README's technician signs in.
        state = os.path.join(self.home, "data", "Kestrelon", "LocalServer", "state.json")
        self.assertEqual(len([c for c in self.commands("") if c.endswith("server.py --port 0 --state " + state)]), 1)
        self.assertEqual(sign_in(address, "ada@halden.example", "halden-test-ada-1")["user"]["email"],
                         "ada@halden.example")
        # The display takes only its own cookie.
        refused = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                                 env=dict(os.environ, XAUTHORITY=os.devnull), capture_output=True, timeout=60)
        self.assertNotEqual(refused.returncode, 0)
        # The program, pointed at the server for this run only, shows its main window.
        poll("the program", lambda: len(self.commands(PROGRAM)) == 2)
        # The program and the host copy, both pointed at the server for this run only.
        self.assertEqual(self.commands(PROGRAM), [PROGRAM + " -serverURL " + address] * 2)
        self.assertNotEqual(host.group(1), display)
        poll("the main window on the screenshot", lambda: screenshot_has_window(display, authority))
        # The host copy registered: the server keeps its ID; the password went nowhere but the output.
        with open(state) as f:
            self.assertIn(host_id, f.read())
        host_log = os.path.join(self.home, "data", "Kestrelon", "LocalHost", "host.log")
        with open(host_log) as f:
            self.assertNotIn(host.group(5), f.read())
        poll("the crash watcher", lambda: run.logged("opened again should it end without quitting"))
        settings = os.path.join(self.home, "config", "Kestrelon", "defaults.json")
        if os.path.exists(settings):
            with open(settings) as f:
                self.assertNotIn("serverURL", f.read())

        run.ctrl_c()
        self.assertEqual(run.finish(), 0, run.err)
        self.assertNothingLeft()
        self.assertEqual([n for n in os.listdir(self.home) if n.startswith("kestrelon-run.")], [])
        # Standard input is no terminal here: the script's own reads say nothing about it.
        self.assertEqual([line for line in run.err if "read error" in line], [])
        with open(state) as f:
            self.assertIn("ada@halden.example", f.read())

    def test_other_server_starts_none(self):
        settings = os.path.join(self.home, "config", "Kestrelon")
        os.makedirs(settings)
        # https on loopback: allowed, and nothing listens on the discard port.
        other = "https://127.0.0.1:9"
        cases = [
            ("SERVER", {"SERVER": other}, None, [PROGRAM + " -serverURL " + other]),
            ("settings", {}, {"serverURL": " " + other + " "}, [PROGRAM]),
        ]
        for name, env, stored, commands in cases:
            with self.subTest(name):
                if stored:
                    with open(os.path.join(settings, "defaults.json"), "w") as f:
                        json.dump(stored, f)
                # A display is set, so no virtual one either; the program runs offscreen.
                run = Run(self.home, dict(env, DISPLAY=":64999", QT_QPA_PLATFORM="offscreen"))
                run.line(r"^Kestrelon uses the server .*127\.0\.0\.1:9.*; no local server is started\.$")
                poll("the program", lambda: self.commands(PROGRAM))
                self.assertEqual(self.commands(PROGRAM), commands)
                poll("the crash watcher", lambda: run.logged("opened again should it end without quitting"))
                # The program, its crash watcher (and the watcher's sleep): no server, no display.
                self.assertEqual([c for c in self.commands("") if "server.py" in c or "Xvfb" in c], [])
                run.ctrl_c()
                self.assertEqual(run.finish(), 0, run.err)
                self.assertNothingLeft()

    def test_crash_ends_the_run_and_is_not_reopened(self):
        run = Run(self.home, {"DISPLAY": ":64999", "QT_QPA_PLATFORM": "offscreen"})
        address = run.line(r"local server: (http://127\.0\.0\.1:\d+)").group(1)
        poll("the crash watcher", lambda: run.logged("opened again should it end without quitting"))
        program = [pid for pid, line in processes_of(self.home)
                   if line == PROGRAM + " -serverURL " + address and not is_host_copy(pid)]
        self.assertEqual(len(program), 1)
        os.kill(program[0], signal.SIGKILL)
        self.assertNotEqual(run.finish(), 0)
        self.assertTrue(run.logged("make run does not open it again"), run.err)
        # The watcher polls every 3 s and would reopen the program 2 s later: give it the time to.
        time.sleep(8)
        self.assertNothingLeft()


if __name__ == "__main__":
    unittest.main()
