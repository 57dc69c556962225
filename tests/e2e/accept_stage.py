"""A connect without a password, accepted by the customer in a desktop notification; the customer's main
window and tray show the session, and the main window's card ends it; then a connect with the password
the customer's copy shows, admitted without a question.

The customer's copy has a D-Bus session bus of its own, on which stand-ins for the desktop's
notification server and tray run (desktop_stand_in.cpp, named by KN_DESKTOP_STAND_IN): the server
answers every notification that offers "accept" with it a moment later; the tray reads its icon's
tooltip and whether the icon carries the session badge. The stand-in prints a JSON line for each. The bus
runs from a configuration of its own that starts no service on demand: a keyring or an accessibility
bus started on the copy's behalf would outlive the run and change which keychain the copy uses.

Exit status as session_stage.py's: 0 passed, 1 failed, 77 skipped (no program, no stand-in, no dbus-daemon).
"""
import json
import os
import queue
import select
import shutil
import subprocess
import sys
import tempfile
import threading

from copies import PROGRAM, WAIT, Run, end
from host_end_stage import ENDED_TEXT
from session_stage import (SKIP, close_window, connect_from_main_window, geometry, picture_shown, run_stages,
                           screenshot, type_into, visible_windows)

STAND_IN = os.environ.get("KN_DESKTOP_STAND_IN", "")

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class DesktopBus:
    """A private session bus with the stand-in notification server and tray on it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="kn-e2e-bus-")
        self.daemon = self.stand_in = None
        self.seen = []  # every line the stand-in printed, parsed
        self.lines = queue.Queue()
        try:
            config = os.path.join(self.folder, "bus.conf")
            with open(config, "w") as f:
                f.write(BUS_CONFIG % self.folder)
            self.daemon = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                           start_new_session=True)
            ready, _, _ = select.select([self.daemon.stdout], [], [], WAIT)
            self.address = self.daemon.stdout.readline().strip() if ready else ""
            if not self.address:
                raise AssertionError("the private session bus did not start")
            self.stand_in = subprocess.Popen([STAND_IN, self.address], stdout=subprocess.PIPE, text=True,
                                             start_new_session=True)
            threading.Thread(target=self._read, daemon=True).start()
            first = self.lines.get(timeout=WAIT)
            if first != {"ready": True}:
                raise AssertionError("the desktop stand-in said %r" % first)
        except BaseException:
            self.stop()
            raise

    def _read(self):
        for line in self.stand_in.stdout:
            try:
                parsed = json.loads(line)
            except ValueError:
                parsed = {"unreadable": line}
            self.seen.append(parsed)
            self.lines.put(parsed)

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def notifications(self, category=None):
        return [n for n in self.seen if "notify" in n and (category is None or n.get("category") == category)]

    def tray(self):
        """What the tray icon shows now: {"tray": its tooltip's first line, "badge": whether it carries
        the session badge}; None before it showed."""
        shown = [n for n in self.seen if "tray" in n]
        return shown[-1] if shown else None

    def stop(self):
        for process in (self.stand_in, self.daemon):
            if process:
                end(process, timeout=10)
                process.stdout.close()
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print("KN_PROGRAM names no built program")
        return SKIP
    if not STAND_IN or not os.access(STAND_IN, os.X_OK):
        print("KN_DESKTOP_STAND_IN names no built desktop stand-in")
        return SKIP
    if not shutil.which("dbus-daemon"):
        print("no dbus-daemon")
        return SKIP
    bus = DesktopBus()
    try:
        run = Run(technician_settings={"showConnectSection": True}, host_env=bus.env())
        return run_stages(run, lambda r, stages: accept_and_end(r, stages, bus))
    finally:
        bus.stop()


# The session card's "End" button: white on this red, the only red in the main window.
END_RED = (229, 72, 77)


def main_window_of(display, pid):
    """The copy's main window ("Kestrelon", the largest of its windows of that name) as (x, y, w, h)."""
    found = display.tool("xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name", "")
    shown = [geometry(display, int(w)) for w in found.stdout.split()
             if display.tool("xdotool", "getwindowname", w).stdout.strip() == "Kestrelon"]
    return max(shown, key=lambda g: g[2] * g[3], default=None)


