"""The technician's connect, stage by stage, through the programs' real interfaces (XTest on both displays).

Exit status: 0 when every stage passed; 1 when a stage failed in what has landed; 77 (skipped) only when a
stage stops at a join that is known not to exist yet, named in NOT_LANDED by the line its copy logs there.
Every stage prints how it went, so the output shows how far the run gets.
"""
import os
import re
import subprocess
import sys
import time
import uuid

from copies import PROGRAM, Run, poll

SKIP = 77
STAGE_WAIT = 60.0

# Lines a copy logs where a piece of the technician's side is still a stand-in, and what is missing.
NOT_LANDED = [
    ("no session manager runs", "the main window's Connect does not reach the session manager yet"),
]


class NotReached(Exception):
    pass


def screenshot(display, x=0, y=0, width=None, height=None):
    """The display (or a part of it) as (width, height, RGB bytes)."""
    # A window that is being mapped as the picture is read can make the server refuse the read
    # (BadMatch); that passes, so a failed read is tried again a few times before it counts.
    for attempt in range(5):
        # A display in a network namespace is reached from in there (its abstract socket).
        raw = subprocess.run(getattr(display, "prefix", []) + ["xwd", "-root", "-silent", "-display", display.name],
                             capture_output=True,
                             timeout=60, env=dict(os.environ, **display.env()))
        if raw.returncode == 0:
            break
        time.sleep(0.2)
    else:
        raise AssertionError("xwd failed: %s" % raw.stderr)
    raw = raw.stdout
    pnm = subprocess.run(["xwdtopnm", "-quiet"], input=raw, capture_output=True, timeout=60).stdout
    # One blank after the maximum value, then the pixels, whose first bytes may look like blanks too.
    header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(255|65535)\s", pnm)
    if not header:
        raise AssertionError("xwdtopnm gave no P6 picture")
    w, h, pixels = int(header.group(1)), int(header.group(2)), pnm[header.end():]
    if header.group(3) == b"65535":  # two bytes a sample, the high one first
        pixels = pixels[0::2]
    return crop((w, h, pixels), x, y, width, height)


def crop(image, x=0, y=0, width=None, height=None):
    """A part of a screenshot, as screenshot() answers it."""
    w, h, pixels = image
    # Only what lies on the display.
    x, y = max(0, x), max(0, y)
    width = min(width or w - x, w - x)
    height = min(height or h - y, h - y)
    rows = [pixels[((y + r) * w + x) * 3:((y + r) * w + x + width) * 3] for r in range(height)]
    return width, height, b"".join(rows)


