"""The technician's view compared with the host's display, step by step.

A `View` finds once where the session window shows the host's picture (the picture fills the view below
the toolbar, centred, keeping the host's aspect; the toolbar's height is found by matching), then compares
any part of the host's display with the same part of the view on grids of cells, each the mean brightness
of its pixels: a coarse one for whether the view shows that part at all (the picture's scaling and the
codec's loss leave it alike), a fine one for what a step changed (a line of text in an xterm).

A step passes when the host's display changed (so that the step really did something there) and the
view shows the display as it is now: where it changed, the view is clearly nearer to it now than before. Screenshots of both displays
are taken at every look; the last ones are kept as PNG files when a step fails (KN_E2E_SHOTS names the
folder, else one in /tmp) and after every step when KN_E2E_SHOTS is set.
"""
import os
import re
import subprocess
import tempfile
import time

from session_stage import correlation, geometry, screenshot

# How close the view must match the host's display (the correlation of their cells): all of it, and a
# part that a step changed (a part full of small text matches less closely).
MATCH = 0.9
PART_MATCH = 0.8
# A cell whose mean brightness (0 to 255) moved by more than this changed; a step must change a few.
CELL_CHANGE = 24
MIN_CHANGED = 3
# Where it changed, the view must lie this much nearer to the host's display now than to it before (a view
# that follows: 0.3 to 0.55 with small text, where the picture's place is known to a pixel or two; a view
# that stopped: 5 and more).
NEARER = 0.7


def crop(image, x, y, width, height):
    """A part of a (width, height, RGB bytes) picture; the part is clipped to the picture."""
    w, h, pixels = image
    x, y = max(0, int(round(x))), max(0, int(round(y)))
    width, height = min(int(round(width)), w - x), min(int(round(height)), h - y)
    rows = [pixels[((y + r) * w + x) * 3:((y + r) * w + x + width) * 3] for r in range(height)]
    return width, height, b"".join(rows)


def cells(image, columns, rows):
    """Mean brightness per cell, sampled every other pixel."""
    width, height, pixels = image
    out = []
    for r in range(rows):
        y0, y1 = r * height // rows, max(r * height // rows + 1, (r + 1) * height // rows)
        for c in range(columns):
            x0, x1 = c * width // columns, max(c * width // columns + 1, (c + 1) * width // columns)
            total = count = 0
            for y in range(y0, y1, 2):
                row = y * width
                for x in range(x0, x1, 2):
                    i = (row + x) * 3
                    total += pixels[i] + pixels[i + 1] + pixels[i + 2]
                    count += 3
            out.append(total / max(count, 1))
    return out


def save_png(image, path):
    width, height, pixels = image
    pnm = b"P6\n%d %d\n255\n" % (width, height) + pixels
    with open(path, "wb") as f:
        f.write(subprocess.run(["pnmtopng"], input=pnm, capture_output=True, timeout=60).stdout)


