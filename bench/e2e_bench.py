#!/usr/bin/env python3
"""A whole remote session measured against a VNC pair, with the same scripted workload on the same host
display: `make bench-e2e`, or

    python3 bench/e2e_bench.py --program build/app/kestrelon --probe build/bench/kn_e2e_probe

The host side of each pair runs in a network namespace of its own, joined to this one by a veth link, so
that the bytes on the wire are the link's counters for every pair alike (TCP or UDP, headers included).
The host display (1280x800) shows an xterm to type into, an xterm paging a long text with less, a small
xterm that is dragged across the screen and a 640x360 clip playing (ffplay). The technician's display
shows the viewer full screen, at one to one. The probe (kn_e2e_probe) watches the technician's display
through MIT-SHM: the time from a key press there to the first changed pixels, and the clip's frames
shown per second (read off the clip's frame marker, so that a frame drawn in pieces counts once). The host's CPU time is the host program's own (x11vnc, or the host
copy of Kestrelon). Each pair starts its steps once its viewer shows the host's screen, and the typing step
lasts until the viewer shows the typed text, so that its bytes are the typed text's.

Pairs: VNC = x11vnc on the host display + TigerVNC's viewer, Tight encoding; ours = two copies of the
program through the local server, connected as tests/e2e/session_stage.py does. The link also carries
our pair's server traffic (the host copy's polls), which a VNC pair has none of. Needs root (the
namespace).

--trace turns on our copies' timing trace (KESTRELON_TRACE_DIR, platform/log/trace.h) and prints the
latency chain of the key presses: when each traced link of our pair first acted after each press.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import copies  # noqa: E402
from copies import Copy, Display, Server, end, poll  # noqa: E402
from netns import Forward, forward_inside  # noqa: E402
from session_stage import geometry, screenshot, type_into, visible_windows  # noqa: E402

STEPS = ["typing", "scrolling", "dragging", "video"]
PARAGRAPH = ("The quick brown fox jumps over the lazy dog while the technician watches the remote screen; "
             "every key typed here travels to the host and comes back as pixels. 0123456789 ")
VIDEO = (620, 420, 640, 360)        # x, y, width, height on the host display (and on the viewer, one to one)
MARKER = 16                          # the clip's frame marker: a box of 2 x MARKER pixels at its top left
MARKED = (VIDEO[0] + MARKER // 2, VIDEO[1] + MARKER // 2, MARKER, MARKER)   # its inside, as the probe reads it
TYPING_AT = (40, 40)                # where the typing xterm sits
TYPING_REGION = (TYPING_AT[0], TYPING_AT[1], 560, 300)   # the typing xterm's text, as both displays show it
SHOWN_WAIT = 20                     # seconds the viewer may lag behind the host before a step counts as lost
SHOWN_SHARE = 0.002                 # pixels that may still differ plainly: a glyph is some 40 of the region's
TICK = os.sysconf("SC_CLK_TCK")
SCREEN_SIZE = (1280, 800)           # both displays
TOOLBAR = 40                        # the session window's toolbar above its picture


class NotAvailable(Exception):
    pass


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except (OSError, IndexError, ValueError):
        return 0.0


class Link:
    """A network namespace for the host side, joined by a veth pair: 10.213.N.1 here, .2 there."""

    def __init__(self):
        n = os.getpid() % 200 + 20
        self.ns = "kn-bench-%d" % os.getpid()
        self.outer, self.inner = "knb%da" % os.getpid(), "knb%db" % os.getpid()
        self.here, self.there = "10.213.%d.1" % n, "10.213.%d.2" % n
        commands = [
            ["ip", "netns", "add", self.ns],
            ["ip", "link", "add", self.outer, "type", "veth", "peer", "name", self.inner],
            ["ip", "link", "set", self.inner, "netns", self.ns],
            # Both pairs cross the link over IPv4, as the VNC pair is addressed: with the link-local IPv6
            # addresses a veth gets, the connectivity checks prefer those, whose headers are 20 bytes longer.
            ["sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=1" % self.outer],
            ["ip", "netns", "exec", self.ns, "sysctl", "-q", "-w", "net.ipv6.conf.%s.disable_ipv6=1" % self.inner],
            ["ip", "addr", "add", self.here + "/24", "dev", self.outer],
            ["ip", "link", "set", self.outer, "up"],
            ["ip", "netns", "exec", self.ns, "ip", "addr", "add", self.there + "/24", "dev", self.inner],
            ["ip", "netns", "exec", self.ns, "ip", "link", "set", self.inner, "up"],
            ["ip", "netns", "exec", self.ns, "ip", "link", "set", "lo", "up"],
            # A default route, as every real host has: without one the program sees no network at all.
            ["ip", "netns", "exec", self.ns, "ip", "route", "add", "default", "via", self.here],
        ]
        for command in commands:
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                self.remove()
                raise SystemExit("e2e_bench: %s failed: %s (the benchmark needs root for its namespace)"
                                 % (" ".join(command), done.stderr.strip()))

    def bytes(self):
        total = 0
        for name in ("rx_bytes", "tx_bytes"):
            with open("/sys/class/net/%s/statistics/%s" % (self.outer, name)) as f:
                total += int(f.read())
        return total

    def inside(self, command):
        return ["ip", "netns", "exec", self.ns] + command

    def remove(self):
        subprocess.run(["ip", "netns", "del", self.ns], capture_output=True)
        subprocess.run(["ip", "link", "del", self.outer], capture_output=True)


class Desk:
    """The host display with the workload's windows, and the technician's display."""

    def __init__(self, folder):
        self.folder = folder
        self.host = self.tech = None
        self.processes = []
        try:
            self.host = Display(folder, "host")
            self.tech = Display(folder, "technician")
            self.set_up()
        except BaseException:
            self.stop()
            raise

    def set_up(self):
        folder = self.folder
        self.text = os.path.join(folder, "long.txt")
        with open(self.text, "w") as f:
            for i in range(5000):
                f.write("%05d  %s\n" % (i, PARAGRAPH[(i * 7) % 60:][:70]))
        self.clip = os.path.join(folder, "clip.mp4")
        # The clip's top left corner is its marker: a flat grey box one step lighter every frame (32 steps,
        # then round again), so that the frames a display shows can be told apart and counted.
        box = "lt(X,%d)*lt(Y,%d)" % (MARKER * 2, MARKER * 2)
        small = "lt(X,%d)*lt(Y,%d)" % (MARKER, MARKER)
        marked = ("format=yuv420p,geq=lum='if(%s,16+6*mod(N,32),lum(X,Y))':cb='if(%s,128,cb(X,Y))':"
                  "cr='if(%s,128,cr(X,Y))'" % (box, small, small))
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
                        "-t", "20", "-vf", marked, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                        self.clip],
                       check=True)
        font = ["-fa", "DejaVu Sans Mono", "-fs", "10"]
        self.start(["xterm"] + font + ["-geometry", "80x20+%d+%d" % TYPING_AT, "-title", "typing", "-e", "sh", "-c", "cat > /dev/null"])
        self.start(["xterm"] + font + ["-geometry", "84x22+640+20", "-title", "paging", "-e", "less", self.text])
        self.start(["xterm"] + font + ["-geometry", "40x8+40+520", "-title", "dragged", "-e", "sh", "-c",
                                       "seq 1 8; exec cat > /dev/null"])
        time.sleep(2)
        self.dragged = self.host.tool("xdotool", "search", "--name", "^dragged$").stdout.split()[0]

    def start(self, command, env=None):
        env = env or dict(os.environ, **self.host.env())
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        self.processes.append(process)
        return process

    def pointer(self, x, y):
        self.host.tool("xdotool", "mousemove", "--sync", str(x), str(y))

    def typing(self):
        # The host display has no window manager: the typing xterm is given the keyboard outright.
        self.host.tool("xdotool", "search", "--name", "^typing$", "windowfocus")
        self.pointer(TYPING_AT[0] + 100, TYPING_AT[1] + 60)
        self.host.tool("xdotool", "type", "--delay", "50", PARAGRAPH * 1, timeout=120)

    def scrolling(self):
        self.host.tool("xdotool", "search", "--name", "^paging$", "windowfocus")
        self.pointer(900, 150)
        self.host.tool("xdotool", "key", "--delay", "50", "--repeat", "200", "Down", timeout=120)

    def dragging(self):
        for i in range(100):
            t = i / 99
            x, y = int(40 + 500 * t), int(520 - 300 * (t if i < 50 else 1 - t))
            self.host.tool("xdotool", "windowmove", self.dragged, str(x), str(y))
            time.sleep(0.1)

    def play_video(self):
        env = dict(os.environ, SDL_VIDEODRIVER="x11", **self.host.env())
        return self.start(["ffplay", "-loglevel", "error", "-an", "-noborder", "-loop", "0", "-left", str(VIDEO[0]),
                           "-top", str(VIDEO[1]), "-x", str(VIDEO[2]), "-y", str(VIDEO[3]), self.clip], env=env)

    def stop(self):
        for process in self.processes:
            end(process)
        for display in (self.tech, self.host):
            if display:
                display.stop()


def differing_share(desk, region):
    """The share of the region's pixels that differ plainly (a glyph against the background, not a codec's
    loss) between the host's display and the technician's, which shows it one to one."""
    _, _, host = screenshot(desk.host, *region)
    _, _, shown = screenshot(desk.tech, *region)
    if len(host) != len(shown):
        return 1.0
    plain = sum(1 for i in range(0, len(host), 3)
                if max(abs(host[i + c] - shown[i + c]) for c in range(3)) > 96)
    return plain / max(len(host) // 3, 1)


def wait_until_shown(desk, region, timeout=SHOWN_WAIT):
    """Waits until the technician's display shows what the host's shows in the region: the pair has then
    sent the step's pictures, and their bytes fall inside the step. Gives the share of pixels that still
    differed: under SHOWN_SHARE when it was shown within the time."""
    deadline = time.monotonic() + timeout
    while True:
        share = differing_share(desk, region)
        if share < SHOWN_SHARE or time.monotonic() > deadline:
            return share
        time.sleep(0.1)


def take_screenshots(args, desk, name):
    """Both displays as PNG files in the screenshots folder, when one was asked for."""
    if not args.screenshots:
        return
    for display in (desk.host, desk.tech):
        display.tool("sh", "-c", "xwd -root -silent | xwdtopnm -quiet | pnmtopng > %s/%s-%s.png"
                     % (args.screenshots, name, display is desk.host and "host" or "viewer"))


def probe(args, display, mode, *arguments):
    done = display.tool(args.probe, mode, display.name, *[str(a) for a in arguments], timeout=600)
    if done.returncode != 0:
        raise RuntimeError("probe failed: %s" % done.stderr.strip())
    return json.loads(done.stdout)


class VncPair:
    name = "VNC"

    def __init__(self, args, desk, link):
        self.desk, self.link = desk, link
        self.server = subprocess.Popen(
            link.inside(["x11vnc", "-display", desk.host.name, "-auth", desk.host.authority, "-rfbport", "5900",
                         "-listen", link.there, "-nopw", "-forever", "-shared", "-quiet", "-noxrecord",
                         # The namespace reaches no name server: a reverse lookup of the viewer's address
                         # would hold x11vnc's one loop for 5 s a try, sending nothing meanwhile.
                         "-nolookup"]),
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(desk.folder, "x11vnc.log"), "w"),
            start_new_session=True)
        time.sleep(2)
        self.viewer = desk.tech.run(
            ["vncviewer", "-FullScreen=1", "-AutoSelect=0", "-PreferredEncoding=Tight", "-SecurityTypes=None",
             "-Log=*:stderr:0", link.there + "::5900"],
            stdout=subprocess.DEVNULL, stderr=open(os.path.join(desk.folder, "vncviewer.log"), "w"))
        time.sleep(3)
        if self.server.poll() is not None or self.viewer.poll() is not None:
            raise NotAvailable("x11vnc or vncviewer ended at once (see their logs)")
        # Full screen without a window manager, the viewer's window has neither name nor class: it is the
        # top-level window that covers the display.
        tree = desk.tech.tool("xwininfo", "-root", "-children").stdout
        self.window = [line.split()[0] for line in tree.splitlines() if "1280x800+" in line]

    def host_pid(self):
        return self.server.pid

    def focus_viewer(self, x, y):
        # The viewer passes the pointer on only once it has been clicked; a click in the typing xterm is
        # harmless, and it takes the host's pointer (and so its keyboard focus) there too.
        if self.window:
            self.desk.tech.tool("xdotool", "windowfocus", "--sync", self.window[0])
        self.desk.tech.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
        time.sleep(0.3)
        self.desk.tech.tool("xdotool", "mousemove", "--sync", str(x + 5), str(y + 5), "click", "1")

    def stop(self):
        end(self.viewer)
        end(self.server)


class OurPair:
    """Two copies of the program (tests/e2e/copies.py) through the local server: the host copy on the
    host display, inside the namespace; the technician's copy on the technician's display, connected
    with the host's ID and password as a person would, its session window full screen. The host copy's
    own windows are taken off the host display once the session runs, so that both pairs show the same
    desktop."""
    name = "ours"

    def __init__(self, args, desk, link):
        self.desk = desk
        self.host = self.tech = self.server = self.forward = self.inner = None
        try:
            self.start(desk, link)
        except BaseException:
            self.stop()
            raise

    def start(self, desk, link):
        self.server = Server(desk.folder)
        # The program speaks plain HTTP only to a loopback server: the host copy's loopback in the
        # namespace forwards to the link's address here, which forwards to the server.
        self.forward = Forward.tcp(link.here, int(self.server.url.rsplit(":", 1)[1]))
        self.inner, inner_port = forward_inside(link.inside([]), "--to-tcp", link.here, str(self.forward.port))
        self.host = Copy(desk.folder, "kn-host", desk.host, "http://127.0.0.1:%d" % inner_port, prefix=link.inside([]))
        self.tech = Copy(desk.folder, "kn-technician", desk.tech, self.server.url,
                         settings={"showConnectSection": True})
        access = self.host.wait_for_access()
        self.tech.wait_for_access()
        tech = desk.tech
        main_window = poll("the technician's main window", lambda: tech.shows_window() and visible_windows(tech))[0]
        before = set(visible_windows(tech))
        x, y, w, h = geometry(tech, main_window)
        tech.tool("xdotool", "mousemove", "--sync", str(x + w // 3), str(y + h - 66), "click", "1")
        type_into(tech, main_window, access["id"])
        prompt = poll("the password card", lambda: [w for w in visible_windows(tech) if w not in before])[0]
        poll("the host to ring", lambda: self.tech.logged("Kestrelon viewer: ringing"))
        x, y, w, h = geometry(tech, prompt)
        tech.tool("xdotool", "mousemove", "--sync", str(x + w // 2 - 44), str(y + (h + 40) // 2 + 37), "click", "1")
        type_into(tech, prompt, access["password"])
        try:
            poll("the session", lambda: self.host.logged("accepted ("), timeout=60)
        except AssertionError:
            raise NotAvailable("the host did not accept the session (see the copies' logs in the run's folder)")
        time.sleep(2)
        self.window = max((w for w in visible_windows(tech) if w not in before),
                          key=lambda w: geometry(tech, w)[2] * geometry(tech, w)[3])
        # Full screen: the picture one to one on a display of the host's size, no toolbar above it.
        tech.tool("xdotool", "windowfocus", "--sync", str(self.window))
        tech.tool("xdotool", "key", "ctrl+super+f")
        time.sleep(2)
        # Without a window manager full screen may not take: the window is then laid over the display so
        # that its picture area, below the toolbar, covers the display one to one.
        x, y, w, h = geometry(tech, self.window)
        if (x, y, w, h) != (0, 0) + SCREEN_SIZE:
            tech.tool("xdotool", "windowsize", "--sync", str(self.window), str(SCREEN_SIZE[0]),
                      str(SCREEN_SIZE[1] + TOOLBAR))
            tech.tool("xdotool", "windowmove", "--sync", str(self.window), "0", str(-TOOLBAR))
            time.sleep(2)
        # The host copy's main window goes out of the way to the display's corner, as its user would
        # put it, and the typing xterm gets the host's keyboard back from it.
        for window in desk.host.tool("xdotool", "search", "--onlyvisible", "--pid", str(self.host.process.pid),
                                     "--name", "^Kestrelon$").stdout.split():
            desk.host.tool("xdotool", "windowmove", window, "1270", "790")
        desk.host.tool("xdotool", "search", "--name", "^typing$", "windowfocus")

    def host_pid(self):
        return self.host.process.pid

    def focus_viewer(self, x, y):
        self.desk.tech.tool("xdotool", "windowfocus", "--sync", str(self.window))
        self.desk.tech.tool("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")

    def stop(self):
        for copy in (self.tech, self.host):
            if copy:
                copy.stop()
        if self.server:
            self.server.stop()
        if self.inner:
            end(self.inner)
        if self.forward:
            self.forward.stop()


def measure(args, pair_class, desk, link):
    try:
        pair = pair_class(args, desk, link)
    except NotAvailable as reason:
        print("%s: n/a – %s" % (pair_class.name, reason), flush=True)
        return None
    results = {}
    try:
        time.sleep(2)
        # Both pairs alike: the steps start once the viewer shows the host's screen, so that no step pays
        # for a session still starting.
        share = wait_until_shown(desk, TYPING_REGION)
        if share >= SHOWN_SHARE:
            take_screenshots(args, desk, pair.name + "-not-shown")
            print("%s: n/a – the viewer did not show the host's screen within %d s (%.1f%% of the typing "
                  "xterm's pixels differ)" % (pair.name, SHOWN_WAIT, share * 100), flush=True)
            return None
        for step in STEPS:
            video = desk.play_video() if step == "video" else None
            if video:
                time.sleep(2)
            profile = None
            if args.perf and isinstance(pair, OurPair):
                from session_bench import Profile
                profile = Profile(pair.host_pid(), os.path.join(args.perf, step + ".data"))
            bytes_before, cpu_before, start = link.bytes(), cpu_seconds(pair.host_pid()), time.monotonic()
            if step == "video":
                shown = probe(args, desk.tech, "frames", *MARKED, args.seconds)
                source = None
            else:
                getattr(desk, step)()
            # The typing step ends when the viewer shows the typed text: its bytes are then all on the link.
            share = wait_until_shown(desk, TYPING_REGION) if step == "typing" else 0.0
            seconds = time.monotonic() - start
            results[step] = {"bytes_per_second": (link.bytes() - bytes_before) / seconds,
                             "cpu_per_second": (cpu_seconds(pair.host_pid()) - cpu_before) / seconds,
                             "seconds": seconds}
            if profile:
                print("the host copy's profile (%s):\n%s" % (step, profile.stop()), flush=True)
            if share >= SHOWN_SHARE:
                # Figures of a step whose pictures never arrived measure nothing: the table leaves them out.
                results[step] = {"not_shown_within_s": SHOWN_WAIT, "differing_share": share}
            if video:
                source = probe(args, desk.host, "frames", *MARKED, 3)
                results[step]["fps"] = shown["fps"]
                results[step]["source_fps"] = source["fps"]
                end(video)
                desk.processes.remove(video)
            print("%s %s: %s" % (pair.name, step, json.dumps(results[step])), flush=True)
            time.sleep(1)
        # Key to pixels: the pointer over the typing xterm as the viewer shows it, the viewer focused. The
        # clip player took the host's keyboard focus and left none behind: the typing xterm gets it back.
        desk.host.tool("xdotool", "search", "--name", "^typing$", "windowfocus")
        pair.focus_viewer(TYPING_AT[0] + 100, TYPING_AT[1] + 60)
        time.sleep(1)
        take_screenshots(args, desk, pair.name)
        began = time.monotonic()
        results["latency"] = probe(args, desk.tech, "latency", TYPING_AT[0], TYPING_AT[1], 560, 330, args.presses)
        print("%s latency: %s" % (pair.name, json.dumps(results["latency"])), flush=True)
        if args.trace and isinstance(pair, OurPair):
            from session_bench import latency_chain
            pids = {"host": pair.host.process.pid, "technician": pair.tech.process.pid}
            results["chain"] = latency_chain(args.trace_folder, pids, results["latency"], began, time.monotonic())
    finally:
        pair.stop()
    return results


def table(ours, vnc):
    rows = []
    for step in STEPS:
        rows.append(("%s, bytes/s" % step, lambda r, s=step: r[s]["bytes_per_second"], "%.0f", "ours <= 0.5x VNC"
                     if step in ("typing", "scrolling") else ""))
    rows.append(("key to pixels, median ms", lambda r: r["latency"]["median_ms"], "%.1f", "ours <= VNC"))
    rows.append(("key to pixels, p90 ms", lambda r: r["latency"]["p90_ms"], "%.1f", ""))
    rows.append(("video, fps shown", lambda r: r["video"]["fps"], "%.1f", "ours >= VNC"))
    rows.append(("video, fps at the source", lambda r: r["video"]["source_fps"], "%.1f", ""))
    for step in STEPS:
        rows.append(("%s, host CPU s/s" % step, lambda r, s=step: r[s]["cpu_per_second"], "%.3f", ""))
    lines = ["| measure | ours | VNC (x11vnc + TigerVNC, Tight) | ours / VNC | goal |", "|---|---|---|---|---|"]
    def measured(results, value):
        try:
            return value(results) if results else None
        except KeyError:
            return None
    for label, value, form, goal in rows:
        v, o = measured(vnc, value), measured(ours, value)
        ratio = "%.2f" % (o / v) if o is not None and v else "n/a"
        lines.append("| %s | %s | %s | %s | %s |" % (label, form % o if o is not None else "n/a",
                                                   form % v if v is not None else "n/a", ratio, goal))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.path.join(SOURCE, "build", "app", "kestrelon"))
    parser.add_argument("--probe", default=os.path.join(SOURCE, "build", "bench", "kn_e2e_probe"))
    parser.add_argument("--seconds", type=float, default=10, help="length of the video step")
    parser.add_argument("--screenshots", help="a folder for screenshots of both displays after the workload")
    parser.add_argument("--presses", type=int, default=30, help="key presses for the latency")
    parser.add_argument("--pairs", default="vnc,ours",
                        help="the pairs to run, comma-separated: vnc, ours (ours needs the program built)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (logs, screenshots)")
    parser.add_argument("--trace", action="store_true", help="our copies' timing trace: the latency chain")
    parser.add_argument("--perf", help="a folder: our host copy's profile (perf) in each step")
    args = parser.parse_args()
    if args.trace:
        args.trace_folder = tempfile.mkdtemp(prefix="kn-trace-")
        os.environ["KESTRELON_TRACE_DIR"] = args.trace_folder
    pairs = set(args.pairs.split(","))
    if not pairs or pairs - {"vnc", "ours"}:
        raise SystemExit("e2e_bench: --pairs takes vnc, ours or both")
    args.probe = os.path.abspath(args.probe)
    os.environ["KN_PROGRAM"] = copies.PROGRAM = os.path.abspath(args.program)
    tools = ["Xvfb", "xauth", "xterm", "xdotool", "ffmpeg", "ffplay", "ip", args.probe]
    tools += ["x11vnc", "vncviewer"] if "vnc" in pairs else []
    tools += [args.program] if "ours" in pairs else []
    for tool in tools:
        if not shutil.which(tool):
            raise SystemExit("e2e_bench: %s is missing (scripts/install-deps.sh installs the tools; "
                             "the probe is built with the tree)" % tool)
    folder = tempfile.mkdtemp(prefix="kn-e2e-bench-")
    link = Link()
    desk = None
    try:
        desk = Desk(folder)
        vnc = measure(args, VncPair, desk, link) if "vnc" in pairs else None
        ours = measure(args, OurPair, desk, link) if "ours" in pairs else None
    finally:
        if desk:
            desk.stop()
        link.remove()
        if args.keep:
            print("e2e_bench: the run's folder is kept: %s" % folder)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    print()
    print(table(ours, vnc))
    if ours and "chain" in ours:
        print("\nlatency chain of our pair (ms from the key press on the technician's display, median):")
        print(ours["chain"])


if __name__ == "__main__":
    main()
