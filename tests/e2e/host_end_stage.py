"""The customer ends the session from the host's side: the "End" button of the session banner on the host
display, clicked as a person would (XTest). The technician's window then shows the session as ended by
the remote side, both copies keep running, and nothing of the session is left on the host: no capture
connection to its display, no grab on either display.

Exit status as session_stage.py's: 0 passed, 1 failed, 77 skipped at a join that has not landed.
"""
import os
import re
import subprocess
import sys

from copies import PROGRAM, Run
from session_stage import SKIP, geometry, open_session, run_stages, visible_windows

# What the technician's side says when the person at the host ends the session (no code, final).
ENDED_TEXT = "The remote side ended the session."
# The session window's title once its session ended starts with a warning sign.
ENDED_MARK = "\u26a0\ufe0e "

# Grabs the keyboard and the pointer on the root window and lets them go: "free" when both grabs
# succeed (no other client holds one), else what is held.
GRABS_FREE = r"""
import ctypes, ctypes.util, sys
x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x11.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int, ctypes.c_int,
                             ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XUngrabKeyboard.argtypes = x11.XUngrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
root = x11.XDefaultRootWindow(display)
held = []
if x11.XGrabKeyboard(display, root, 0, 1, 1, 0) != 0:
    held.append("keyboard")
x11.XUngrabKeyboard(display, 0)
if x11.XGrabPointer(display, root, 0, 0, 1, 1, 0, 0, 0) != 0:
    held.append("pointer")
x11.XUngrabPointer(display, 0)
x11.XSync(display, 0)
x11.XCloseDisplay(display)
print(" and ".join(held) or "free")
"""


def grabs(display):
    done = display.tool(sys.executable, "-c", GRABS_FREE)
    if done.returncode != 0:
        raise AssertionError("the grab probe failed: %s" % done.stderr)
    return done.stdout.strip()


def x_connections(display, pid):
    """How many connections the process holds to the display's X server, from the socket table: the
    server's ends of its listening socket, and which of their peers the process owns."""
    table = subprocess.run(["ss", "-xpn"], capture_output=True, text=True, timeout=60).stdout
    listening = re.compile(r"@?/tmp/\.X11-unix/X%d$" % display.number)
    server_peers, mine = set(), set()
    for line in table.splitlines():
        fields = line.split()
        if len(fields) < 8 or fields[0] != "u_str":
            continue
        local, inode, peer = fields[4], fields[5], fields[7]
        if listening.match(local) and peer != "0":
            server_peers.add(peer)
        if "pid=%d," % pid in line:
            mine.add(inode)
    return len(server_peers & mine)


def banner(display, pid):
    """The host copy's session banner: its own window, a row 48 pixels high (the expanded banner)."""
    found = display.tool("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "")
    for window in (int(w) for w in found.stdout.split()):
        x, y, w, h = geometry(display, window)
        if h == 48 and w >= 400:
            return x, y, w, h
    return None


def capture_threads(pid):
    """The host copy's threads of its screen capture (their names begin with the capture's queue's)."""
    names = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return [n for n in names if n.startswith("kestrelon.captu")]


def end_from_host(run, stages):
    pid = run.host.process.pid
    run.host.wait_for_access()
    before = x_connections(run.host_display, pid)
    window = open_session(run, stages)
    if not capture_threads(pid):
        raise AssertionError("the host shows its screen without a capture thread: the probe is wrong")
    x, y, w, h = stages.stage("the host shows its session banner", lambda: banner(run.host_display, pid))

    # The banner's row ends with "End" and then the small round button that makes the banner smaller
    # (22 pixels, the row's margin 9 and its spacing 10 to the right of "End").
    run.host_display.tool("xdotool", "mousemove", "--sync", str(x + w - 9 - 22 - 10 - 20), str(y + h // 2),
                          "click", "1")
    stages.stage("the host ended the session and told the technician",
                 lambda: run.host.logged("Kestrelon host: session statistics") and not run.server.state()["sessions"])
    stages.stage("the technician's side shows the session as ended by the remote side",
                 lambda: run.tech.logged('Kestrelon viewer: ended("%s")' % ENDED_TEXT))

    def title_marked():
        name = run.tech_display.tool("xdotool", "getwindowname", str(window)).stdout.strip()
        return name.startswith(ENDED_MARK) and window in visible_windows(run.tech_display)
    stages.stage("the session window stays open, its title marked as ended", title_marked)
    stages.stage("the banner is gone from the host display", lambda: banner(run.host_display, pid) is None)
    stages.stage("the host's capture stopped", lambda: not capture_threads(pid))
    # What the session opened on the host display is closed again (the capture's and the pointer
    # tracker's connections); one more may stay: the power watcher that the first connection event starts
    # for the rest of the program's life.
    stages.stage("the host's connections to its display are back to %d (+1)" % before,
                 lambda: x_connections(run.host_display, pid) <= before + 1)
    for name, display in (("host", run.host_display), ("technician", run.tech_display)):
        stages.stage("no grab is held on the %s's display" % name, lambda d=display: grabs(d) == "free")
    if run.host.process.poll() is not None or run.tech.process.poll() is not None:
        raise AssertionError("a copy ended with the session")


def main():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print("KN_PROGRAM names no built program")
        return SKIP
    # The banner stays a banner (it shrinks to a circle after 10 s by default, which a person expands
    # with one more click).
    run = Run(technician_settings={"showConnectSection": True}, host_settings={"bannerShrinkAfter": 0})
    return run_stages(run, end_from_host)


if __name__ == "__main__":
    sys.exit(main())