def end_button(display, pid):
    """Where the main window shows a session card's "End" button: the box of its red pixels, when they
    form one button-sized box in the window's right half; else None."""
    window = main_window_of(display, pid)
    if not window:
        return None
    x, y, w, h = window
    width, height, pixels = screenshot(display, x, y, w, h)
    red = [(i % width, i // width) for i in range(width * height)
           if all(abs(pixels[3 * i + k] - END_RED[k]) <= 12 for k in range(3))]
    if len(red) < 100:
        return None
    left, right = min(p[0] for p in red), max(p[0] for p in red)
    top, bottom = min(p[1] for p in red), max(p[1] for p in red)
    if not (20 <= right - left <= 120 and 12 <= bottom - top <= 40 and left > width // 2):
        return None
    return x + (left + right) // 2, y + (top + bottom) // 2


def this_computer_card(display, pid):
    """The pixels of the main window's "This computer" card (ID and password; the band from 110 to 300
    pixels below the window's top, under the session banner and above the sessions' cards)."""
    window = main_window_of(display, pid)
    if not window or window[3] < 300:
        return None
    x, y, w, _ = window
    return screenshot(display, x, y + 110, w, 190)


def accept_and_end(run, stages, bus):
    pid = run.host.process.pid
    idle = {"tray": "Kestrelon", "badge": False}
    stages.stage("the customer's tray icon shows no session", lambda: bus.tray() == idle)
    host, before, main_window = connect_from_main_window(run, stages)

    # Without a password the host asks its person: the desktop notification offers Accept, which the
    # stand-in presses; once answered, the notification is withdrawn.
    request = stages.stage("the customer's copy asked in a notification", lambda: bus.notifications("request"))[0]
    if not (request["title"].endswith(" wants to connect") and request["body"] == "See and control this computer"
            and request["actions"] == ["default", "accept", "dismiss"]):
        raise AssertionError("the request's notification reads %r" % request)
    print("the notification: %s – %s, actions %s" % (request["title"], request["body"], request["actions"]), flush=True)
    stages.stage("the stand-in pressed Accept",
                 lambda: any(n.get("invoked") == request["notify"] and n.get("action") == "accept" for n in bus.seen))
    stages.stage("the host took the answer and accepted the session",
                 lambda: run.host.logged("Kestrelon host: request answered (accept)")
                 and run.host.logged("accepted (Accepted)"))
    stages.stage("the answered notification was withdrawn", lambda: {"closed": request["notify"]} in bus.seen)
    window = picture_shown(run, stages, before)
    technician = request["title"][:-len(" wants to connect")]
    stages.stage("the customer's tray icon carries the session badge and names the technician",
                 lambda: bus.tray() == {"tray": "Kestrelon – %s is connected to this computer" % technician,
                                        "badge": True})

    # The customer's main window shows the session's card; its "End" ends the session on both sides.
    at = stages.stage("the customer's main window shows the session card with its End button",
                      lambda: end_button(run.host_display, pid))
    run.host_display.tool("xdotool", "mousemove", "--sync", str(at[0]), str(at[1]), "click", "1")
    stages.stage("the customer ended the session from the card",
                 lambda: run.host.logged("Kestrelon host: session statistics") and not run.server.state()["sessions"])
    stages.stage("the technician's side shows the session as ended by the remote side",
                 lambda: run.tech.logged('Kestrelon viewer: ended("%s")' % ENDED_TEXT))
    stages.stage("the card is gone from the customer's main window",
                 lambda: main_window_of(run.host_display, pid) and end_button(run.host_display, pid) is None)
    stages.stage("the customer's tray icon shows no session again", lambda: bus.tray() == idle)
    if run.host.process.poll() is not None or run.tech.process.poll() is not None:
        raise AssertionError("a copy ended with the session")

    # New Connection (Ctrl+T in the main window): the ID and the password the customer's copy shows. The
    # password admits without a question, and the customer's copy draws a new one.
    close_window(run.tech_display, window)
    stages.stage("the ended session's window closed", lambda: window not in visible_windows(run.tech_display))
    before = set(visible_windows(run.tech_display))
    shown_before = this_computer_card(run.host_display, pid)
    run.tech_display.tool("xdotool", "windowfocus", "--sync", str(main_window))
    run.tech_display.tool("xdotool", "key", "ctrl+t")
    dialog = stages.stage("the New Connection dialog opened",
                          lambda: [w for w in visible_windows(run.tech_display) if w not in before
                                   and run.tech_display.tool("xdotool", "getwindowname", str(w)).stdout.strip()
                                   == "New Connection"])[0]
    type_into(run.tech_display, dialog, host["id"], enter=False)
    run.tech_display.tool("xdotool", "key", "Tab")
    type_into(run.tech_display, dialog, host["password"])
    stages.stage("the host admitted the password", lambda: run.host.logged("accepted (Password)"))
    window = picture_shown(run, stages, before)
    if len(bus.notifications()) != 1:
        raise AssertionError("the customer's copy notified again: %r" % bus.notifications()[1:])
    print("no notification for the password's session", flush=True)
    renewed = stages.stage("the customer's copy shows a new password", lambda: run.host.reports.get_nowait()
                           if not run.host.reports.empty() else None)
    if renewed.get("id") != host["id"] or renewed.get("password") in (None, host["password"]):
        raise AssertionError("the customer's copy reported %r after %r" % (renewed, host))
    stages.stage("the customer's main window shows it",
                 lambda: this_computer_card(run.host_display, pid) not in (None, shown_before))

    close_window(run.tech_display, window)
    stages.stage("the session ended on both sides",
                 lambda: window not in visible_windows(run.tech_display) and not run.server.state()["sessions"])
    if run.host.process.poll() is not None or run.tech.process.poll() is not None:
        raise AssertionError("a copy ended with the session")


if __name__ == "__main__":
    sys.exit(main())
