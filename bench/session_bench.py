#!/usr/bin/env python3
"""One session between two copies of the program, measured against what bounds it (needs root):

    python3 bench/session_bench.py --program build/app/kestrelon --probe build/bench/kn_e2e_probe \
        [--idle-pair build/bench/kn_webrtc_idle_bench]

The same loopback pair as tests/e2e/reconnect_stage.py: the host copy in a network namespace of its own,
joined by a veth link that carries only what goes between the two copies (the host copy reaches the
local server through a Unix socket), the technician's copy here; the host display shows a test pattern
and an xterm. Measured, each against its reference:

- start: from the ID's Return (the viewer's start) to "ringing", and from the password's Return to
  `connected` and to the first picture (the pattern's squares in the session window), against one
  hello-and-poll round trip through the local server (a poll answered at once);
- switch: from choosing "Video" or "Crisp" in the session window's Display menu to the first picture of
  the new kind (the first change of the still picture: the new kind draws it with other pixels), against
  the time to the first picture at session start;
- glass: a key press on the host's display (XTest) until the viewer's window shows the change, against
  the time until the host's own display (what its capture reads) shows it;
- fps: frames of a marked clip (ffplay) shown in the viewer against frames the host's display showed;
- idle: bytes per second each way over the link while nothing changes, against an idle pair of
  platform/webrtc connections with the session's channels (kn_webrtc_idle_bench), when given; with
  --idle-table also what crossed, by kind (bench/link_tap.py), and with --trace the data channels'
  messages by label and type.

--trace turns on the copies' timing trace (KESTRELON_TRACE_DIR, platform/log/trace.h) and adds the
latency chain of the glass presses: each link's time from the key press. --only runs some measures.

Prints a table and, with --json, writes the figures to a file.
"""
import argparse
import ctypes
import ctypes.util
import http.client
import json
import os
import re
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import copies  # noqa: E402
from copies import Run, end, poll  # noqa: E402
from netns import NotPermitted  # noqa: E402
from reconnect_stage import (FREE_COLUMNS, PATTERN_SIZE, SQUARE, CuttableLink, pattern_lit,  # noqa: E402
                             picture_place, write_pattern)
from session_stage import geometry, type_into, visible_windows  # noqa: E402
from link_tap import LinkTap  # noqa: E402

SCREEN = (1280, 800)
TOOLBAR = 40
VIDEO = (620, 420, 640, 360)            # the clip on the host display: x, y, width, height
MARKER = 16                             # its frame marker: a box of 2 x MARKER pixels at its top left
XTERM_TEXT = (40, 40, 600, 120)         # the host xterm's first lines, where the typed key shows
MAIN_WINDOW_TEXT = (470, 160, 340, 420) # the host copy's own window: text the picture kinds draw apart


class LogClock:
    """Every line a copy logs, with the moment (time.monotonic) this process read it (within 5 ms)."""

    def __init__(self, path):
        self.path = path
        self.lines = []
        self.lock = threading.Lock()
        self.running = True
        threading.Thread(target=self._follow, daemon=True).start()

    def _follow(self):
        with open(self.path, errors="replace") as f:
            rest = ""
            while self.running:
                chunk = f.read()
                if not chunk:
                    time.sleep(0.005)
                    continue
                now = time.monotonic()
                rest += chunk
                *whole, rest = rest.split("\n")
                with self.lock:
                    self.lines.extend((now, line) for line in whole)

    def when(self, pattern, after=0.0):
        with self.lock:
            for at, line in self.lines:
                if at >= after and re.search(pattern, line):
                    return at
        return None

    def wait(self, pattern, after=0.0, timeout=60):
        return poll(pattern, lambda: self.when(pattern, after), timeout=timeout)

    def stop(self):
        self.running = False


