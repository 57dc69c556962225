"""`make run` as a person uses it: scripts/run.sh starts the local server, the host copy on its virtual
display with an xterm, and the technician's copy on a virtual display of its own, both copies in one
network (a namespace of the test's own that looks like a machine: loopback and one interface with an
address and the default route; no window manager on either display). Then, through the real windows
(XTest on the technician's display): the host's ID into the main window's connect field, the password
into the session window's field, and a session's steps, each followed by screenshots of both displays:
the view must show what the host's display shows after every step, also once the own transport carries
the session. Neither copy may refuse a message of the other. Ctrl-C ends the run and leaves nothing.

Exit status: 0 passed, 1 failed, 77 skipped (no network namespaces here: no root, no iproute2).
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from copies import PROGRAM, SOURCE
from netns import NotPermitted, check_permitted, ip
from session_stage import (SKIP, Stages, following_steps, geometry, picture_shown, screenshot, type_into,
                           visible_windows)

sys.path.insert(0, os.path.join(SOURCE, "tests", "run"))
from test_run import Run as ScriptRun, processes_of  # noqa: E402

STAGE_WAIT = 60.0


class Network:
    """A namespace with loopback and one interface that carries an address and the default route (its
    peer end stays in the namespace too: nothing leaves it)."""

    def __init__(self):
        check_permitted()
        tag = str(os.getpid())
        self.ns = "kn-run-" + tag
        self.address = "10.219.%d.2" % (os.getpid() % 200 + 20)
        ip("netns", "add", self.ns)
        try:
            n = ("-n", self.ns)
            ip(*n, "link", "set", "lo", "up")
            # A veth pair whose both ends stay in there (a dummy device needs a module a container may lack).
            ip(*n, "link", "add", "knrun0", "type", "veth", "peer", "name", "knrun1")
            ip(*n, "addr", "add", self.address + "/24", "dev", "knrun0")
            ip(*n, "link", "set", "knrun0", "up")
            ip(*n, "link", "set", "knrun1", "up")
            ip(*n, "route", "add", "default", "dev", "knrun0")
        except BaseException:
            self.remove()
            raise

    def prefix(self):
        return ["ip", "netns", "exec", self.ns]

    def remove(self):
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)


class Screen:
    """A display that run.sh started, with the cookie it wrote (the shape session_stage's helpers use).
    Its clients run in the namespace too: the X server's socket there is its abstract one, as the
    copies reach it (the socket file in the shared /tmp names a display number of this network only)."""

    def __init__(self, name, authority, prefix):
        self.name, self.authority, self.prefix = name, authority, prefix

    def env(self):
        return {"DISPLAY": self.name, "XAUTHORITY": self.authority}

    def tool(self, *command, timeout=60):
        return subprocess.run(self.prefix + list(command), env=dict(os.environ, **self.env()), capture_output=True,
                              text=True, timeout=timeout)

    def shows_window(self):
        """More than the black background."""
        width, height, pixels = screenshot(self)
        return sum(1 for i in range(0, len(pixels) - 2, 3 * 97) if pixels[i] or pixels[i + 1] or pixels[i + 2]) > 100


class Copy:
    """One of the run's copies as the stages see it: what it logged."""

    def __init__(self, name, read):
        self.name, self.read = name, read

    def logged(self, text=None):
        content = self.read()
        return content if text is None else text in content


class MakeRun:
    """run.sh in the namespace, started the way `make run` starts it, in a home of the test's own."""

    def __init__(self, network):
        self.folder = tempfile.mkdtemp(prefix="kn-e2e-run-")
        # A person who opened the main window's connect section once (the other stages start so too).
        config = os.path.join(self.folder, "config", "Kestrelon")
        os.makedirs(config, mode=0o700)
        with open(os.path.join(config, "defaults.json"), "w") as f:
            json.dump({"showConnectSection": True}, f)
        self.prefix = network.prefix()
        self.script = ScriptRun(self.folder, {"QT_QPA_PLATFORM": "xcb"}, prefix=self.prefix)
        try:
            self.read_lines()
        except BaseException:
            self.stop()
            shutil.rmtree(self.folder, ignore_errors=True)
            raise

    def read_lines(self):
        self.script.line(r"local server: (http://127\.0\.0\.1:\d+)")
        shown = self.script.line(r"^A computer to connect to \(a host copy on the virtual display (:\d+)\): "
                                 r"ID (\d{3}) (\d{3}) (\d{3}), password (\S+)\.$")
        self.access = {"id": "".join(shown.groups()[1:4]), "password": shown.group(5)}
        authority = glob.glob(os.path.join(self.folder, "kestrelon-run.*", "host.Xauthority"))
        if len(authority) != 1:
            raise AssertionError("no cookie of the host's display: %r" % authority)
        self.host_display = Screen(shown.group(1), authority[0], self.prefix)
        tech = self.script.line(r"^No display .*virtual display (:\d+); screenshot: XAUTHORITY=(\S+) xwd ")
        self.tech_display = Screen(tech.group(1), tech.group(2), self.prefix)
        self.host_log = os.path.join(self.folder, "data", "Kestrelon", "LocalHost", "host.log")
        self.tech = Copy("technician", lambda: "\n".join(self.script.err))
        self.host = Copy("host", self.read_host_log)

    def read_host_log(self):
        try:
            with open(self.host_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def copies(self):
        return [self.host, self.tech]

    def stop(self):
        """Ctrl-C, as the terminal sends it; the run's exit status and what it left running."""
        self.script.ctrl_c()
        status = self.script.finish()
        deadline = time.monotonic() + 60
        while processes_of(self.folder) and time.monotonic() < deadline:
            time.sleep(0.2)
        left = processes_of(self.folder)
        for pid, _ in left:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
        return status, left


def through_the_windows(run, stages):
    host, tech_display = run.access, run.tech_display
    main_window = stages.stage("the technician's main window is shown",
                               lambda: tech_display.shows_window() and visible_windows(tech_display))[0]
    stages.stage("the host's display shows its xterm",
                 lambda: run.host_display.tool("xdotool", "search", "--classname", "xterm").stdout.strip())
    # xdotool's press and release are two requests: a busy machine can hold the release back past the
    # server's repeat delay, which then repeats the key (a tenth digit, a wrong password).
    tech_display.tool("xset", "r", "off")
    before = set(visible_windows(tech_display))

    # The ID into the main window's connect field (the row above the footer, at the left), then Return.
    x, y, w, h = geometry(tech_display, main_window)
    tech_display.tool("xdotool", "mousemove", "--sync", str(x + w // 3), str(y + h - 66), "click", "1")
    type_into(tech_display, main_window, host["id"])

    def asked():
        return [w for w in visible_windows(tech_display) if w not in before]
    prompt = max(stages.stage("the session window opened and asks for the password", asked),
                 key=lambda w: geometry(tech_display, w)[2] * geometry(tech_display, w)[3])
    stages.stage("the host rings", lambda: run.tech.logged("Kestrelon viewer: ringing"))
    # The password field sits just below and left of the middle of the picture area (below the toolbar).
    x, y, w, h = geometry(tech_display, prompt)
    tech_display.tool("xdotool", "mousemove", "--sync", str(x + w // 2 - 44), str(y + (h + 40) // 2 + 37), "click", "1")
    type_into(tech_display, prompt, host["password"])
    stages.stage("the host accepted the session", lambda: run.host.logged("accepted ("))
    window = picture_shown(run, stages, before)

    following_steps(run.host_display, tech_display, window, stages, run.folder, own_carries=lambda: (
        run.tech.logged("Kestrelon viewer: the KestrelonRTC connection carries the session now")
        and run.host.logged("the KestrelonRTC connection carries the session now")))
    refused = [c.name for c in run.copies() if c.logged("refused a message")]
    if refused:
        raise AssertionError("a copy refused a message of the other: %s" % ", ".join(refused))


def main():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print("KN_PROGRAM names no built program")
        return SKIP
    try:
        network = Network()
    except NotPermitted as reason:
        print("skipping: no network namespaces here (%s)" % reason)
        return SKIP
    run = None
    status = 1
    try:
        run = MakeRun(network)
        try:
            through_the_windows(run, Stages(run))
            print("every stage passed")
            status = 0
        except AssertionError as failure:
            print("FAILED: %s" % failure)
            for copy in run.copies():
                print("--- %s's log:\n%s" % (copy.name, copy.logged()[-4000:]))
        ended, left = run.stop()
        if ended != 0 or left:
            print("FAILED: the run did not end cleanly on Ctrl-C: status %r, left behind: %r, errors: %s"
                  % (ended, left, run.script.err[-10:]))
            status = 1
        errors = [line for line in run.script.err if "read error" in line]
        if errors:
            print("FAILED: run.sh: %s" % errors)
            status = 1
    except AssertionError as failure:
        print("FAILED: %s" % failure)
    finally:
        if run:
            if run.script.process.poll() is None:
                run.stop()
            shutil.rmtree(run.folder, ignore_errors=True)
        network.remove()
    return status


if __name__ == "__main__":
    sys.exit(main())
