"""Two copies of the program on one machine: the local server on loopback, a host copy on a virtual display
with an xterm on it, a technician's copy on a second virtual display.

Every copy has a home, runtime, configuration and data folders of its own, and hands the harness its ID
and password through the pipe named by KESTRELON_REPORT_FD (a JSON line each time the host is online and
that pair is new). Everything lives in one folder that `Run.stop()` removes after ending what it started:
the copies by their quit path (SIGTERM), the displays and the server.

Used by the end-to-end tests and by bench/e2e_bench.py. KN_PROGRAM names the program, KN_SOURCE_DIR the
source tree.
"""
import json
import os
import queue
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.environ.get("KN_SOURCE_DIR", os.path.join(HERE, "..", ".."))
PROGRAM = os.environ.get("KN_PROGRAM", "")
sys.path.insert(0, os.path.join(SOURCE, "tests", "run"))
from test_run import poll, processes_of, screenshot_has_window  # noqa: E402  (one place for these helpers)

WAIT = 120.0
SCREEN = "1280x800x24"


def end(process, timeout=30):
    """SIGTERM, then SIGKILL after the timeout; the exit status (negative: the signal that ended it)."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return process.returncode


class Display:
    """A private Xvfb on a free display number (-displayfd), taking only its own cookie.

    key_repeat=False for a display the harness types on with xdotool: its press and release are two
    requests, and a busy machine can hold the release back past the server's repeat delay (660 ms),
    when the server repeats the key (a tenth digit in an ID, a second Tab, a wrong password)."""

    def __init__(self, folder, name, screen=SCREEN, key_repeat=True):
        self.authority = os.path.join(folder, name + ".Xauthority")
        with open(os.open(self.authority, os.O_WRONLY | os.O_CREAT, 0o600), "w"):
            pass
        cookie = os.urandom(16).hex()
        subprocess.run(["xauth", "-q", "-f", self.authority, "add", ":0", ".", cookie], check=True)
        read, write = os.pipe()
        self.log = open(os.path.join(folder, name + ".xvfb.log"), "w")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-auth", self.authority, "-nolisten", "tcp", "-noreset",
             "-screen", "0", screen] + ([] if key_repeat else ["-r"]),
            pass_fds=[write], stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write)
        number = b""
        deadline = time.monotonic() + WAIT
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read, 64) if ready else b""
            if not chunk:
                os.close(read)
                end(self.process)
                raise AssertionError("the virtual display %s did not start" % name)
            number += chunk
        os.close(read)
        self.number = int(number)
        self.name = ":%d" % self.number
        # The socket's identity: once this server ended, another may take the same number at once.
        self.socket = "/tmp/.X11-unix/X%d" % self.number
        self.socket_inode = os.stat(self.socket).st_ino if os.path.exists(self.socket) else None
        subprocess.run(["xauth", "-q", "-f", self.authority, "add", self.name, ".", cookie], check=True)

    def env(self):
        return {"DISPLAY": self.name, "XAUTHORITY": self.authority}

    def run(self, command, **kwargs):
        """A client of this display (xterm, xdotool ...), in a session of its own."""
        env = dict(os.environ, **self.env())
        return subprocess.Popen(command, env=env, start_new_session=True, **kwargs)

    def tool(self, *command, timeout=60):
        env = dict(os.environ, **self.env())
        return subprocess.run(list(command), env=env, capture_output=True, text=True, timeout=timeout)

    def shows_window(self):
        return screenshot_has_window(self.name, self.authority)

    def stop(self):
        status = end(self.process)
        self.log.close()
        return status


class Server:
    """server/server.py on a free loopback port, with its control paths."""

    def __init__(self, folder, fixture=None):
        self.log = open(os.path.join(folder, "server.log"), "w")
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "server", "server.py"), "--port", "0", "--test-mode",
             "--poll-wait", "2"] + (["--fixture", fixture] if fixture else []),
            stdout=subprocess.PIPE, stderr=self.log, text=True, start_new_session=True,
            env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        first = self.process.stdout.readline().strip()
        if not first.startswith("listening on 127.0.0.1:"):
            end(self.process)
            raise AssertionError("the local server did not start: %r" % first)
        self.url = "http://" + first.split()[-1]

    def control(self, path):
        with urllib.request.urlopen(self.url + "/_control/" + path, timeout=60) as answer:
            return json.loads(answer.read())

    def state(self):
        return self.control("state")

    def requests(self, since=0):
        return self.control("requests?since=%d" % since)

    def registered(self, host_id):
        """True when the host is known, online, and holds an open server link."""
        state = self.state()
        known = any(h.get("id") == host_id and h.get("online") for h in state.get("hosts", []))
        linked = any(l.get("role") == "host" and l.get("host_id") == host_id for l in state.get("links", []))
        return known and linked

    def stop(self):
        status = end(self.process)
        self.process.stdout.close()
        self.log.close()
        return status


class Copy:
    """One copy of the program on a display, with folders of its own under folder/name."""

    def __init__(self, folder, name, display, server_url, settings=None, extra_env=None, prefix=None):
        self.name = name
        self.display = display
        self.home = os.path.join(folder, name)
        for sub in ("config", "data", "cache", "run", "machine"):
            os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)
        if settings:
            # The user's settings as the program keeps them.
            os.makedirs(os.path.join(self.home, "config", "Kestrelon"), mode=0o700)
            with open(os.path.join(self.home, "config", "Kestrelon", "defaults.json"), "w") as f:
                json.dump(settings, f)
        self.log_path = os.path.join(folder, name + ".log")
        self.log = open(self.log_path, "w")
        read, write = os.pipe()
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "SERVER")}
        env.update(display.env())
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "run"), KESTRELON_ROOT=os.path.join(self.home, "machine"),
                   TMPDIR=self.home, QT_QPA_PLATFORM="xcb", KESTRELON_REPORT_FD=str(write),
                   # no session bus: no keyring, no desktop services shared between the copies
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.home, "no-bus"))
        env.update(extra_env or {})
        # A prefix runs the copy through another program that execs it (a network namespace's).
        self.process = subprocess.Popen((prefix or []) + [PROGRAM, "-serverURL", server_url], env=env, pass_fds=[write],
                                        stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        os.close(write)
        self.reports = queue.Queue()
        self.reader = threading.Thread(target=self._read, args=(read,), daemon=True)
        self.reader.start()
        self.access = None

    def _read(self, fd):
        with os.fdopen(fd, "r") as stream:
            for line in stream:
                try:
                    self.reports.put(json.loads(line))
                except ValueError:
                    self.reports.put({"unreadable": line})

    def wait_for_access(self, timeout=WAIT):
        """The first {"id", "password"} the copy reports once its host is online."""
        try:
            self.access = self.reports.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("%s reported no ID and password in %.0f s; its log:\n%s"
                                 % (self.name, timeout, self.logged()))
        if set(self.access) != {"id", "password"}:
            raise AssertionError("%s reported %r" % (self.name, self.access))
        return self.access

    def logged(self, text=None):
        self.log.flush()
        with open(self.log_path, errors="replace") as f:
            content = f.read()
        return content if text is None else text in content

    def leftovers(self):
        """Processes that still run with this copy's home (the program, its crash watcher, its shells)."""
        return processes_of(self.home)

    def stop(self):
        """The quit path (SIGTERM); the exit status. The crash watcher ends by itself within a few
        seconds of a clean quit."""
        status = end(self.process, timeout=60)
        self.reader.join(timeout=10)
        self.log.close()
        return status


