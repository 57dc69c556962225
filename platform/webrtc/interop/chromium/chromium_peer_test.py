#!/usr/bin/env python3
"""Our WebRTC layer against headless Chromium: a data-channel echo and an H.264 video track.

usage: chromium_peer_test.py PATH/TO/kn_webrtc_interop_peer

Chromium gathers no candidates on loopback alone, so the test makes a network namespace with one end
of a veth pair in it and runs everything there: this script's signalling server (which also serves
page.html on localhost), the peer program on our layer, and Chromium. The page answers the peer's
offer, checks the echo and the decoded video, and posts what it saw; this script judges it.
Exit codes: 0 passed, 1 failed, 77 skipped (chromium or ip missing, or not root).
"""

import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SKIP = 77
HERE = os.path.dirname(os.path.abspath(__file__))
RESULT_TIMEOUT_S = 50
NAMESPACE_ADDRESS = "10.213.0.1/24"


def outside(peer, script=__file__):
    chromium = shutil.which("chromium")
    if not chromium:
        print("chromium is not installed: skipping")
        return SKIP
    if not shutil.which("ip"):
        print("ip (iproute2) is not installed: skipping")
        return SKIP
    if os.geteuid() != 0:
        print("making a network namespace needs root: skipping")
        return SKIP
    tag = str(os.getpid())
    namespace, host_end, inner_end = f"kn-interop-{tag}", f"knh{tag}", f"knn{tag}"

    def ip(*args):
        subprocess.run(["ip", *args], check=True)

    try:
        ip("netns", "add", namespace)
        ip("link", "add", host_end, "type", "veth", "peer", "name", inner_end)
        ip("link", "set", inner_end, "netns", namespace)
        ip("link", "set", host_end, "up")  # the inner end has carrier only while this one is up
        ip("-n", namespace, "link", "set", "lo", "up")
        ip("-n", namespace, "addr", "add", NAMESPACE_ADDRESS, "dev", inner_end)
        ip("-n", namespace, "link", "set", inner_end, "up")
        inner = subprocess.run(["ip", "netns", "exec", namespace, sys.executable, script, peer, "--inside", chromium],
                               timeout=RESULT_TIMEOUT_S + 30)
        return inner.returncode
    finally:
        subprocess.run(["ip", "link", "del", host_end], stderr=subprocess.DEVNULL)
        subprocess.run(["ip", "netns", "del", namespace], stderr=subprocess.DEVNULL)


class Peer:
    """The peer program on our layer; its events are kept in order for the page to read."""

    def __init__(self, path):
        self.process = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.events = []
        self.errors = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            event = json.loads(line)
            with self.changed:
                if event["event"] == "error" or (event["event"] == "done" and not event["ok"]):
                    self.errors.append(event)
                self.events.append(event)
                self.changed.notify_all()

    def send(self, command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()

    def events_from(self, start, wait_s):
        with self.changed:
            self.changed.wait_for(lambda: len(self.events) > start, timeout=wait_s)
            return self.events[start:]

    def wait_for(self, match, wait_s=10):
        with self.changed:
            found = self.changed.wait_for(lambda: any(match(e) for e in self.events), timeout=wait_s)
            if not found:
                raise AssertionError("the peer did not report the expected event")
            return next(e for e in self.events if match(e))

    def do(self, command):
        self.send(command)
        done = self.wait_for(lambda e: e["event"] == "done" and e.get("do") == command["do"])
        if not done["ok"]:
            raise AssertionError(f"{command['do']} failed: {done.get('error')}")


def serve(peer, results):
    page = open(os.path.join(HERE, "page.html"), "rb").read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, body, kind="application/json"):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                self.wfile.write(body)
            except ConnectionError:
                pass  # the page went away in the middle of a long poll: Chromium is being stopped

        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            if url.path == "/":
                return self.reply(page, "text/html; charset=utf-8")
            if url.path == "/events":
                start = int(urllib.parse.parse_qs(url.query).get("from", ["0"])[0])
                return self.reply(json.dumps(peer.events_from(start, 1.0)).encode())
            self.send_error(404)

        def do_POST(self):
            body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            if self.path == "/command":
                peer.send(body)
            elif self.path == "/result":
                results.append(body)
            else:
                return self.send_error(404)
            self.reply(b"{}")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def judge(result, peer):
    """The list of what went wrong; empty when the page and the peer saw what they should."""
    if "error" in result:
        return [result["error"]]
    problems = []
    if result["echoes"] != result["sent"]:
        problems.append(f"echoes {result['echoes']} differ from what was sent {result['sent']}")
    arrived = [{k: e[k] for k in ("text", "hex") if k in e} for e in peer.events
               if e["event"] == "message" and e["label"] == "echo"]
    if arrived != result["sent"]:
        problems.append(f"our layer received {arrived}, the page sent {result['sent']}")
    video = result["video"]
    if video.get("mimeType") != "video/H264":
        problems.append(f"video codec {video.get('mimeType')}, not video/H264")
    if video["framesDecoded"] < 10:
        problems.append(f"only {video['framesDecoded']} frames decoded")
    if (video.get("frameWidth"), video.get("frameHeight")) != (320, 240):
        problems.append(f"decoded frames of {video.get('frameWidth')}x{video.get('frameHeight')}, not 320x240")
    # The offer carried H.264 alone, so nothing else can have been negotiated.
    for other in ("VP8/90000", "VP9/90000", "AV1/90000"):
        if other in (result.get("remoteSdp") or ""):
            problems.append(f"the offer carried {other}")
    if peer.errors:
        problems.append(f"our layer reported {peer.errors}")
    return problems


