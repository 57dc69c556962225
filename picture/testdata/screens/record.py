#!/usr/bin/env python3
"""Records the screen content the codec benchmarks run on.

Starts a private Xvfb (1920x1080x24, a free display chosen by the server), runs scripted X clients on it,
grabs the root window after every step and writes each frame as zstd-compressed raw BGRA
(<sequence>-NNN.bgra.zst) with one manifest.json for all sequences.

Sequences:
  typing     a terminal in which a few commands are typed through fake key presses
  scrolling  a browser window on a generated local page, scrolled a page at a time
  desktop    a fixed desktop: terminals, a logo, eyes and a calculator opened and moved one by one
  video      a 640x360 region showing successive frames of an ffmpeg test clip over a fixed desktop

Usage: record.py [output folder]  (default: the folder of this script)
"""

import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

WIDTH, HEIGHT = 1920, 1080
STRIDE = WIDTH * 4
FONT = "DejaVu Sans Mono"

OUT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
WORK = tempfile.mkdtemp(prefix="kn-screens-")
ENV = dict(os.environ)
CHILDREN = []


def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-noreset", "-nolisten",
         "tcp", "-dpi", "96", "+extension", "XTEST", "-auth", "/dev/null"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    ENV.clear()
    ENV.update({
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "DISPLAY": ":" + number.decode().strip(),
        "HOME": WORK,
        "LANG": "C.UTF-8",
        "LC_ALL": "C.UTF-8",
        "TZ": "UTC",
        "XDG_CONFIG_HOME": os.path.join(WORK, "config"),
        "XDG_CACHE_HOME": os.path.join(WORK, "cache"),
        "SDL_VIDEODRIVER": "x11",
        "SDL_AUDIODRIVER": "dummy",
    })
    return server


def spawn(*args):
    child = subprocess.Popen(list(args), env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd=WORK, start_new_session=True)
    CHILDREN.append(child)
    return child


def stop(child):
    if child.poll() is None:
        os.killpg(child.pid, signal.SIGTERM)
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    CHILDREN.remove(child)


def run(*args):
    subprocess.run(list(args), env=ENV, check=True, stdout=subprocess.DEVNULL, cwd=WORK)


def xdotool(*args):
    run("xdotool", *args)


def wait_window(name_or_class, by="--class", timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", by, name_or_class], env=ENV,
                               capture_output=True, text=True)
        if found.returncode == 0 and found.stdout.strip():
            return found.stdout.split()[0]
        time.sleep(0.2)
    raise SystemExit(f"no window {name_or_class} appeared")


def grab_once():
    """The root window as BGRA bytes, alpha set to 0xFF (the server leaves the pad byte undefined)."""
    data = subprocess.run(["xwd", "-root", "-silent"], env=ENV, check=True, capture_output=True).stdout
    header_size, version, pixmap_format, depth, width, height, _, byte_order, _, _, _, bits_per_pixel, \
        bytes_per_line, _, red_mask, green_mask, blue_mask, _, _, ncolors = struct.unpack(">20I", data[:80])
    if (version, pixmap_format, depth, width, height) != (7, 2, 24, WIDTH, HEIGHT) or bits_per_pixel not in (24, 32):
        raise SystemExit(f"unexpected xwd image: {width}x{height}, depth {depth}, {bits_per_pixel} bits a pixel")
    if (red_mask, green_mask, blue_mask) != (0xFF0000, 0xFF00, 0xFF):
        raise SystemExit("unexpected visual masks")
    start = header_size + ncolors * 12
    rows = data[start:start + bytes_per_line * HEIGHT]
    step = bits_per_pixel // 8
    pixels = bytearray(STRIDE * HEIGHT)
    for r in range(HEIGHT):  # some servers hand out packed 24-bit rows once a client has asked for them
        row = rows[r * bytes_per_line:r * bytes_per_line + WIDTH * step]
        if byte_order != 0:  # MSBFirst: the bytes of a pixel arrive the other way round
            row = b"".join(row[i:i + step][::-1] for i in range(0, len(row), step))
        out = pixels[r * STRIDE:(r + 1) * STRIDE]
        for c in range(3):
            out[c::4] = row[c::step]
        pixels[r * STRIDE:(r + 1) * STRIDE] = out
    pixels[3::4] = b"\xff" * (WIDTH * HEIGHT)
    return bytes(pixels)