class View:
    def __init__(self, host_display, tech_display, window):
        self.host_display, self.tech_display, self.window = host_display, tech_display, window
        self.placed_for = None  # the window geometry the place was found for
        self.place = None  # (left, top, scale) of the host's picture on the technician's display
        self.last = None  # the last look: host picture, view picture, and what was measured
        self.shots = os.environ.get("KN_E2E_SHOTS") or None
        self.steps = 0

    def _locate(self, host, tech):
        x, y, w, h = geometry(self.tech_display, self.window)
        host_w, host_h = host[:2]
        wanted = cells(host, 32, 20)

        def placed(bar):
            scale = min(w / host_w, (h - bar) / host_h)
            left = x + (w - host_w * scale) / 2
            top = y + bar + ((h - bar) - host_h * scale) / 2
            return left, top, scale

        def score(bar):
            left, top, scale = placed(bar)
            return correlation(wanted, cells(crop(tech, left, top, host_w * scale, host_h * scale), 32, 20))
        best = max(range(0, 121, 4), key=score)
        best = max(range(max(0, best - 3), best + 4), key=score)
        self.place = placed(best)
        self.placed_for = (x, y, w, h)
        return score(best)

    def _ensure_place(self, host, tech):
        if self.place is None or geometry(self.tech_display, self.window) != self.placed_for:
            self._locate(host, tech)

    def region_crops(self, host, tech, region):
        """A part of the host's display (x, y, width, height in its pixels; None: all of it) in the host's
        picture and in the view."""
        self._ensure_place(host, tech)
        rx, ry, rw, rh = region or (0, 0, host[0], host[1])
        left, top, scale = self.place
        return crop(host, rx, ry, rw, rh), crop(tech, left + rx * scale, top + ry * scale, rw * scale, rh * scale)

    @staticmethod
    def fine(image, host_size):
        """Cells of about 12 host pixels (host_size: the part's size on the host): a changed line of text
        moves some of them, and a pixel or two between where the picture lies and where it was found
        does not."""
        return cells(image, max(8, min(96, host_size[0] // 12)), max(6, min(72, host_size[1] // 12)))

    def look(self, region=None):
        """Both displays now; the match of the part (on cells of a 24 x 16 grid, which the picture's
        scaling and the codec leave alike) and the part's fine cells on both sides."""
        host, tech = screenshot(self.host_display), screenshot(self.tech_display)
        wanted, shown = self.region_crops(host, tech, region)
        match = correlation(cells(wanted, 24, 16), cells(shown, 24, 16))
        self.last = {"host": host, "view": tech, "match": match}
        return host, tech, self.fine(wanted, wanted[:2]), self.fine(shown, wanted[:2])

    def shows_host(self, region=None):
        """Whether the view shows the host's display (or the part) as it is now."""
        self.look(region)
        return self.last["match"] > MATCH

    def follows(self, before, region=None):
        """Whether the host's display changed from `before` (a screenshot) and the view shows it as it is
        now: on the cells that changed, the view lies nearer to the display now than to it before."""
        host, tech, wanted, shown = self.look(region)
        earlier = self.region_crops(before, tech, region)[0]
        earlier = self.fine(earlier, earlier[:2])
        moved = [i for i in range(len(wanted)) if abs(wanted[i] - earlier[i]) > CELL_CHANGE]
        self.last.update(changed=len(moved))
        if len(moved) < MIN_CHANGED:
            return False
        near_now = sum(abs(shown[i] - wanted[i]) for i in moved) / len(moved)
        near_before = sum(abs(shown[i] - earlier[i]) for i in moved) / len(moved)
        self.last.update(now=near_now, before=near_before)
        return self.last["match"] > (PART_MATCH if region else MATCH) and near_now < NEARER * near_before

    def _keep(self, what, failed):
        folder = self.shots
        if not folder and not failed:
            return None
        if not folder:
            folder = self.shots = tempfile.mkdtemp(prefix="kn-e2e-shots-")
        os.makedirs(folder, exist_ok=True)
        self.steps += 1
        name = "%02d-%s" % (self.steps, re.sub(r"[^a-z0-9]+", "-", what.lower()).strip("-")[:60])
        for side in ("host", "view"):
            if self.last and self.last.get(side):
                save_png(self.last[side], os.path.join(folder, "%s-%s.png" % (name, "host" if side == "host" else "technician")))
        return folder

    def _measured(self):
        if not self.last:
            return "nothing measured"
        said = {"match": "match %.2f", "changed": "%d cells changed on the host",
                "now": "the view %.0f from the host now", "before": "%.0f from it before"}
        return ", ".join(said[k] % self.last[k] for k in said if k in self.last)

    def stage(self, stages, what, check, timeout=None):
        """stages.stage(what, check) that keeps both displays' screenshots and says what it measured."""
        try:
            result = stages.stage(what, check, **({"timeout": timeout} if timeout else {}))
        except AssertionError as failure:
            folder = self._keep(what, True)
            raise AssertionError("%s (%s; screenshots of both displays in %s)" % (failure, self._measured(), folder))
        self._keep(what, False)
        print("  the view: %s" % self._measured(), flush=True)
        return result

    def step_follows(self, stages, what, step, region=None, timeout=None):
        """Does the step (a callable) on one side, then waits until the view shows the host's change."""
        before = screenshot(self.host_display)
        step()
        return self.stage(stages, what, lambda: self.follows(before, region), timeout)


def wait_still(display, region=None, seconds=1.0, timeout=15.0):
    """Waits until the display (or the part) shows the same picture for the given time (output done),
    at most the timeout: a part that keeps changing (a clock) only makes the wait longer."""
    state = {"picture": None, "since": time.monotonic()}
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        image = screenshot(display)
        picture = crop(image, *region)[2] if region else image[2]
        if picture != state["picture"]:
            state["picture"], state["since"] = picture, time.monotonic()
        elif time.monotonic() - state["since"] >= seconds:
            return True
        time.sleep(0.25)
    return False