def explain(result, peer, log_path):
    """What both sides saw, printed after a failure so that a run on a busy machine explains itself."""
    print(f"the page saw channels {result.get('channels')} and connection state {result.get('connectionState')}")
    seen = [{k: v for k, v in e.items() if k in ("event", "label", "state", "do", "ok")} for e in peer.events
            if e["event"] in ("channel", "open", "connection", "done", "error")]
    print(f"our layer reported {seen}")
    try:
        lines = open(log_path, errors="replace").read().splitlines()
    except OSError:
        return
    wanted = [line for line in lines if any(k in line.lower() for k in ("sctp", "datachannel", "data_channel", "dtls"))]
    print("Chromium's log on SCTP, DTLS and data channels:" if wanted else "Chromium's log ends:")
    print("\n".join((wanted or lines)[-40:]))


def set_up(peer):
    """The peer's side before Chromium starts: an echo channel, H.264 alone, its offer."""
    peer.do({"do": "channel", "label": "echo"})
    peer.do({"do": "video", "codec": "H264"})
    peer.do({"do": "offer"})


def inside(peer_path, chromium, set_up=set_up, judge=judge):
    """Runs the page against the peer; judge(result, peer) lists what went wrong."""
    peer = Peer(peer_path)
    results = []
    server = serve(peer, results)
    work = tempfile.mkdtemp(prefix="kn-chromium-")
    browser = None
    try:
        set_up(peer)
        log = open(os.path.join(work, "chromium.log"), "w")
        browser = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={os.path.join(work, 'profile')}",
             "--disable-features=WebRtcHideLocalIpsWithMdns", "--autoplay-policy=no-user-gesture-required",
             "--enable-logging=stderr", f"http://localhost:{server.server_address[1]}/"],
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        started = time.monotonic()
        while not results and time.monotonic() - started < RESULT_TIMEOUT_S and browser.poll() is None:
            time.sleep(0.1)
        if not results:
            print("FAILED: the page posted no result; Chromium said:")
            print(open(os.path.join(work, "chromium.log")).read()[-4000:])
            return 1
        problems = judge(results[0], peer)
        for problem in problems:
            print(f"FAILED: {problem}")
        if problems:
            explain(results[0], peer, os.path.join(work, "chromium.log"))
        if not problems:
            video = results[0]["video"]
            print(f"echo of text and binary came back; {video['framesDecoded']} H.264 frames of "
                  f"{video['frameWidth']}x{video['frameHeight']} decoded in Chromium "
                  f"({time.monotonic() - started:.1f} s after its start)")
        return 1 if problems else 0
    finally:
        if browser and browser.poll() is None:
            os.killpg(browser.pid, signal.SIGTERM)
            try:
                browser.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(browser.pid, signal.SIGKILL)
        server.shutdown()
        peer.process.stdin.close()
        try:
            peer.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            peer.process.kill()
        shutil.rmtree(work, ignore_errors=True)


def main(script=__file__, set_up=set_up, judge=judge, usage=__doc__):
    """The command line of this test, and of tests that run another scenario through it."""
    if len(sys.argv) == 4 and sys.argv[2] == "--inside":
        return inside(sys.argv[1], sys.argv[3], set_up, judge)
    if len(sys.argv) != 2:
        print(usage)
        return 2
    return outside(sys.argv[1], script)


if __name__ == "__main__":
    sys.exit(main())