def grid(image, columns=32, rows=20):
    """Mean brightness per cell: a picture small enough to compare across scaling and codec loss."""
    width, height, pixels = image
    cells = []
    for r in range(rows):
        for c in range(columns):
            total = count = 0
            for y in range(r * height // rows, (r + 1) * height // rows, 4):
                for x in range(c * width // columns, (c + 1) * width // columns, 4):
                    i = (y * width + x) * 3
                    total += pixels[i] + pixels[i + 1] + pixels[i + 2]
                    count += 3
            cells.append(total / max(count, 1))
    return cells


def correlation(a, b):
    n = len(a)
    ma, mb = sum(a) / n, sum(b) / n
    cov = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    va = sum((x - ma) ** 2 for x in a) ** 0.5
    vb = sum((y - mb) ** 2 for y in b) ** 0.5
    return cov / (va * vb) if va and vb else 0.0


def visible_windows(display):
    found = display.tool("xdotool", "search", "--onlyvisible", "--name", ".")
    return [int(w) for w in found.stdout.split()]


def geometry(display, window):
    out = display.tool("xdotool", "getwindowgeometry", "--shell", str(window)).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


# Asks a window to close as a window manager's close button does (WM_DELETE_WINDOW); the displays run
# no window manager.
CLOSE_WINDOW = r"""
import ctypes, ctypes.util, sys
x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no display")
window = int(sys.argv[1])
event = Event()
event.xclient.type = 33  # ClientMessage
event.xclient.window = window
event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.l[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x11.XFlush(display)
x11.XCloseDisplay(display)
"""


def close_window(display, window):
    done = display.tool(sys.executable, "-c", CLOSE_WINDOW, str(window))
    if done.returncode != 0:
        raise AssertionError("the close request failed: %s" % done.stderr)


def type_into(display, window, text, enter=True):
    display.tool("xdotool", "windowfocus", "--sync", str(window))
    display.tool("xdotool", "type", "--delay", "30", text)
    if enter:
        display.tool("xdotool", "key", "Return")


def copy_text(display, text):
    """Puts text on the display's clipboard as another program would; the owner keeps serving it until
    something else takes the clipboard (the caller ends it when it is still there)."""
    owner = display.run(["xclip", "-quiet", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    owner.stdin.write(text.encode())
    owner.stdin.close()
    return owner


def pasted_text(display):
    """The display's clipboard text as a program pasting it gets it; None when there is none."""
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=dict(os.environ, **display.env()),
                         capture_output=True, timeout=10)
    return out.stdout.decode(errors="replace") if out.returncode == 0 else None


class Stages:
    def __init__(self, run):
        self.run = run
        self.number = 0

    def not_landed(self):
        for copy in self.run.copies():
            for line, why in NOT_LANDED:
                if copy.logged(line):
                    return "%s (the %s copy logged %r)" % (why, copy.name, line)
        return None

    def stage(self, what, check, timeout=STAGE_WAIT):
        self.number += 1
        started = time.monotonic()

        def checked():
            # A stand-in that answered instead of the missing piece ends the wait at once.
            result = check()
            if not result and self.not_landed():
                raise NotReached("stage %d (%s) not reachable: %s" % (self.number, what, self.not_landed()))
            return result
        try:
            result = poll(what, checked, timeout=timeout)
        except AssertionError:
            raise AssertionError("stage %d (%s) failed after %.0f s" % (self.number, what, timeout))
        print("stage %d: %s – ok (%.1f s)" % (self.number, what, time.monotonic() - started), flush=True)
        return result


def connect_from_main_window(run, stages):
    """The technician types the host's ID into the main window and presses Return, as a person would,
    until the request reached the host; answers the host's access, the windows shown before and the main
    window."""
    host = run.host.access or run.host.wait_for_access()
    run.tech.access or run.tech.wait_for_access()
    stages.stage("the host registered with the server", lambda: run.server.registered(host["id"]))
    main_window = stages.stage("the technician's main window is shown",
                               lambda: run.tech_display.shows_window() and visible_windows(run.tech_display))[0]
    before = set(visible_windows(run.tech_display))

    # The host's ID typed into the main window's field: one click into it (the row above the footer,
    # at the left; the copy was started with its connect section open), then the digits and Return.
    x, y, w, h = geometry(run.tech_display, main_window)
    run.tech_display.tool("xdotool", "mousemove", "--sync", str(x + w // 3), str(y + h - 66), "click", "1")
    type_into(run.tech_display, main_window, host["id"])
    stages.stage("the technician's request reached the host through the server",
                 lambda: any(s["host_id"] == host["id"] for s in run.server.state()["sessions"]))
    return host, before, main_window


def open_session(run, stages):
    """The technician connects to the host with its ID and access password, as a person would, until the
    session window shows the host's screen; answers that window."""
    host, before, _ = connect_from_main_window(run, stages)

    # The password, into whatever window asks for it.
    def asked():
        return [w for w in visible_windows(run.tech_display) if w not in before]
    # The largest new window: the session window's card (small tool windows of the session may show too).
    prompt = max(stages.stage("the technician's copy asks for the password", asked),
                 key=lambda w: geometry(run.tech_display, w)[2] * geometry(run.tech_display, w)[3])
    # The card offers the password field once the host rings.
    poll("the host to ring", lambda: run.tech.logged("Kestrelon viewer: ringing"), timeout=STAGE_WAIT)
    # The session window's waiting card holds the password field just below and left of the middle
    # of the picture area (the toolbar, about 40 pixels, above it); a person clicks into it first.
    x, y, w, h = geometry(run.tech_display, prompt)
    run.tech_display.tool("xdotool", "mousemove", "--sync", str(x + w // 2 - 44), str(y + (h + 40) // 2 + 37),
                          "click", "1")
    type_into(run.tech_display, prompt, host["password"])
    stages.stage("the host accepted the session", lambda: run.host.logged("accepted ("))
    return picture_shown(run, stages, before)


def picture_shown(run, stages, before):
    """The technician's new session window (the largest window not in before) shows the host's screen;
    answers that window."""
    def session_window():
        shown = [w for w in visible_windows(run.tech_display) if w not in before]
        return max(shown, key=lambda w: geometry(run.tech_display, w)[2] * geometry(run.tech_display, w)[3],
                   default=None)
    window = stages.stage("the session window opened", session_window)

    # The viewer shows the host's screen: the window's picture matches the host display's at some
    # vertical offset (the toolbar above it), within the codec's loss.
    host_screen = screenshot(run.host_display)
    host_grid = grid(host_screen)
    host_w, host_h = host_screen[:2]

    def shows_host():
        # The window in front now: a session that starts again (a password typed while the host asked)
        # opens as a tab of the ended one's window, which then shows a tab bar above the toolbar.
        shown = session_window() or window
        x, y, w, h = geometry(run.tech_display, shown)
        # One picture of the display for every offset: a loaded machine takes seconds for each one.
        whole = screenshot(run.tech_display)
        best = 0.0
        for top in range(0, min(120, h // 2), 8):
            # The picture keeps the host's aspect, centred across the window.
            height = h - top
            width = min(w, int(height * host_w / host_h))
            left = x + (w - width) // 2
            best = max(best, correlation(host_grid, grid(crop(whole, left, y + top, width, height))))
        return shown if best > 0.9 else None
    return stages.stage("the viewer shows the host's screen", shows_host)


# Typed into the host's xterm: lines of zeros whose lengths follow no short period (squares modulo a
# prime), so that the output fills the xterm and every scroll position of it looks different.
LINES_OF_ZEROS = 'for i in $(seq 120); do printf "%0$((i*i%61+1))d\\n" 0; done'


def host_xterm(display):
    """The xterm on the host's display (the one the harness or the run script started)."""
    found = display.tool("xdotool", "search", "--classname", "xterm").stdout.split()
    if not found:
        raise AssertionError("no xterm on the host's display")
    return int(found[0])


def picture_point(view, host_point):
    """Where a point of the host's display lies on the technician's display."""
    view.look()
    left, top, scale = view.place
    return int(left + host_point[0] * scale), int(top + host_point[1] * scale)


def draw_pattern(display, folder, inverted=False):
    """A board of lit and dark squares on the display's root window (a change on the host alone)."""
    from reconnect_stage import write_pattern
    pattern = os.path.join(folder, "pattern-%s.xbm" % uuid.uuid4().hex[:8])
    write_pattern(pattern)
    colours = ["-fg", "black", "-bg", "white"] if inverted else ["-fg", "white", "-bg", "black"]
    drawn = display.tool("xsetroot", "-bitmap", pattern, *colours)
    if drawn.returncode != 0:
        raise AssertionError("xsetroot failed: %s" % drawn.stderr)


def following_steps(host_display, tech_display, window, stages, folder, own_carries=None):
    """The steps a person takes in a session, each followed by a look at both displays: the view must show
    what the host's display shows after it. own_carries: a stage's check that the own transport carries
    the session; then a change made on the host alone must still reach the view. Answers the View."""
    from view_check import View, wait_still
    view = View(host_display, tech_display, window)
    view.stage(stages, "the view shows the host's screen", view.shows_host)
    if own_carries:
        stages.stage("the own transport carries the session on both sides", own_carries)
        view.step_follows(stages, "a change on the host alone reaches the view over the own transport",
                          lambda: draw_pattern(host_display, folder))

    # A click on the xterm's place in the picture, as a person would. The host's display has no window
    # manager to give the clicked window the keyboard, so the test does that part (the host's own windows
    # took it at start).
    xterm = host_xterm(host_display)
    hx, hy, hw, hh = geometry(host_display, xterm)
    aimed = (hx + hw // 2, hy + hh // 2)
    tech_display.tool("xdotool", "mousemove", "--sync", *map(str, picture_point(view, aimed)), "click", "1")

    def landed():
        out = host_display.tool("xdotool", "getmouselocation", "--shell").stdout
        at = dict(line.split("=", 1) for line in out.split() if "=" in line)
        # Within the picture's scale: one technician pixel is a little more than one host pixel.
        return abs(int(at["X"]) - aimed[0]) <= 3 and abs(int(at["Y"]) - aimed[1]) <= 3
    stages.stage("the click landed where it was aimed in the scaled picture", landed)
    host_display.tool("xdotool", "windowfocus", "--sync", str(xterm))
    region = (hx, hy, hw, hh)

    # Typed text reaches the host's xterm (its shell writes a file that only that typing makes), and the
    # view shows the typed line as the host's display does.
    marker = os.path.join(folder, "typed-" + uuid.uuid4().hex[:8])
    wait_still(host_display, region)
    before = screenshot(host_display)
    type_into(tech_display, window, "echo typed > " + marker)
    stages.stage("typed text arrived in the host's xterm", lambda: os.path.exists(marker))
    view.stage(stages, "the view shows the typed text", lambda: view.follows(before, region))

    # Output that fills the xterm, then a drag across it (press, move, release: the xterm shows the
    # selection) and the wheel (the xterm scrolls back): each shows in the view.
    wait_still(host_display, region)
    view.step_follows(stages, "the view shows the typed command's output",
                      lambda: type_into(tech_display, window, LINES_OF_ZEROS), region)
    wait_still(host_display, region)
    start = picture_point(view, (hx + 12, hy + hh // 5))
    stop = picture_point(view, (hx + hw - 24, hy + hh * 3 // 5))
    view.step_follows(stages, "the view shows the selection dragged with the mouse",
                      lambda: tech_display.tool("xdotool", "mousemove", "--sync", *map(str, start), "mousedown", "1",
                                                "sleep", "0.3", "mousemove", "--sync", str((start[0] + stop[0]) // 2),
                                                str((start[1] + stop[1]) // 2), "sleep", "0.3", "mousemove", "--sync",
                                                *map(str, stop), "sleep", "0.3", "mouseup", "1"), region)
    wait_still(host_display, region)
    view.step_follows(stages, "the view shows the xterm scrolled back with the wheel",
                      lambda: tech_display.tool("xdotool", "mousemove", "--sync", *map(str, picture_point(view, aimed)),
                                                "click", "--repeat", "3", "--delay", "150", "4"), region)
    return view


def run_stages(run, body):
    """body(run, stages), then the run's end: 0 when every stage passed and both copies quit cleanly,
    SKIP when a stage stopped at a join that has not landed, 1 otherwise (with the end of each copy's log)."""
    status = 1
    try:
        body(run, Stages(run))
        print("every stage passed")
        status = 0
    except NotReached as reason:
        print(reason)
        status = SKIP
    except AssertionError as failure:
        print("FAILED: %s" % failure)
        for copy in run.copies():
            print("--- %s's log:\n%s" % (copy.name, copy.logged()[-4000:]))
        status = 1
    finally:
        statuses = run.stop()
        if any(statuses.values()) or run.left:
            print("FAILED: the copies did not quit cleanly: %r, left behind: %r" % (statuses, run.left))
            status = 1
    return status


def main():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print("KN_PROGRAM names no built program")
        return SKIP
    # The technician has opened the main window's connect section before, as a person would once. The
    # host's upload counts as slow, so the automatic picture starts with the screen codec and the host
    # holds its video back until the codec runs: the picture the viewer shows can only come through it.
    run = Run(technician_settings={"showConnectSection": True}, host_settings={"uplinkSlow": True})
    return run_stages(run, whole_session)


def whole_session(run, stages):
    """The session from the main window to the window's close: picture, click, typing, clipboard."""
    owners = []  # the clipboard owners the stages started
    try:
        window = open_session(run, stages)
        codec_on = (run.tech.logged("Kestrelon viewer: Automatic starts with Zovuz Irev (the remote computer's upload is slow)")
                    and run.host.logged("Kestrelon host: no video until the viewer's Zovuz Irev"))
        video_instead = [line for copy, line in ((run.host, "no Zovuz Irev from the viewer within 4 s"),
                                                 (run.tech, "Zovuz Irev's picture didn't come")) if copy.logged(line)]
        if not codec_on or video_instead:
            raise AssertionError("the picture did not come through the screen codec (%s)"
                                 % (", ".join(video_instead) or "the codec was never asked for"))
        print("the picture came through the screen codec", flush=True)
        # No TURN server answers here, so the technician's reach probe finds no UDP way out and the peers
        # choose their own transport; the rest of the session (click, typing, clipboard) crosses it.
        stages.stage("the own transport carries the session on both sides",
                     lambda: run.tech.logged("Kestrelon viewer: the KestrelonRTC connection carries the session now")
                     and run.host.logged("the KestrelonRTC connection carries the session now"))

        # Typed text reaches the host's xterm: its shell writes a file that only that typing makes. First
        # a click on the xterm's place in the picture (the picture fills the view below the toolbar,
        # centred), as a person would. The host's display has no window manager to give the clicked
        # window the keyboard, so the test does that part (the host's own windows took it at start).
        xterm = int(run.host_display.tool("xdotool", "search", "--name", "host-xterm").stdout.split()[0])
        hx, hy, hw, hh = geometry(run.host_display, xterm)
        host_w, host_h = screenshot(run.host_display)[:2]
        x, y, w, h = geometry(run.tech_display, window)
        top = 40
        scale = min(w / host_w, (h - top) / host_h)
        left = x + (w - host_w * scale) / 2
        run.tech_display.tool("xdotool", "mousemove", "--sync", str(int(left + (hx + hw / 2) * scale)),
                              str(int(y + top + (hy + hh / 2) * scale)), "click", "1")
        aimed = (hx + hw // 2, hy + hh // 2)

        def landed():
            out = run.host_display.tool("xdotool", "getmouselocation", "--shell").stdout
            at = dict(line.split("=", 1) for line in out.split() if "=" in line)
            # Within the picture's scale: one technician pixel is a little more than one host pixel.
            return abs(int(at["X"]) - aimed[0]) <= 3 and abs(int(at["Y"]) - aimed[1]) <= 3
        stages.stage("the click landed where it was aimed in the scaled picture", landed)
        run.host_display.tool("xdotool", "windowfocus", "--sync", str(xterm))
        marker = os.path.join(run.folder, "typed-" + uuid.uuid4().hex[:8])
        type_into(run.tech_display, window, "echo typed > " + marker)
        stages.stage("typed text arrived in the host's xterm", lambda: os.path.exists(marker))
        refused = [c.name for c in run.copies() if c.logged("refused a message")]
        if refused:
            raise AssertionError("a copy refused a message of the other: %s" % ", ".join(refused))

        # The clipboard both ways: copied on the technician's display while the session window is the
        # active one, it can be pasted on the host's; copied on the host's, on the technician's.
        token = uuid.uuid4().hex[:8]
        owners.append(copy_text(run.tech_display, "to the host ü " + token))
        stages.stage("text copied on the technician's side reached the host's clipboard",
                     lambda: pasted_text(run.host_display) == "to the host ü " + token, timeout=15)
        owners.append(copy_text(run.host_display, "to the technician ß " + token))
        stages.stage("text copied on the host reached the technician's clipboard",
                     lambda: pasted_text(run.tech_display) == "to the technician ß " + token, timeout=15)

        # Closing the session window ends the session (Ctrl+W would go to the remote computer, as every
        # shortcut does by default); both copies keep running.
        close_window(run.tech_display, window)
        stages.stage("the session ended on both sides",
                     lambda: window not in visible_windows(run.tech_display) and not run.server.state()["sessions"])
        if run.host.process.poll() is not None or run.tech.process.poll() is not None:
            raise AssertionError("a copy ended with the session")
    finally:
        for owner in owners:
            if owner.poll() is None:
                owner.terminate()
            owner.wait(timeout=10)


if __name__ == "__main__":
    sys.exit(main())