def grab_settled(timeout=20.0):
    """Grabs until three grabs a short while apart agree, so that a frame never shows a client half-way
    through drawing."""
    end = time.time() + timeout
    time.sleep(0.3)
    last, same = grab_once(), 0
    while time.time() < end:
        time.sleep(0.25)
        now = grab_once()
        if now == last:
            same += 1
            if same == 2:
                return now
        else:
            same = 0
        last = now
    print("  warning: the screen did not settle; keeping the last grab", file=sys.stderr)
    return last


class Sequence:
    def __init__(self, name, description):
        self.name, self.description, self.frames = name, description, []

    def grab(self, step):
        pixels = grab_settled()
        file = f"{self.name}-{len(self.frames):03d}.bgra.zst"
        raw = os.path.join(WORK, "frame.bgra")
        with open(raw, "wb") as f:
            f.write(pixels)
        subprocess.run(["zstd", "-19", "-T1", "-q", "-f", "--no-progress", raw, "-o", os.path.join(OUT, file)],
                       check=True)
        self.frames.append({"file": file, "step": step, "sha256": hashlib.sha256(pixels).hexdigest()})
        print(f"  {file}: {step}")

    def manifest(self):
        return {"name": self.name, "description": self.description, "width": WIDTH, "height": HEIGHT,
                "stride": STRIDE, "pixel_format": "BGRA8888", "compression": "zstd",
                "frames": self.frames}


def background(color="#3a6ea5"):
    run("xsetroot", "-solid", color)


def xterm(geometry, title, command=None, font_size=11, colors=("#1e1e1e", "#d0d0d0")):
    args = ["xterm", "-geometry", geometry, "-title", title, "-name", title, "-fa", FONT, "-fs", str(font_size),
            "-bg", colors[0], "-fg", colors[1], "+sb", "-bw", "0", "-u8",
            "-xrm", "XTerm*cursorBlink: false", "-xrm", "XTerm*visualBell: false",
            "-xrm", "XTerm*allowTitleOps: false", "-xrm", "XTerm*internalBorder: 4",
            "-e", "env", "-i", f"HOME={WORK}", "TERM=xterm", "LANG=C.UTF-8",
            "PS1=" + ("" if command else "user@host:~$ "), "bash", "--norc", "--noprofile"]
    if command:  # a terminal that shows a fixed output and then sits still, with no prompt
        args += ["-c", command + "; exec sleep 100000"]
    return spawn(*args)


def typing():
    seq = Sequence("typing", "a terminal in which commands are typed through fake key presses")
    background()
    term = xterm("160x48+40+30", "typing")
    wait_window("typing", by="--name")
    xdotool("mousemove", "600", "400")  # focus follows the pointer: no window manager
    seq.grab("an empty terminal with a prompt")
    steps = [
        ("cd /project/src && printf 'building the tile coder\\n'", "a command typed"),
        ("\n", "the command run"),
        ("for i in 1 2 3 4 5 6 7 8; do printf 'step %2d: %s\\n' $i 'hashing, packing and sending tiles'; done\n",
         "a loop typed and run"),
        ("cat <<'EOF'\nThe quick brown fox jumps over the lazy dog.\n0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\n"
         "EOF\n", "a here-document typed and printed"),
        ("seq -w 1 40 | paste -sd ' '\n", "a long line of numbers"),
        ("echo 'one more line typed slowly'", "a line typed without running it"),
        ("\n", "that line run"),
        ("seq 100 160\n", "the terminal scrolled by a long output"),
    ]
    for text, step in steps:
        if text == "\n":
            xdotool("key", "Return")
        else:
            xdotool("type", "--delay", "5", text)
        seq.grab(step)
    stop(term)
    return seq