class Pixels:
    """Quick reads of a display's pixels (XGetImage through Xlib), for waits that need a fine clock."""

    class XImage(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                    ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                    ("bits_per_pixel", ctypes.c_int)]

    def __init__(self, display):
        self.x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(self.XImage)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # Xlib takes the cookie's file from the environment when it opens the display.
        saved = os.environ.get("XAUTHORITY")
        os.environ["XAUTHORITY"] = display.authority
        self.handle = self.x11.XOpenDisplay(display.name.encode())
        if saved is None:
            del os.environ["XAUTHORITY"]
        else:
            os.environ["XAUTHORITY"] = saved
        if not self.handle:
            raise RuntimeError("cannot open display %s" % display.name)
        self.root = self.x11.XDefaultRootWindow(self.handle)

    def rgb(self, x, y):
        image = self.x11.XGetImage(self.handle, self.root, int(x), int(y), 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return (0, 0, 0)
        data = image.contents.data
        pixel = (data[2], data[1], data[0])  # 32 bits a pixel, blue first
        self.x11.XFree(data)
        self.x11.XFree(image)
        return pixel

    def close(self):
        self.x11.XCloseDisplay(self.handle)


def pattern_points(place):
    """(technician x, y, lit) for the middle of every pattern square right of the host's windows."""
    left, top, scale = place
    points = []
    for row in range(SCREEN[1] // SQUARE):
        for column in FREE_COLUMNS:
            x, y = column * SQUARE + SQUARE // 2, row * SQUARE + SQUARE // 2
            lit = pattern_lit(column % (PATTERN_SIZE[0] // SQUARE), row % (PATTERN_SIZE[1] // SQUARE))
            points.append((left + x * scale, top + y * scale, lit))
    return points


def shows_pattern(pixels, points):
    for x, y, lit in points:
        r, g, b = pixels.rgb(x, y)
        if (lit and min(r, g, b) < 200) or (not lit and max(r, g, b) > 60):
            return False
    return True


def hello_and_poll(server_url, count=20):
    """Milliseconds of one hello and one poll (answered at once) on one kept connection, per round."""
    host, port = server_url.split("//", 1)[1].split(":")
    samples = []
    for _ in range(count):
        connection = http.client.HTTPConnection(host, int(port), timeout=10)
        began = time.monotonic()
        connection.request("POST", "/api.php", json.dumps({"a": "hello", "role": "viewer", "app": {}}),
                           {"Content-Type": "application/json"})
        link = json.loads(connection.getresponse().read())
        connection.request("POST", "/api.php", json.dumps({"a": "poll", "cid": link["cid"], "key": link["key"]}),
                           {"Content-Type": "application/json"})
        answer = connection.getresponse()
        answer.read()
        samples.append((time.monotonic() - began) * 1000)
        connection.close()
        if answer.status != 200:
            raise RuntimeError("the poll answered %d" % answer.status)
    return samples


def quick_server():
    """A second local server whose polls answer at once (--poll-wait 0): the round trip alone."""
    process = subprocess.Popen([sys.executable, os.path.join(SOURCE, "server", "server.py"), "--port", "0",
                                "--poll-wait", "0", "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True, start_new_session=True, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    first = process.stdout.readline().strip()
    if not first.startswith("listening on 127.0.0.1:"):
        end(process)
        raise RuntimeError("the second local server did not start: %r" % first)
    return process, "http://" + first.split()[-1]


def timed_connect(run, tech_log, pixels):
    """The technician connects as a person would; answers (session window, figures in ms)."""
    host = run.host.access or run.host.wait_for_access()
    run.tech.access or run.tech.wait_for_access()
    tech = run.tech_display
    poll("the host's registration", lambda: run.server.registered(host["id"]))
    main_window = poll("the main window", lambda: tech.shows_window() and visible_windows(tech))[0]
    before = set(visible_windows(tech))
    x, y, w, h = geometry(tech, main_window)
    tech.tool("xdotool", "mousemove", "--sync", str(x + w // 3), str(y + h - 66), "click", "1")
    type_into(tech, main_window, host["id"], enter=False)
    started = time.monotonic()
    tech.tool("xdotool", "key", "Return")
    ringing = tech_log.wait(r"^Kestrelon viewer: ringing$", started)
    window = poll("the session window", lambda: max((w for w in visible_windows(tech) if w not in before),
                                                    key=lambda w: geometry(tech, w)[2] * geometry(tech, w)[3],
                                                    default=None))
    x, y, w, h = geometry(tech, window)
    tech.tool("xdotool", "mousemove", "--sync", str(x + w // 2 - 44), str(y + (h + 40) // 2 + 37), "click", "1")
    type_into(tech, window, host["password"], enter=False)
    points = pattern_points(picture_place(run, window))
    typed = time.monotonic()
    tech.tool("xdotool", "key", "Return")
    tech.tool("xdotool", "mousemove", "--sync", str(SCREEN[0] - 1), str(SCREEN[1] - 1))
    shown = wait_fine("the first picture", lambda: shows_pattern(pixels, points), 60)
    connected = tech_log.wait(r"^Kestrelon viewer: connected$", typed)
    # The session may show in a window of its own rather than the card's: the largest new one now.
    window = max((w for w in visible_windows(tech) if w not in before),
                 key=lambda w: geometry(tech, w)[2] * geometry(tech, w)[3])
    return window, {"start_to_ringing_ms": (ringing - started) * 1000,
                    "password_to_connected_ms": (connected - typed) * 1000,
                    "password_to_first_picture_ms": (shown - typed) * 1000}


def wait_fine(what, check, timeout):
    """The moment check() first holds, tried every few milliseconds."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return time.monotonic()
        time.sleep(0.003)
    raise AssertionError("%s did not come within %.0f s" % (what, timeout))


def probe(args, display, *arguments, timeout=600, authority=None):
    command = [args.probe, arguments[0], display.name] + [str(a) for a in arguments[1:]]
    env = dict(os.environ, **display.env())
    if authority:
        env["XAUTHORITY"] = authority
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=timeout)
    if done.returncode != 0:
        raise RuntimeError("probe failed: %s" % done.stderr.strip())
    return json.loads(done.stdout)


def choose_picture(run, window, title):
    """The session window's Display menu (the toolbar's screen button), then the picture kind's item,
    counted from the menu's bottom (Automatic, Video, Crisp, Crisp Nova, Video Editing, the statistics,
    Speed Test). Answers the moment of the item's click."""
    tech = run.tech_display

    def shown():  # every visible window, the nameless menu too
        return [int(w) for w in tech.tool("xdotool", "search", "--onlyvisible", "--name", "").stdout.split()]
    x, y, w, h = geometry(tech, window)
    before = set(shown())
    tech.tool("xdotool", "mousemove", "--sync", str(x + 143), str(y + 19), "click", "1")
    try:
        menu = poll("the Display menu", lambda: [m for m in shown() if m not in before], timeout=10)[0]
    except AssertionError:
        tech.tool("sh", "-c", "xwd -root -silent | xwdtopnm -quiet | pnmtopng > /tmp/session_bench_menu.png")
        raise AssertionError("no Display menu after a click at %d, %d (window %r; the display: "
                             "/tmp/session_bench_menu.png)" % (x + 143, y + 19, geometry(tech, window)))
    mx, my, mw, mh = geometry(tech, menu)
    above_bottom = {"Video": 124, "Crisp": 102}[title]
    tech.tool("xdotool", "mousemove", "--sync", str(mx + 40), str(my + mh - above_bottom))
    clicked = time.monotonic()
    tech.tool("xdotool", "click", "1")
    tech.tool("xdotool", "mousemove", "--sync", str(SCREEN[0] - 1), str(SCREEN[1] - 1))
    poll("the menu to close", lambda: menu not in shown())
    return clicked


def switches(args, run, window, rounds=3):
    """ms from each choice to the first change of the still picture; and the changes in a quiet
    stretch of the same length (the detector's noise)."""
    left, top, scale = picture_place(run, window)
    x, y, w, h = MAIN_WINDOW_TEXT
    region = (int(left + x * scale), int(top + y * scale), int(w * scale), int(h * scale))
    figures = {"Video": [], "Crisp": []}
    time.sleep(3)
    quiet = probe(args, run.tech_display, "changes", *region, 4)["changes_s"]
    for _ in range(rounds):
        for title in ("Video", "Crisp"):
            result = {}
            watcher = threading.Thread(target=lambda: result.update(
                probe(args, run.tech_display, "changes", *region, 9)))
            watcher.start()
            time.sleep(1)
            clicked = choose_picture(run, window, title)
            watcher.join()
            after = [t for t in result["changes_s"] if t > clicked]
            figures[title].append((after[0] - clicked) * 1000 if after else None)
            time.sleep(1)
    return figures, len(quiet)


def one_to_one(run, window):
    """The session window laid over the display so that its picture, below the toolbar, covers the
    technician's display pixel for pixel (no window manager here)."""
    tech = run.tech_display
    tech.tool("xdotool", "windowsize", "--sync", str(window), str(SCREEN[0]), str(SCREEN[1] + TOOLBAR))
    tech.tool("xdotool", "windowmove", "--sync", str(window), "0", str(-TOOLBAR))
    time.sleep(2)


def marked_clip(folder):
    clip = os.path.join(folder, "clip.mp4")
    box = "lt(X,%d)*lt(Y,%d)" % (MARKER * 2, MARKER * 2)
    small = "lt(X,%d)*lt(Y,%d)" % (MARKER, MARKER)
    marked = ("format=yuv420p,geq=lum='if(%s,16+6*mod(N,32),lum(X,Y))':cb='if(%s,128,cb(X,Y))':"
              "cr='if(%s,128,cr(X,Y))'" % (box, small, small))
    subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-t", "30",
                    "-vf", marked, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", clip], check=True)
    return clip


def frames(args, run, folder, seconds=10):
    clip = marked_clip(folder)
    player = subprocess.Popen(["ffplay", "-loglevel", "error", "-an", "-noborder", "-loop", "0", "-left", str(VIDEO[0]),
                               "-top", str(VIDEO[1]), "-x", str(VIDEO[2]), "-y", str(VIDEO[3]), clip],
                              env=dict(os.environ, SDL_VIDEODRIVER="x11", **run.host_display.env()),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        time.sleep(4)
        marked = (VIDEO[0] + MARKER // 2, VIDEO[1] + MARKER // 2, MARKER, MARKER)
        results = {}
        threads = [threading.Thread(target=lambda d=d, k=k: results.update({k: probe(args, d, "frames", *marked, seconds)}))
                   for k, d in (("host", run.host_display), ("viewer", run.tech_display))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return results
    finally:
        end(player)


def idle_bytes(link, seconds=30, tap=None):
    """Bytes per second each way over the link: (viewer to host, host to viewer)."""
    def counters():
        values = []
        for name in ("tx_bytes", "rx_bytes"):
            with open("/sys/class/net/%s/statistics/%s" % (link.outer, name)) as f:
                values.append(int(f.read()))
        return values
    if tap:
        tap.start()
    first = counters()
    time.sleep(seconds)
    last = counters()
    if tap:
        tap.stop()
    return [(b - a) / seconds for a, b in zip(first, last)]


class Profile:
    """perf record of one process while it lives (Debian's linux-perf), its top entries afterwards."""

    def __init__(self, pid, path):
        self.path = path
        self.process = subprocess.Popen(["perf", "record", "-q", "-F", "499", "-g", "-p", str(pid), "-o", path],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self, count=25):
        self.process.send_signal(2)  # SIGINT: perf writes its file and ends
        self.process.wait(timeout=60)
        done = subprocess.run(["perf", "report", "-i", self.path, "--stdio", "--no-children", "--sort", "dso,symbol",
                               "-g", "none", "--percent-limit", "0.5"], capture_output=True, text=True)
        lines = [l for l in done.stdout.splitlines() if l.strip() and not l.startswith("#")]
        header = [l for l in done.stdout.splitlines() if l.startswith("# Samples")]
        return "\n".join(header + lines[:count])


def cpu_seconds(pid):
    """User and system time of the process so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def trace_lines(folder, pid, after=0.0, before=float("inf")):
    """(time, words) of a copy's trace lines within the moments."""
    path = os.path.join(folder, "trace-%d.log" % pid)
    lines = []
    if not os.path.exists(path):
        return lines
    with open(path, errors="replace") as f:
        for line in f:
            stamp, _, words = line.rstrip("\n").partition(" ")
            try:
                at = float(stamp)
            except ValueError:
                continue
            if after <= at <= before:
                lines.append((at, words))
    return lines


def message_table(folder, copies_by_name, after, before):
    """Data channel messages each copy sent in the window, by label and type, and the own transport's
    datagrams by their first record's kind, per second."""
    seconds = before - after
    rows = {}
    for name, pid in copies_by_name.items():
        for _, words in trace_lines(folder, pid, after, before):
            parts = words.split()
            if len(parts) == 4 and parts[0] == "dc-send":
                key = (name, parts[1], parts[2])
            elif len(parts) == 3 and parts[0] == "own-send":
                key = (name, "own transport", "record %s" % parts[1])
            else:
                continue
            entry = rows.setdefault(key, [0, 0])
            entry[0] += 1
            entry[1] += int(parts[-1])
    lines = ["| sender | channel | type | messages/s | payload B/s |", "|---|---|---|---|---|"]
    for (name, label, kind), (count, size) in sorted(rows.items(), key=lambda r: -r[1][1]):
        lines.append("| %s | %s | %s | %.2f | %.1f |" % (name, label, kind, count / seconds, size / seconds))
    return "\n".join(lines)


def idle_pair(path):
    done = subprocess.run([path, "--benchmark_format=json"], capture_output=True, text=True, timeout=300)
    if done.returncode != 0:
        raise RuntimeError("the idle pair benchmark failed: %s" % done.stderr[-400:])
    run = json.loads(done.stdout)["benchmarks"][0]
    return {k: run[k] for k in run if k.endswith("_Bps")}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--idle-pair", help="kn_webrtc_idle_bench, for the idle reference")
    parser.add_argument("--presses", type=int, default=30)
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--idle-table", action="store_true", help="what crosses the link while idle, by kind")
    parser.add_argument("--idle-seconds", type=float, default=30)
    parser.add_argument("--trace", action="store_true", help="the copies' timing trace: messages and latency chain")
    parser.add_argument("--perf", help="a folder: the host copy's profile (perf) while idle and while pressed")
    parser.add_argument("--only", help="comma-separated measures to run: start, switch, glass, fps, idle")
    args = parser.parse_args()
    only = set(args.only.split(",")) if args.only else {"start", "switch", "glass", "fps", "idle"}
    trace_folder = None
    if args.trace:
        import tempfile
        trace_folder = tempfile.mkdtemp(prefix="kn-trace-")
        os.environ["KESTRELON_TRACE_DIR"] = trace_folder
    copies.PROGRAM = args.program
    if os.geteuid() != 0:
        sys.exit("session_bench: the host's network namespace needs root")
    figures = {}
    quick, quick_url = quick_server()
    try:
        figures["hello_and_poll_ms"] = hello_and_poll(quick_url)
    finally:
        end(quick)
    try:
        link = CuttableLink()
    except NotPermitted as reason:
        sys.exit("session_bench: %s" % reason)
    run = logs = pixels = None
    try:
        run = Run(technician_settings={"showConnectSection": True}, host_network=link.host_network)
        pattern = os.path.join(run.folder, "pattern.xbm")
        write_pattern(pattern)
        run.host_display.tool("xsetroot", "-bitmap", pattern, "-fg", "white", "-bg", "black")
        logs = LogClock(run.tech.log_path)
        pixels = Pixels(run.tech_display)
        window, figures["start"] = timed_connect(run, logs, pixels)
        if "switch" in only:
            figures["switch_ms"], figures["switch_quiet_changes"] = switches(args, run, window)
        one_to_one(run, window)
        xterm = run.host_display.tool("xdotool", "search", "--name", "host-xterm").stdout.split()[0]
        run.host_display.tool("xdotool", "windowfocus", "--sync", xterm)
        run.host_display.tool("xdotool", "mousemove", "--sync", str(SCREEN[0] - 1), str(SCREEN[1] - 1))
        # The glass probe opens both displays: one cookie file with both cookies.
        both = os.path.join(run.folder, "both.Xauthority")
        for display in (run.host_display, run.tech_display):
            cookie = subprocess.run(["xauth", "-q", "-f", display.authority, "nextract", "-", display.name],
                                    capture_output=True, check=True).stdout
            subprocess.run(["xauth", "-q", "-f", both, "nmerge", "-"], input=cookie, capture_output=True, check=True)
        pids = {"host": run.host.process.pid, "technician": run.tech.process.pid}
        if "glass" in only:
            profile = Profile(pids["host"], os.path.join(args.perf, "glass.data")) if args.perf else None
            began = time.monotonic()
            figures["glass"] = probe(args, run.host_display, "glass", *XTERM_TEXT, args.presses,
                                     run.tech_display.name, *XTERM_TEXT, authority=both)
            if profile:
                figures["glass_profile"] = profile.stop()
            if trace_folder:
                figures["chain"] = latency_chain(trace_folder, pids, figures["glass"], began, time.monotonic())
        if "fps" in only:
            figures["frames"] = frames(args, run, run.folder)
        if "idle" in only:
            time.sleep(5)
            tap = LinkTap(link.outer) if args.idle_table else None
            profile = Profile(pids["host"], os.path.join(args.perf, "idle.data")) if args.perf else None
            cpu_before = cpu_seconds(pids["host"])
            began = time.monotonic()
            figures["idle_Bps"] = dict(zip(("viewer_to_host", "host_to_viewer"),
                                           idle_bytes(link, args.idle_seconds, tap)))
            ended = time.monotonic()
            figures["idle_host_cpu"] = (cpu_seconds(pids["host"]) - cpu_before) / (ended - began)
            if profile:
                figures["idle_profile"] = profile.stop()
            if tap:
                figures["idle_table"] = tap.table(ended - began)
            if trace_folder:
                figures["idle_messages"] = message_table(trace_folder, pids, began, ended)
    finally:
        if pixels:
            pixels.close()
        if logs:
            logs.stop()
        if run:
            run.stop()
        link.remove()
    if args.json:  # the session's figures kept, whatever the reference does
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    if args.idle_pair:
        figures["idle_pair_Bps"] = idle_pair(args.idle_pair)
    report(figures)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)


def report(f):
    report_main(f)
    if "chain" in f:
        print("\nlatency chain of the glass presses (ms from the key press on the host's display, median):")
        print(f["chain"])
    if "idle_table" in f:
        print("\nwhat crossed the link while idle, by kind:")
        print(f["idle_table"])
    if "idle_messages" in f:
        print("\ndata channel messages while idle:")
        print(f["idle_messages"])
    for name in ("glass_profile", "idle_profile"):
        if name in f:
            print("\nthe host copy's profile (%s):" % name.split("_")[0])
            print(f[name])


def latency_chain(folder, pids, glass, began, ended):
    """The median moment of each traced link after each press, from the presses' times the probe gives."""
    presses = glass.get("presses_s") or []
    if not presses:
        return "(the probe gave no press times)"
    def link(words):
        parts = words.split()
        return " ".join(parts[:2]) if parts[0] in ("dc-send", "dc-recv") else parts[0]
    events = []
    for name, pid in pids.items():
        events += [(at, name, link(words)) for at, words in trace_lines(folder, pid, began, ended)
                   if not words.startswith("dc-") or " input " in words or " screen " in words]
    events.sort()
    per_link = {}
    for i, pressed in enumerate(presses):
        until = presses[i + 1] if i + 1 < len(presses) else ended
        seen = set()
        for at, name, what in events:
            if pressed <= at < until and (name, what) not in seen:
                seen.add((name, what))
                per_link.setdefault((name, what), []).append((at - pressed) * 1000)
    lines = ["| copy | event | median ms | p90 ms | presses |", "|---|---|---|---|---|"]
    for (name, what), values in sorted(per_link.items(), key=lambda kv: statistics.median(kv[1])):
        values.sort()
        lines.append("| %s | %s | %.1f | %.1f | %d |" % (name, what, statistics.median(values),
                                                        values[int(0.9 * (len(values) - 1))], len(values)))
    return "\n".join(lines)


def report_main(f):
    s = f["start"]
    rt = median(f["hello_and_poll_ms"])
    print("one hello-and-poll round trip through the local server: %.1f ms (median of %d)"
          % (rt, len(f["hello_and_poll_ms"])))
    print("start to ringing: %.0f ms; password to connected: %.0f ms; password to the first picture: %.0f ms"
          % (s["start_to_ringing_ms"], s["password_to_connected_ms"], s["password_to_first_picture_ms"]))
    print("  = %.1fx / %.1fx / %.1fx the round trip"
          % (s["start_to_ringing_ms"] / rt, s["password_to_connected_ms"] / rt, s["password_to_first_picture_ms"] / rt))
    for title, values in f.get("switch_ms", {}).items():
        shown = ", ".join("%.0f" % v if v is not None else "none" for v in values)
        m = median(values)
        print("switch to %s until its first picture: %s ms (median %s; %.2fx the first picture at start)"
              % (title, shown, "%.0f" % m if m is not None else "-", (m or 0) / s["password_to_first_picture_ms"]))
    if "switch_quiet_changes" in f:
        print("  changes of the still picture in 4 s without a switch: %d" % f["switch_quiet_changes"])
    if "glass" not in f:
        return idle_report(f)
    g = f["glass"]
    print("key press to changed pixels: host display %.1f ms (p90 %.1f, missed %d), viewer %.1f ms (p90 %.1f, "
          "missed %d): glass to glass %.1fx the host's own"
          % (g["host_display"]["median_ms"], g["host_display"]["p90_ms"], g["host_display"]["missed"],
             g["viewer"]["median_ms"], g["viewer"]["p90_ms"], g["viewer"]["missed"],
             g["viewer"]["median_ms"] / max(g["host_display"]["median_ms"], 0.001)))
    if "frames" not in f:
        return idle_report(f)
    fr = f["frames"]
    print("clip frames per second: host display %.1f, viewer %.1f (%.0f %%)"
          % (fr["host"]["fps"], fr["viewer"]["fps"], 100 * fr["viewer"]["fps"] / max(fr["host"]["fps"], 0.001)))
    idle_report(f)


def idle_report(f):
    if "idle_Bps" not in f:
        return
    i = f["idle_Bps"]
    print("idle session over the link: viewer to host %.0f B/s, host to viewer %.0f B/s; the host copy's CPU %.3f s/s"
          % (i["viewer_to_host"], i["host_to_viewer"], f.get("idle_host_cpu", 0)))
    if "idle_pair_Bps" in f:
        p = f["idle_pair_Bps"]
        print("idle platform/webrtc pair, the session's channels: offerer %.0f B/s, answerer %.0f B/s on the wire "
              "(payload %.0f / %.0f)" % (p["offerer_wire_Bps"], p["answerer_wire_Bps"], p["offerer_payload_Bps"],
                                         p["answerer_payload_Bps"]))


if __name__ == "__main__":
    main()