class Run:
    """The whole set-up: server, two displays (the host's with an xterm), a host and a technician copy.

    fixture: the server's fixture file in place of its own; host_network: called with the server, answers
    the prefix that runs the host copy elsewhere (a network namespace) and the server URL it uses there;
    host_env: variables of the host copy's environment in place of the harness's (a session bus)."""

    def __init__(self, technician=True, technician_settings=None, host_settings=None, fixture=None,
                 host_network=None, host_env=None):
        if not PROGRAM or not os.access(PROGRAM, os.X_OK):
            raise RuntimeError("KN_PROGRAM names no built program")
        self.folder = tempfile.mkdtemp(prefix="kn-e2e-")
        self.server = self.host_display = self.tech_display = self.host = self.tech = self.xterm = None
        try:
            self.server = Server(self.folder, fixture)
            self.host_display = Display(self.folder, "host")
            self.xterm = self.host_display.run(["xterm", "-geometry", "100x30+40+40", "-title", "host-xterm"],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            prefix, url = host_network(self.server) if host_network else (None, self.server.url)
            self.host = Copy(self.folder, "host", self.host_display, url, settings=host_settings, prefix=prefix,
                             extra_env=host_env)
            if technician:
                # The customer's display keeps its repeat, as a real one has it: keys reach it through the
                # host copy only.
                self.tech_display = Display(self.folder, "technician", key_repeat=False)
                self.tech = Copy(self.folder, "technician", self.tech_display, self.server.url,
                                 settings=technician_settings)
        except BaseException:
            self.stop()
            raise

    def copies(self):
        return [c for c in (self.host, self.tech) if c]

    def stop(self):
        """Ends everything; answers {name: exit status} of the copies. Leaves nothing behind."""
        statuses = {}
        for copy in self.copies():
            statuses[copy.name] = copy.stop()
        deadline = time.monotonic() + 30
        while any(c.leftovers() for c in self.copies()) and time.monotonic() < deadline:
            time.sleep(0.2)
        self.left = {c.name: c.leftovers() for c in self.copies() if c.leftovers()}
        for pids in self.left.values():
            for pid, _ in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        if self.xterm:
            end(self.xterm)
        for display in (self.tech_display, self.host_display):
            if display:
                display.stop()
        if self.server:
            self.server.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
        return statuses