LOREM = ("Screens change in small places: a caret moves, a line of text appears, a list scrolls by a few "
         "rows. The codec sends what changed and leaves the rest to the viewer's cache, so that a busy "
         "desktop costs little more than an idle one.")


def page():
    parts = ["<!doctype html><html><head><meta charset='utf-8'><title>Notes</title><style>",
             "body{margin:0;font-family:'DejaVu Sans',sans-serif;font-size:15px;background:#fafafa;color:#222}",
             "header{background:#2d4f7c;color:#fff;padding:18px 40px;font-size:26px}",
             "main{display:grid;grid-template-columns:260px 1fr;gap:24px;padding:24px 40px}",
             "nav a{display:block;padding:6px 8px;color:#2d4f7c;text-decoration:none;border-bottom:1px solid #ddd}",
             "section{background:#fff;border:1px solid #ddd;border-radius:6px;padding:16px 24px;margin-bottom:20px}",
             "h2{margin:4px 0 10px;font-size:20px}table{border-collapse:collapse;width:100%}",
             "td,th{border:1px solid #ccc;padding:4px 8px;text-align:right}th{background:#eef}",
             ".bar{height:14px;background:linear-gradient(90deg,#4caf50,#ffc107,#f44336)}",
             "pre{background:#272822;color:#f8f8f2;padding:10px;font-family:'DejaVu Sans Mono',monospace}",
             "*{animation:none!important;transition:none!important;caret-color:transparent}",
             "</style></head><body><header>Project notes</header><main><nav>"]
    parts += [f"<a href='#s{i}'>Section {i}: tiles and caches</a>" for i in range(1, 31)]
    parts.append("</nav><div>")
    for i in range(1, 31):
        parts.append(f"<section id='s{i}'><h2>Section {i}</h2><p>{LOREM}</p><p>{LOREM[::-1] if i % 3 == 0 else LOREM}</p>")
        if i % 2 == 0:
            parts.append("<table><tr><th>tile</th><th>bytes</th><th>colours</th><th>kind</th></tr>")
            parts += [f"<tr><td>{i * 100 + r}</td><td>{(i * 7919 + r * 104729) % 16384}</td>"
                      f"<td>{(i * r * 31) % 256}</td><td>{['palette', 'qoi', 'webp', 'cache'][r % 4]}</td></tr>"
                      for r in range(8)]
            parts.append("</table>")
        elif i % 3 == 0:
            parts.append("<pre>" + "\n".join(f"for (tile = {r}; tile &lt; tiles; ++tile) hash(tile);"
                                             for r in range(6)) + "</pre>")
        else:
            parts.append(f"<div class='bar' style='width:{30 + i * 2}%'></div>"
                         f"<svg width='600' height='80'><polyline fill='none' stroke='#2d4f7c' stroke-width='2' "
                         f"points='" + " ".join(f"{x * 20},{40 + ((x * i * 13) % 37) - 18}" for x in range(31))
                         + "'/></svg>")
        parts.append("</section>")
    parts.append("</div></main></body></html>")
    path = os.path.join(WORK, "page.html")
    with open(path, "w") as f:
        f.write("\n".join(parts))
    return path


def scrolling():
    seq = Sequence("scrolling", "a browser window on a generated local page, scrolled a page at a time")
    background()
    path = page()
    browser = spawn("chromium", "--no-sandbox", "--test-type", "--disable-gpu", "--no-first-run",
                    "--no-default-browser-check", "--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--disable-extensions", "--disable-smooth-scrolling",
                    "--disable-features=Translate,MediaRouter,OverlayScrollbar", "--password-store=basic",
                    "--force-device-scale-factor=1", "--window-position=0,0", "--window-size=1920,1080",
                    f"--user-data-dir={os.path.join(WORK, 'browser')}", f"--app=file://{path}")
    wait_window("chromium")
    xdotool("mousemove", "1900", "1060")
    time.sleep(3)
    seq.grab("the top of the page")
    for n in range(7):
        xdotool("key", "Page_Down" if n != 3 else "End")
        seq.grab("one page further down" if n != 3 else "the end of the page")
        if n == 3:
            xdotool("key", "Home")
            seq.grab("back to the top")
    stop(browser)
    return seq


