"""A session whose link drops mid-way: the host copy lives in a network namespace joined to this one by a
veth pair, the technician's copy stays here. The technician connects as in session_stage.py; the viewer
shows a test pattern drawn on the host's display, a key reaches an X client there and a pointer move lands
where it was aimed. Then the link goes down (the technician's end of the veth pair), the viewer notices
and tries again; the link comes back and the viewer is connected to the same host copy again within its
deadline, with the picture and the keyboard working as before.

   technician (here) ── 10.218.N.1 ═══ 10.218.N.2 host namespace: the host copy

The host copy keeps its server link through a Unix socket (a namespace shares the file system), so only
the path between the two copies drops. While the link is down, this side's packets for the host's
address meet an unreachable route instead of this machine's default route, so nothing leaves the machine.

Exit status: 0 passed, 1 failed, 77 skipped (no network namespaces here, or a stage at a join that has not
landed).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

from copies import PROGRAM, Run, end
from netns import Forward, NotPermitted, check_permitted, forward_inside, ip
from session_stage import (SKIP, close_window, correlation, geometry, grid, open_session, run_stages,
                           screenshot, type_into, visible_windows)

# The viewer gives a dropped connection at least this long before it gives up (290 s); the stage waits
# a little less, so that a reconnect that only works at the deadline's edge still fails here.
RECONNECT_WAIT = 240.0

# The test pattern: a board of 80-pixel squares, lit by a hash of their place so that no shift of the
# picture within the search range matches it, tiled over the root window (640 x 400 twice each way).
PATTERN_SIZE = (640, 400)
SQUARE = 80
# The pattern's columns right of every window on the host display (its xterm, the program's own window).
FREE_COLUMNS = range(11, 16)


def pattern_lit(column, row):
    return (column * 7 + row * 13 + column * row * 5) % 11 < 5


def write_pattern(path):
    """The pattern as an X bitmap file (xsetroot -bitmap)."""
    w, h = PATTERN_SIZE
    data = []
    for y in range(h):
        for byte in range(w // 8):
            value = 0
            for bit in range(8):
                x = byte * 8 + bit
                if pattern_lit(x // SQUARE, y // SQUARE):
                    value |= 1 << bit  # the leftmost pixel is the lowest bit
            data.append("0x%02x" % value)
    with open(path, "w") as f:
        f.write("#define kn_pattern_width %d\n#define kn_pattern_height %d\n" % (w, h))
        f.write("static unsigned char kn_pattern_bits[] = {\n%s};\n" % ",\n".join(
            ", ".join(data[i:i + 12]) for i in range(0, len(data), 12)))


def pattern_drawn(display):
    """Whether the display's right part (where no window sits) shows the pattern: white and black
    squares in the places the pattern lights."""
    left = FREE_COLUMNS[0] * SQUARE
    width, height, pixels = screenshot(display, left, 0, 1280 - left, 800)
    for row in range(800 // SQUARE):
        for column in FREE_COLUMNS:
            # The middle of the square, relative to the part taken.
            x, y = column * SQUARE + SQUARE // 2 - left, row * SQUARE + SQUARE // 2
            i = (y * width + x) * 3
            lit = pixels[i] > 200 and pixels[i + 1] > 200 and pixels[i + 2] > 200
            dark = max(pixels[i:i + 3]) < 60
            wanted = pattern_lit(column % (PATTERN_SIZE[0] // SQUARE), row % (PATTERN_SIZE[1] // SQUARE))
            if (wanted and not lit) or (not wanted and not dark):
                return False
    return True


class CuttableLink:
    """The host's namespace and its one veth link, which cut() takes down and mend() brings back."""

    def __init__(self):
        check_permitted()
        tag = str(os.getpid())
        n = os.getpid() % 200 + 20
        self.ns = "kn-rec-" + tag
        self.outer, self.inner = "knc%sa" % tag, "knc%sb" % tag
        self.here, self.host = "10.218.%d.1" % n, "10.218.%d.2" % n
        self.net = "10.218.%d.0/24" % n
        self.folder = tempfile.mkdtemp(prefix="kn-reconnect-")
        self.forward = self.inner_forward = None
        self.made = self.fallback = False
        try:
            self.make()
        except BaseException:
            self.remove()
            raise

    def make(self):
        ip("netns", "add", self.ns)
        self.made = True
        ip("link", "add", self.outer, "type", "veth", "peer", "name", self.inner)
        ip("link", "set", self.inner, "netns", self.ns)
        ip("addr", "add", self.here + "/24", "dev", self.outer)
        ip("link", "set", self.outer, "up")
        n = ("-n", self.ns)
        ip(*n, "link", "set", "lo", "up")
        ip(*n, "addr", "add", self.host + "/24", "dev", self.inner)
        ip(*n, "link", "set", self.inner, "up")
        # A default route, as every real host has (without one the program sees no network at all).
        ip(*n, "route", "add", "default", "via", self.here)
        # While the link is down its own route is gone: the host's address is then unreachable from here
        # rather than sent along this machine's default route.
        ip("route", "add", "unreachable", self.net, "metric", "4000")
        self.fallback = True

    def inside(self, command):
        return ["ip", "netns", "exec", self.ns] + command

    def host_network(self, server):
        """For Run: the prefix that starts the host copy in its namespace and the server URL there."""
        path = os.path.join(self.folder, "server.sock")
        self.forward = Forward.unix_to_tcp(path, int(server.url.rsplit(":", 1)[1]))
        self.inner_forward, port = forward_inside(self.inside([]), "--to-unix", path)
        return self.inside([]), "http://127.0.0.1:%d" % port

    def cut(self):
        ip("link", "set", self.outer, "down")

    def mend(self):
        ip("link", "set", self.outer, "up")

    def remove(self):
        if self.inner_forward:
            end(self.inner_forward)
        if self.forward:
            self.forward.stop()
        if self.made:
            subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)
        subprocess.run(["ip", "link", "del", self.outer], capture_output=True)
        if self.fallback:
            subprocess.run(["ip", "route", "del", "unreachable", self.net, "metric", "4000"], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


def picture_place(run, window):
    """(left, top, scale): where the host's screen lies in the session window (the picture fills the
    view below the toolbar, centred, keeping its aspect)."""
    host_w, host_h = screenshot(run.host_display)[:2]
    x, y, w, h = geometry(run.tech_display, window)
    top = 40
    scale = min(w / host_w, (h - top) / host_h)
    return x + (w - host_w * scale) / 2, y + top, scale


def pointer_lands(run, window, stages, target, what):
    """The technician moves the pointer over the picture to the host's point target (no button); the
    host's XQueryPointer (xdotool getmouselocation) must come to name that point."""
    left, top, scale = picture_place(run, window)
    run.tech_display.tool("xdotool", "mousemove", "--sync", str(int(left + target[0] * scale)),
                          str(int(top + target[1] * scale)))

    def landed():
        out = run.host_display.tool("xdotool", "getmouselocation", "--shell").stdout
        at = dict(line.split("=", 1) for line in out.split() if "=" in line)
        # Within the picture's scale: one technician pixel is a little more than one host pixel.
        return abs(int(at["X"]) - target[0]) <= 3 and abs(int(at["Y"]) - target[1]) <= 3
    stages.stage(what, landed)


def key_recorded(run, window, stages, what):
    """Typed on the technician's side, a command reaches the host's xterm (which has the host's keyboard),
    whose shell then writes a file that only that typing makes."""
    xterm = int(run.host_display.tool("xdotool", "search", "--name", "host-xterm").stdout.split()[0])
    run.host_display.tool("xdotool", "windowfocus", "--sync", str(xterm))
    marker = os.path.join(run.folder, "typed-" + uuid.uuid4().hex[:8])
    type_into(run.tech_display, window, "echo typed > " + marker)
    stages.stage(what, lambda: os.path.exists(marker))


def shows_host_now(run, window):
    """Whether the session window's picture matches the host display now (the grid's correlation)."""
    host_grid = grid(screenshot(run.host_display))
    left, top, scale = picture_place(run, window)
    host_w, host_h = screenshot(run.host_display)[:2]
    shown = screenshot(run.tech_display, int(left), int(top), int(host_w * scale), int(host_h * scale))
    return correlation(host_grid, grid(shown))


def lines(copy, pattern):
    return re.findall(pattern, copy.logged(), re.M)


def dropped_and_back(link):
    def stages_of(run, stages):
        stages.stage("the test pattern is drawn on the host's display", lambda: pattern_drawn(run.host_display))
        window = open_session(run, stages)
        stages.stage("the viewer is connected", lambda: lines(run.tech, r"^Kestrelon viewer: connected$"))
        # The host proves its identity on the open channel; with the unattended password's proof the
        # viewer pins its key and counts it verified (without that proof it would be a first contact).
        stages.stage("the viewer checked the host's identity",
                     lambda: lines(run.tech, r"^Kestrelon viewer: security Verified · unattended password, code \d"),
                     timeout=30)
        stages.stage("the viewer shows the test pattern as the host draws it",
                     lambda: shows_host_now(run, window) > 0.9)
        pointer_lands(run, window, stages, (1000, 650), "a pointer move landed where it was aimed")
        key_recorded(run, window, stages, "a key typed on the technician's side reached the host's xterm")

        # The session as it runs once set up: on the own transport (no TURN server answers here).
        stages.stage("the own transport carries the session",
                     lambda: lines(run.tech, r"^Kestrelon viewer: the KestrelonRTC connection carries the session now"))
        host_pid = run.host.process.pid
        sessions = run.server.state()["sessions"]
        host_id = run.host.access["id"]
        connected_before = len(lines(run.tech, r"^Kestrelon viewer: connected$"))
        ended_before = len(lines(run.tech, r"^Kestrelon viewer: ended\(.*$"))
        checks_before = len(lines(run.tech, r"^Kestrelon viewer: security Checking"))
        verified_before = len(lines(run.tech, r"^Kestrelon viewer: security Verified · "))

        # The link drops. The viewer must notice within the wait of a dropped connection (20 s for a
        # connection that only stalls) and start reconnecting.
        cut_at = time.monotonic()
        link.cut()
        try:
            stages.stage("the viewer noticed the dropped link and reconnects",
                         lambda: lines(run.tech, r"^Kestrelon viewer: reconnecting$"), timeout=90)
            # A few seconds more down: the first tries fail as the link is still gone.
            time.sleep(5)
        finally:
            link.mend()
        mended_at = time.monotonic()
        stages.stage("the viewer is connected again",
                     lambda: len(lines(run.tech, r"^Kestrelon viewer: connected$")) > connected_before,
                     timeout=RECONNECT_WAIT)
        print("  down for %.1f s; connected again %.1f s after the link came back"
              % (mended_at - cut_at, time.monotonic() - mended_at), flush=True)
        if run.host.process.pid != host_pid or run.host.process.poll() is not None:
            raise AssertionError("the host copy did not live through the dropped link")
        ended = lines(run.tech, r"^Kestrelon viewer: ended\(.*$")[ended_before:]
        if ended:
            raise AssertionError("the session ended instead of reconnecting: %s" % ended)
        stages.stage("the session still runs with the same host",
                     lambda: any(s["host_id"] == host_id for s in run.server.state()["sessions"]))
        print("  sessions before the drop: %d, now: %d" % (len(sessions), len(run.server.state()["sessions"])))
        # The same window shows the host's screen again, and the pointer and the keyboard work again.
        run.host_display.tool("xdotool", "mousemove", "--sync", "20", "20")
        stages.stage("the viewer shows the host's screen again", lambda: shows_host_now(run, window) > 0.9)
        # A new connection starts the identity check over; the resumed host proves the key pinned at the
        # first connection (the password that admitted the session is not kept there), and no security
        # warning ends the session. When the first connection came back by itself, nothing starts over.
        if len(lines(run.tech, r"^Kestrelon viewer: security Checking")) > checks_before:
            stages.stage("the new connection's identity check passed",
                         lambda: len(lines(run.tech, r"^Kestrelon viewer: security Verified · ")) > verified_before)
        else:
            print("  the first connection came back by itself: no new connection to check", flush=True)
        pointer_lands(run, window, stages, (900, 600), "a pointer move after the reconnect landed where it was aimed")
        key_recorded(run, window, stages, "a key typed after the reconnect reached the host's xterm")
        ended = lines(run.tech, r"^Kestrelon viewer: ended\(.*$")[ended_before:]
        if ended:
            raise AssertionError("the session ended after the reconnect: %s" % ended)

        close_window(run.tech_display, window)
        stages.stage("the session ended on both sides",
                     lambda: window not in visible_windows(run.tech_display) and not run.server.state()["sessions"])
        if run.host.process.poll() is not None or run.tech.process.poll() is not None:
            raise AssertionError("a copy ended with the session")
    return stages_of


def main():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print("KN_PROGRAM names no built program")
        return SKIP
    try:
        link = CuttableLink()
    except NotPermitted as reason:
        print("skipping: no network namespaces here (%s)" % reason)
        return SKIP
    try:
        run = Run(technician_settings={"showConnectSection": True}, host_network=link.host_network)
        pattern = os.path.join(run.folder, "pattern.xbm")
        write_pattern(pattern)
        drawn = run.host_display.tool("xsetroot", "-bitmap", pattern, "-fg", "white", "-bg", "black")
        if drawn.returncode != 0:
            run.stop()
            raise AssertionError("xsetroot failed: %s" % drawn.stderr)
        return run_stages(run, dropped_and_back(link))
    finally:
        link.remove()


if __name__ == "__main__":
    sys.exit(main())
