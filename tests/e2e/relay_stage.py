"""A session whose picture can only travel through a TURN relay (coturn): the host copy lives in a network
namespace whose one link leads to the relay's namespace, which forwards nothing. The technician's copy
stays in this namespace and reaches the relay over a link of its own, so neither copy can reach the other
directly. The technician connects as in session_stage.py; the picture must arrive, both copies must name
the relay as their route, and the relay must have carried the media.

   technician (here) ── 10.216.N.1 ─── 10.216.N.2 relay namespace: coturn, no forwarding
                                        10.217.N.1 ── 10.217.N.2 host namespace: the host copy

The host copy reaches the local server through a Unix socket. Packets for the host's address take the
route into the relay namespace, where they end, so no test traffic leaves the machine.

Exit status: 0 passed, 1 failed, 77 skipped (no network namespaces here, coturn missing, or a stage at a
join that has not landed).
"""
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile

from copies import PROGRAM, SOURCE, Run, end, poll
from netns import Forward, NotPermitted, check_permitted, forward_inside, ip
from session_stage import SKIP, close_window, draw_pattern, open_session, run_stages, visible_windows
from view_check import View

TURNSERVER = "/usr/bin/turnserver"
TURN_PORT = 3478


class RelayOnlyNetwork:
    """The two namespaces, the relay in one of them and the host copy's way to the server."""

    def __init__(self):
        check_permitted()
        n = os.getpid() % 200 + 20
        tag = str(os.getpid())
        self.relay_ns, self.host_ns = "kn-relay-" + tag, "kn-host-" + tag
        self.outer, self.relay_outer = "knr%sa" % tag, "knr%sb" % tag
        self.relay_inner, self.host_inner = "knh%sa" % tag, "knh%sb" % tag
        self.here, self.relay = "10.216.%d.1" % n, "10.216.%d.2" % n
        self.relay_inside, self.host = "10.217.%d.1" % n, "10.217.%d.2" % n
        self.folder = tempfile.mkdtemp(prefix="kn-relay-")
        self.turn = self.forward = self.inner = None
        self.made = False
        try:
            self.make()
        except BaseException:
            self.remove()
            raise

    def make(self):
        ip("netns", "add", self.relay_ns)
        self.made = True
        ip("netns", "add", self.host_ns)
        ip("link", "add", self.outer, "type", "veth", "peer", "name", self.relay_outer)
        ip("link", "set", self.relay_outer, "netns", self.relay_ns)
        ip("addr", "add", self.here + "/24", "dev", self.outer)
        ip("link", "set", self.outer, "up")
        ip("link", "add", self.relay_inner, "type", "veth", "peer", "name", self.host_inner)
        ip("link", "set", self.relay_inner, "netns", self.relay_ns)
        ip("link", "set", self.host_inner, "netns", self.host_ns)
        r, h = ("-n", self.relay_ns), ("-n", self.host_ns)
        ip(*r, "link", "set", "lo", "up")
        ip(*r, "addr", "add", self.relay + "/24", "dev", self.relay_outer)
        ip(*r, "link", "set", self.relay_outer, "up")
        ip(*r, "addr", "add", self.relay_inside + "/24", "dev", self.relay_inner)
        ip(*r, "link", "set", self.relay_inner, "up")
        ip(*h, "link", "set", "lo", "up")
        ip(*h, "addr", "add", self.host + "/24", "dev", self.host_inner)
        ip(*h, "link", "set", self.host_inner, "up")
        # A default route, as every real host has (without one the program sees no network at all); it
        # leads into the relay's namespace, where only the relay's own addresses answer.
        ip(*h, "route", "add", "default", "via", self.relay_inside)
        # The technician's packets for the host's address end in the relay's namespace instead of
        # taking this machine's default route out.
        ip("route", "add", self.host.rsplit(".", 1)[0] + ".0/24", "via", self.relay)
        # A new namespace may inherit forwarding from this one: the relay's namespace must not forward.
        done = subprocess.run(self.inside(self.relay_ns, ["sh", "-c", "echo 0 > /proc/sys/net/ipv4/ip_forward && "
                                                          "echo 0 > /proc/sys/net/ipv6/conf/all/forwarding"]),
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise NotPermitted("the relay's namespace cannot be kept from forwarding: %s" % done.stderr.strip())
        self.start_turn()

    def host_reaches(self, address, port):
        """Whether a TCP connection from the host's namespace to address:port is answered (accepted or
        refused) within two seconds."""
        probe = ("import socket, sys\n"
                 "s = socket.socket()\ns.settimeout(2)\n"
                 "try:\n    s.connect((sys.argv[1], int(sys.argv[2])))\n"
                 "except ConnectionRefusedError:\n    pass\n"
                 "except OSError:\n    sys.exit(1)\n")
        done = subprocess.run(self.inside(self.host_ns, [sys.executable, "-c", probe, address, str(port)]),
                              capture_output=True, timeout=30)
        return done.returncode == 0

    def inside(self, namespace, command):
        return ["ip", "netns", "exec", namespace] + command

    def start_turn(self):
        self.turn_user, self.turn_password = "kestrelon-relay", secrets.token_hex(16)
        self.turn_log = os.path.join(self.folder, "turnserver.log")
        config = os.path.join(self.folder, "turnserver.conf")
        with open(os.open(config, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            f.write("listening-ip=%s\nrelay-ip=%s\nlistening-port=%d\n" % (self.relay, self.relay, TURN_PORT)
                    + "lt-cred-mech\nrealm=kestrelon.test\nuser=%s:%s\n" % (self.turn_user, self.turn_password)
                    + "fingerprint\nno-tls\nno-dtls\nno-cli\nno-multicast-peers\nverbose\n"
                    + "pidfile=%s\nlog-file=%s\nsimple-log\nno-stdout-log\n"
                    % (os.path.join(self.folder, "turnserver.pid"), self.turn_log))
        self.turn = subprocess.Popen(self.inside(self.relay_ns, [TURNSERVER, "-c", config]),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        listening = self.inside(self.relay_ns, ["ss", "-Hlun", "sport = :%d" % TURN_PORT])
        poll("coturn to listen", lambda: self.turn.poll() is not None
             or subprocess.run(listening, capture_output=True, text=True).stdout.strip(), timeout=30)
        if self.turn.poll() is not None:
            raise AssertionError("turnserver ended at once: %s" % self.turn_logged())

    def turn_logged(self):
        try:
            with open(self.turn_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def fixture(self):
        """The local server's fixture with this relay as the ICE server it hands both sides."""
        with open(os.path.join(SOURCE, "server", "fixture.json")) as f:
            fixture = json.load(f)
        fixture["ice"] = [{"urls": ["turn:%s:%d?transport=udp" % (self.relay, TURN_PORT)],
                           "username": self.turn_user, "credential": self.turn_password}]
        path = os.path.join(self.folder, "fixture.json")
        with open(os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
            json.dump(fixture, f)
        return path

    def host_network(self, server):
        """For Run: the prefix that starts the host copy in its namespace and the server URL there."""
        path = os.path.join(self.folder, "server.sock")
        self.forward = Forward.unix_to_tcp(path, int(server.url.rsplit(":", 1)[1]))
        self.inner, port = forward_inside(self.inside(self.host_ns, []), "--to-unix", path)
        return self.inside(self.host_ns, []), "http://127.0.0.1:%d" % port

    def remove(self):
        for process in (self.inner, self.turn):
            if process:
                end(process)
        if self.forward:
            self.forward.stop()
        if self.made:
            subprocess.run(["ip", "netns", "del", self.host_ns], capture_output=True)
            subprocess.run(["ip", "netns", "del", self.relay_ns], capture_output=True)
        subprocess.run(["ip", "link", "del", self.outer], capture_output=True)
        shutil.rmtree(self.folder, ignore_errors=True)


def last_route(copy):
    """The viewer's latest selected candidate pair, as it logs it: "TYPE PROTOCOL ADDRESS:PORT → ..."."""
    lines = [l for l in copy.logged().splitlines() if l.startswith("Kestrelon viewer: route ")]
    return lines[-1][len("Kestrelon viewer: route "):] if lines else None


def relayed_bytes(network):
    """The most bytes one allocation of the relay carried in one direction, between its copy and the
    relay or between the relay and the other copy, from coturn's log."""
    most = 0
    for line in network.turn_logged().splitlines():
        if " usage: " in line:
            for part in line.replace(",", " ").split():
                if part.startswith(("rb=", "sb=")) and part[3:].isdigit():
                    most = max(most, int(part[3:]))
    return most


def through_relay(network):
    def stages_of(run, stages):
        # The network first: from the host's namespace the relay answers, this side does not.
        with socket.create_server((network.here, 0)) as here:
            stages.stage("the host's namespace reaches the relay and nothing on the technician's side",
                         lambda: network.host_reaches(network.relay, TURN_PORT)
                         and not network.host_reaches(network.here, here.getsockname()[1]))
        window = open_session(run, stages)

        def relayed():
            route = last_route(run.tech)
            if not route:
                return None
            ends = route.split(" → ")
            return route if any(e.startswith("relay ") and network.relay + ":" in e for e in ends) else None
        route = stages.stage("the technician's route runs through the relay", relayed)
        print("  route: %s" % route, flush=True)
        view = View(run.host_display, run.tech_display, window)
        view.step_follows(stages, "a change on the host reaches the view through the relay",
                          lambda: draw_pattern(run.host_display, run.folder))
        close_window(run.tech_display, window)
        stages.stage("the session ended on both sides",
                     lambda: window not in visible_windows(run.tech_display) and not run.server.state()["sessions"])
        # The host words its line "session statistics as it ends over there: ..." here.
        stages.stage("both copies name the relay as the session's route",
                     lambda: re.search(r"^Kestrelon viewer: session statistics: route relay,", run.tech.logged(), re.M)
                     and re.search(r"^Kestrelon host: session statistics[^:]*: route relay,", run.host.logged(), re.M))
        # coturn writes each allocation's traffic when it ends: the picture (a first frame of the desktop is
        # some tens of kilobytes) went through one of them; the connection checks alone stay under 10 kB.
        stages.stage("the relay carried the session's picture", lambda: relayed_bytes(network) > 30000,
                               timeout=90)
        print("  the busiest allocation carried %d bytes" % relayed_bytes(network), flush=True)
        if run.host.process.poll() is not None or run.tech.process.poll() is not None:
            raise AssertionError("a copy ended with the session")
    return stages_of


def main():
    if not PROGRAM or not os.access(PROGRAM, os.X_OK):
        print("KN_PROGRAM names no built program")
        return SKIP
    if not os.access(TURNSERVER, os.X_OK):
        print("skipping: turnserver is not installed (Debian package coturn)")
        return SKIP
    try:
        network = RelayOnlyNetwork()
    except NotPermitted as reason:
        print("skipping: no network namespaces here (%s)" % reason)
        return SKIP
    try:
        run = Run(technician_settings={"showConnectSection": True}, fixture=network.fixture(),
                  host_network=network.host_network)
        status = run_stages(run, through_relay(network))
        if status == 1:
            usage = [l for l in network.turn_logged().splitlines() if "usage:" in l or "new," in l]
            print("--- coturn's allocations:\n%s" % "\n".join(usage[-40:]))
        return status
    finally:
        network.remove()


if __name__ == "__main__":
    sys.exit(main())