def desktop():
    seq = Sequence("desktop", "a fixed desktop: terminals, a logo, eyes and a calculator opened and moved")
    background("#406080")
    xdotool("mousemove", "1700", "80")
    seq.grab("the empty desktop")
    clients = [
        (lambda: xterm("100x30+20+20", "left", "seq -f 'line %03g of a log that was printed earlier' 1 28"), "left",
         "a terminal with a log"),
        (lambda: xterm("90x20+900+40", "right", "printf '%s\\n' 'Makefile' 'README' 'picture/' 'platform/' 'bench/'; "
                       "seq 0 255 | od -A x -t x1z -N 256", colors=("#ffffff", "#000000")),
         "right", "a second terminal in light colours"),
        (lambda: spawn("xlogo", "-geometry", "300x300+1500+700", "-render", "-fg", "#c03030", "-bg", "#ffffff"), "xlogo",
         "a logo"),
        (lambda: spawn("xeyes", "-geometry", "200x150+1250+800"), "xeyes", "eyes looking at the pointer"),
        (lambda: spawn("xcalc", "-geometry", "+700+600"), "xcalc", "a calculator"),
    ]
    windows = {}
    for start, name, step in clients:
        start()
        windows[name] = wait_window(name, by="--name" if name in ("left", "right") else "--class")
        seq.grab(step)
    xdotool("windowmove", windows["xcalc"], "300", "640")
    seq.grab("the calculator moved")
    xdotool("windowraise", windows["left"])
    seq.grab("the first terminal raised")
    xdotool("mousemove", "1350", "700")
    seq.grab("the pointer moved, the eyes follow")
    for child in list(CHILDREN):
        stop(child)
    return seq


def video():
    seq = Sequence("video", "a 640x360 region showing successive frames of an ffmpeg test clip over a fixed desktop")
    background("#406080")
    frames = os.path.join(WORK, "clip")
    os.makedirs(frames)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                    "-frames:v", "40", "-pix_fmt", "rgb24", os.path.join(frames, "%03d.png")], check=True)
    term = xterm("120x40+20+20", "side", "seq -f 'playing a clip beside this terminal, line %g' 1 38")
    wait_window("side", by="--name")
    xdotool("mousemove", "1900", "1060")
    player = None
    for i, frame in enumerate(range(1, 40, 5)):
        # One still frame per player, shown at a fixed place with no border; the earlier player closes
        # only once the next one is on screen, so that the region never shows the desktop behind it.
        title = f"clip{i}"
        nxt = spawn("ffplay", "-v", "error", "-noborder", "-left", "1100", "-top", "300", "-an", "-window_title",
                    title, os.path.join(frames, f"{frame:03d}.png"))
        wait_window(title, by="--name")
        if player:
            stop(player)
        player = nxt
        seq.grab(f"clip frame {frame}")
    stop(player)
    stop(term)
    return seq


def main():
    for tool in ("Xvfb", "xwd", "xdotool", "xterm", "xsetroot", "chromium", "ffmpeg", "ffplay", "zstd"):
        if not shutil.which(tool):
            raise SystemExit(f"{tool} is missing: run scripts/install-deps.sh")
    os.makedirs(OUT, exist_ok=True)
    for old in os.listdir(OUT):
        if old.endswith(".bgra.zst"):
            os.remove(os.path.join(OUT, old))
    server = start_xvfb()
    try:
        time.sleep(0.5)
        sequences = []
        for record in (typing, scrolling, desktop, video):
            print(record.__name__)
            sequences.append(record().manifest())
        with open(os.path.join(OUT, "manifest.json"), "w") as f:
            json.dump({"sequences": sequences}, f, indent=1)
            f.write("\n")
    finally:
        for child in list(CHILDREN):
            stop(child)
        server.terminate()
        server.wait()
        shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
