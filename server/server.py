#!/usr/bin/env python3
"""Kestrelon's local server for tests and for running on one machine.

It speaks the server side of "/api.php" (the server link), "/account.php"
(the account actions) and "/diag.php" (diagnostics reports) on 127.0.0.1 only. In test mode it also answers the
control paths under "/_control/": inject messages, read what the clients
sent, and make an action fail, wait or answer a broken body.

    python3 server/server.py --port 0 --test-mode

prints "listening on 127.0.0.1:PORT" as its first line. Imported, the class
KestrelonServer runs it on a thread with the same control as a Python API.
"""

import argparse
import collections
import contextlib
import getpass
import json
import os
import signal
import sys
import threading
import time
import traceback
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accounts import ACCOUNT_ACTIONS, Accounts, sign_in_key, sso_start_page  # noqa: E402
from diagnostics import Reports  # noqa: E402
from signaling import API_ACTIONS, WAKE_MESSAGES, Signaling  # noqa: E402
from turn import TurnRelay, serve_turn  # noqa: E402
from tunnel import TunnelRelay, serve_tunnel  # noqa: E402
from wire import ApiError, bad_request, secret_digest  # noqa: E402

HOST = "127.0.0.1"
DEFAULT_PORT = 8780
DEFAULT_POLL_WAIT = 30.0     # held polls answer before the client's 35-s time-out
DEFAULT_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixture.json")
MAX_BODY = 4 * 1024 * 1024
MAX_FAULT_DELAY = 120.0
REQUEST_LOG_LIMIT = 10000
BROKEN_BODY = '{"msgs": [{"t": "sig'

# One table per endpoint; a later endpoint is one more entry.
ENDPOINTS = {
    "/api.php": API_ACTIONS,
    "/account.php": ACCOUNT_ACTIONS,
}


def _refuse_constant(name):
    raise ValueError("not JSON: " + name)


def parse_json(data):
    try:
        return json.loads(data, parse_constant=_refuse_constant)
    except (ValueError, RecursionError):
        raise bad_request("The request body isn't valid JSON.", "bad_json")


class App:
    """Everything the server knows, behind one lock (cond)."""

    def __init__(self, fixture, state_path=None, poll_wait=DEFAULT_POLL_WAIT, test_mode=False, log=True):
        self.cond = threading.Condition()
        self.state_path = state_path
        self.poll_wait = poll_wait
        self.test_mode = test_mode
        self.log_requests = log
        self.stopping = False
        self.base_url = ""
        self.rp_id = "localhost"
        self.ice = list(fixture.get("ice", []))
        state = self._load_state()
        self.accounts = Accounts(state.get("accounts") or fixture)
        self.signaling = Signaling(self.ice)
        self.signaling.load_state(state.get("hosts"))
        self.reports = Reports()
        self.requests = collections.deque(maxlen=REQUEST_LOG_LIMIT)
        self.request_seq = 0
        self.faults = []
        self.fault_seq = 0
        self.turn = TurnRelay()
        self.tunnel = TunnelRelay()

    @staticmethod
    def now():
        return time.monotonic()

    @staticmethod
    def wall():
        return time.time()

    # ---- state file ----
    def _load_state(self):
        if not self.state_path or not os.path.exists(self.state_path):
            return {}
        with open(self.state_path, encoding="utf-8") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else {}

    def save_state(self):
        if not self.state_path:
            return
        data = {"version": 1, "hosts": self.signaling.to_state(), "accounts": self.accounts.to_state()}
        tmp = self.state_path + ".tmp"
        # Digests only, but the file still names every account: owner only.
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(data, f, indent=1)
        os.replace(tmp, self.state_path)

    # ---- test control ----
    def record(self, path, action, body, ip):
        self.request_seq += 1
        self.requests.append({"seq": self.request_seq, "path": path, "action": action, "body": body, "ip": ip})

    def add_fault(self, spec):
        delay = spec.get("delay") or 0
        if not isinstance(delay, (int, float)) or isinstance(delay, bool) or delay < 0:
            raise bad_request('"delay" must be a number of seconds.')
        for key in ("path", "action"):
            if spec.get(key) is not None and not isinstance(spec.get(key), str):
                raise bad_request('"%s" must be text.' % key)
        fault = {"path": spec.get("path"), "action": spec.get("action"), "status": spec.get("status"),
                 "body": spec.get("body"), "broken": bool(spec.get("broken")),
                 "delay": min(float(delay), MAX_FAULT_DELAY),
                 "drop": bool(spec.get("drop")), "times": spec.get("times", 1)}
        if fault["status"] is not None and not (isinstance(fault["status"], int) and 100 <= fault["status"] <= 599):
            raise bad_request('"status" must be an HTTP status.')
        if fault["body"] is not None and not isinstance(fault["body"], str):
            raise bad_request('"body" must be text.')
        if fault["times"] is not None and not (isinstance(fault["times"], int) and fault["times"] > 0):
            raise bad_request('"times" must be a positive whole number or null (always).')
        self.fault_seq += 1
        fault["id"] = self.fault_seq
        self.faults.append(fault)
        return fault["id"]

    def take_fault(self, path, action):
        for fault in self.faults:
            if fault["path"] not in (None, path) or fault["action"] not in (None, action):
                continue
            if fault["times"] is not None:
                fault["times"] -= 1
                if fault["times"] == 0:
                    self.faults.remove(fault)
            return fault
        return None

    def inject(self, messages, host_id=None, cid=None):
        if not isinstance(messages, list) or not all(isinstance(m, dict) and isinstance(m.get("t"), str)
                                                     for m in messages):
            raise bad_request('"msgs" must be a list of messages with "t".')
        if not isinstance(host_id if host_id is not None else cid, str):
            raise bad_request('Name the receiver with "to" (a host ID) or "cid" (a link).')
        sig = self.signaling
        for message in messages:
            if host_id is not None:
                sig.deliver_to_host(host_id, dict(message), self.now())
            elif not sig.deliver_to_link(cid, dict(message), self.now()):
                raise ApiError(404, "No such link.", "link_unknown")
        self.cond.notify_all()
        return {"queued": len(messages)}

    def snapshot(self):
        sig = self.signaling
        now = self.now()
        return {
            "hosts": [{"id": hid, "online": sig.current_link(hid, now) is not None} for hid in sig.hosts],
            "links": [{"cid": link.cid, "role": link.role, "host_id": link.host_id, "asleep": link.asleep,
                       "pending": len(link.mailbox), "relay": link.relay, "health": link.health}
                      for link in sig.links.values() if link.alive(now)],
            "sessions": [{"sid": s.sid, "host_id": s.host_id, "viewer_cid": s.viewer_cid}
                         for s in sig.sessions.values()],
            "undelivered": list(sig.undelivered),
            "stats": list(sig.stats),
            "signups": [address for _, address in self.accounts.signups],
            "enrolled": {t["id"]: sorted(t["computers"]) for t in self.accounts.teams.values()},
        }


def control_invite(app, body):
    """Sets an invite's hub and meeting as "invite_hub" answers them: "hub" (null: no hub, a meeting
    not started), "until" (seconds since 1970; default a day ahead) and "meeting" ({"title", "start",
    "duration", "organizer", "status"}, or null)."""
    token, hub = body.get("token"), body.get("hub")
    if not isinstance(token, str) or not token or len(token) > 256:
        raise bad_request('"token" must be a short text.')
    if hub is not None and (not isinstance(hub, str) or len(hub) > 64):
        raise bad_request('"hub" must be a short text or null.')
    meeting = body.get("meeting")
    if meeting is not None and not isinstance(meeting, dict):
        raise bad_request('"meeting" must be an object or null.')
    until = body.get("until", app.wall() + 86400)
    if not isinstance(until, (int, float)) or isinstance(until, bool):
        raise bad_request('"until" must be a number.')
    with app.cond:
        entry = app.signaling.invites.setdefault(token, {"secret": "", "origin": ""})
        entry.update({"hub": hub, "until": until, "meeting": meeting})
    return {"ok": True}


class RequestContext:
    """What one action sees: the app plus the caller's address."""

    def __init__(self, app, client_ip):
        self._app = app
        self.client_ip = client_ip

    def __getattr__(self, name):
        return getattr(self._app, name)

    @contextlib.contextmanager
    def unlocked(self):
        self._app.cond.release()
        try:
            yield
        finally:
            self._app.cond.acquire()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestrelonTestServer"
    timeout = 60     # an idle kept-alive connection is closed after a minute

    def do_POST(self):
        serve(self, "POST")

    def do_GET(self):
        serve(self, "GET")

    def do_HEAD(self):
        serve(self, "HEAD")

    def do_PUT(self):
        serve(self, "PUT")

    def do_DELETE(self):
        serve(self, "DELETE")

    def log_message(self, fmt, *args):
        pass      # our own one-line log below never shows bodies


def send_raw(handler, status, payload, content_type="application/json", headers=None):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(payload)))
    for name, value in (headers or {}).items():
        handler.send_header(name, value)
    if handler.close_connection:
        handler.send_header("Connection", "close")
    handler.end_headers()
    if handler.command != "HEAD":
        handler.wfile.write(payload)


def send_json(handler, status, answer, headers=None):
    send_raw(handler, status, json.dumps(answer, separators=(",", ":"), allow_nan=False).encode("utf-8"),
             headers=headers)


def read_body(handler):
    if "chunked" in handler.headers.get("Transfer-Encoding", "").lower():
        handler.close_connection = True
        raise ApiError(411, "Send the body with a Content-Length.", "length_required")
    length = handler.headers.get("Content-Length")
    if length is None:
        handler.close_connection = True
        raise ApiError(411, "Send the body with a Content-Length.", "length_required")
    try:
        size = int(length)
    except ValueError:
        handler.close_connection = True
        raise bad_request("Content-Length isn't a number.")
    if size < 0 or size > MAX_BODY:
        handler.close_connection = True
        raise ApiError(413, "The request body is too large.", "too_large")
    data = handler.rfile.read(size)
    if len(data) != size:
        handler.close_connection = True
        raise bad_request("The request body ended early.")
    body = parse_json(data)
    if not isinstance(body, dict):
        raise bad_request("The request body must be a JSON object.", "bad_json")
    return body


def log_line(app, handler, path, action, status):
    if app.log_requests:
        sys.stderr.write("Kestrelon test server: %s %s%s %d\n"
                         % (handler.command, path, " " + action if action else "", status))
        sys.stderr.flush()


def serve(handler, method):
    app = handler.server.app
    parts = urllib.parse.urlsplit(handler.path)
    path, query = parts.path, urllib.parse.parse_qs(parts.query)
    action = None
    status = 500
    try:
        if app.test_mode and path.startswith("/_control/"):
            status = serve_control(app, handler, method, path, query)
            return
        if path == "/turn" and method == "GET":
            status = serve_turn(handler, app)
            return
        if path == "/tunnel" and method == "GET":
            status = serve_tunnel(handler, app)
            return
        if path == "/sso/start" and method in ("GET", "HEAD"):
            with app.cond:
                location = sso_start_page(RequestContext(app, handler.client_address[0]), query)
            status = 302
            send_raw(handler, status, b"", "text/plain", {"Location": location})
            return
        if path == "/" and method in ("GET", "HEAD"):
            # The client opens its connection ahead with a HEAD of the API folder.
            status = 200
            send_raw(handler, status, b"Kestrelon test server\n", "text/plain")
            return
        if path == "/diag.php":
            # A report names no action; the request log keeps its facts, never its token or text.
            if method != "POST":
                raise ApiError(405, "Use POST.", "method_not_allowed", None)
            body = read_body(handler)
            action = "diag"
            with app.cond:
                app.record(path, action, {"id": body.get("id"), "kind": body.get("kind")}, handler.client_address[0])
                fault = app.take_fault(path, action)
            if fault is not None and apply_fault(handler, fault):
                status = fault["status"] or 200
                return
            with app.cond:
                answer = app.reports.take(app.signaling, body)
            status = 200
            send_json(handler, status, answer)
            return
        table = ENDPOINTS.get(path)
        if table is None:
            raise ApiError(404, "Not found.", "not_found")
        if method != "POST":
            raise ApiError(405, "Use POST.", "method_not_allowed", None)
        body = read_body(handler)
        action = body.get("a")
        in_query = (query.get("a") or [None])[-1]
        if action is None:
            action = in_query
        if not isinstance(action, str):
            raise bad_request('"a" must name the action.', "bad_action")
        if in_query is not None and in_query != action:
            raise bad_request("The action in the address and in the body differ.", "bad_action")
        ip = handler.client_address[0]
        with app.cond:
            app.record(path, action, body, ip)
            fault = app.take_fault(path, action)
        if fault is not None and apply_fault(handler, fault):
            status = fault["status"] or 200
            return
        function = table.get(action)
        if function is None:
            raise bad_request("Unknown action.", "unknown_action")
        ctx = RequestContext(app, ip)
        with app.cond:
            answer = function(ctx, body)
        status = 200
        send_json(handler, status, answer)
    except ApiError as error:
        status = error.status
        headers = {"Allow": "POST"} if status == 405 else None
        send_json(handler, status, error.answer(), headers)
    except (BrokenPipeError, ConnectionResetError):
        handler.close_connection = True
    except Exception:
        traceback.print_exc(file=sys.stderr)
        status = 500
        handler.close_connection = True
        with contextlib.suppress(OSError):
            send_json(handler, status, {"error": "Internal server error."})
    finally:
        log_line(app, handler, path, action, status)


def apply_fault(handler, fault):
    """Waits when asked; answers in the action's place when the fault says
    how (status, body, broken body or a dropped connection)."""
    if fault["delay"]:
        time.sleep(fault["delay"])
    if fault["drop"]:
        handler.close_connection = True
        return True
    if fault["broken"] or fault["body"] is not None:
        payload = BROKEN_BODY if fault["broken"] else fault["body"]
        send_raw(handler, fault["status"] or 200, payload.encode("utf-8"))
        return True
    if fault["status"] is not None:
        send_json(handler, fault["status"], {"error": "Injected failure.", "code": "injected"})
        return True
    return False


def serve_control(app, handler, method, path, query):
    name = path[len("/_control/"):]
    if name == "requests" and method == "GET":
        try:
            since = int((query.get("since") or ["0"])[-1] or 0)
        except ValueError:
            raise bad_request('"since" must be a whole number.')
        with app.cond:
            entries = [r for r in app.requests if r["seq"] > since]
            answer = {"requests": entries, "next": app.request_seq}
    elif name == "state" and method == "GET":
        with app.cond:
            answer = app.snapshot()
    elif name == "turn" and method == "GET":
        with app.cond:
            answer = app.turn.snapshot()
    elif name == "tunnel" and method == "GET":
        with app.cond:
            answer = app.tunnel.snapshot()
    elif name == "tunnel" and method == "POST":
        body = read_body(handler)
        with app.cond:
            try:
                app.tunnel.configure(body)
            except (ValueError, TypeError) as error:
                raise bad_request(str(error))
            answer = {"ok": True}
    elif name == "turn" and method == "POST":
        body = read_body(handler)
        with app.cond:
            try:
                app.turn.configure(body)
            except (ValueError, TypeError) as error:
                raise bad_request(str(error))
            answer = {"ok": True}
    elif name == "wake" and method == "POST":
        body = read_body(handler)
        host_id, code = body.get("id"), body.get("code")
        if not isinstance(host_id, str) or not isinstance(code, str) or len(host_id) > 64 or len(code) > 64:
            raise bad_request('"id" and "code" must be short texts.')
        message = body.get("message", WAKE_MESSAGES.get(code, "The computer can't be woken."))
        if not isinstance(message, str) or len(message) > 1000:
            raise bad_request('"message" must be a text.')
        with app.cond:
            app.signaling.wake_answers[host_id] = (code, message)
            answer = {"ok": True}
    elif name == "host_health" and method == "POST":
        # Sets what "host_health" answers for a computer; without "health" it forgets it.
        body = read_body(handler)
        host_id = body.get("remote_id")
        if not isinstance(host_id, str) or len(host_id) > 64:
            raise bad_request('"remote_id" must be a short text.')
        with app.cond:
            if "health" in body:
                app.accounts.reported_health[host_id] = {"health": body["health"], "at": body.get("at", 0)}
            else:
                app.accounts.reported_health.pop(host_id, None)
            answer = {"ok": True}
    elif name == "invite" and method == "POST":
        body = read_body(handler)
        answer = control_invite(app, body)
    elif method == "POST" and name in ("inject", "fault", "reset"):
        body = read_body(handler)
        with app.cond:
            if name == "inject":
                answer = app.inject(body.get("msgs"), host_id=body.get("to"), cid=body.get("cid"))
            elif name == "fault":
                answer = {"id": app.add_fault(body)}
            else:
                app.faults.clear()
                app.requests.clear()
                app.signaling.wake_answers.clear()
                app.signaling.invites.clear()
                app.reports.kept.clear()
                answer = {"ok": True}
    else:
        raise ApiError(404, "Not found.", "not_found")
    send_json(handler, 200, answer)
    return 200


class KestrelonServer:
    """The server on a thread of this process, with the control interface as
    methods. Use as a context manager or call start() and stop()."""

    def __init__(self, fixture=DEFAULT_FIXTURE, state=None, poll_wait=DEFAULT_POLL_WAIT, test_mode=True,
                 port=0, log=False):
        if isinstance(fixture, str):
            with open(fixture, encoding="utf-8") as f:
                fixture = json.load(f)
        self.app = App(fixture or {}, state, poll_wait, test_mode, log)
        self.httpd = ThreadingHTTPServer((HOST, port), Handler)
        self.httpd.daemon_threads = True
        self.httpd.app = self.app
        self.port = self.httpd.server_address[1]
        self.url = "http://%s:%d" % (HOST, self.port)
        self.app.base_url = self.url
        self.thread = None

    def start(self):
        # A short poll interval lets stop() return at once in tests.
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05},
                                       name="kestrelon-test-server", daemon=True)
        self.thread.start()
        return self

    def stop(self):
        with self.app.cond:
            self.app.stopping = True
            self.app.cond.notify_all()
        self.httpd.shutdown()
        self.httpd.server_close()
        if self.thread is not None:
            self.thread.join(timeout=10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def inject(self, msgs, host_id=None, cid=None):
        with self.app.cond:
            return self.app.inject(msgs, host_id=host_id, cid=cid)

    def requests(self, path=None, action=None):
        with self.app.cond:
            return [r for r in self.app.requests
                    if path in (None, r["path"]) and action in (None, r["action"])]

    def fault(self, **spec):
        with self.app.cond:
            return self.app.add_fault(spec)

    def reset(self):
        with self.app.cond:
            self.app.faults.clear()
            self.app.requests.clear()

    def state(self):
        with self.app.cond:
            return self.app.snapshot()

    def turn(self, **body):
        with self.app.cond:
            self.app.turn.configure(body)

    def turn_state(self):
        with self.app.cond:
            return self.app.turn.snapshot()


def main(argv=None):
    parser = argparse.ArgumentParser(description="Kestrelon's local server (loopback only).")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="0 picks a free port")
    parser.add_argument("--state", help="keep registered hosts and accounts in this file across restarts")
    parser.add_argument("--fixture", default=DEFAULT_FIXTURE, help="technicians and teams (JSON)")
    parser.add_argument("--poll-wait", type=float, default=DEFAULT_POLL_WAIT,
                        help="seconds a poll is held when nothing arrives")
    parser.add_argument("--test-mode", action="store_true", help="answer the /_control/ paths")
    parser.add_argument("--quiet", action="store_true", help="no line per request on standard error")
    parser.add_argument("--sign-in-verifier", metavar="EMAIL",
                        help="read a password from standard input and print the fixture value for EMAIL")
    args = parser.parse_args(argv)

    if args.sign_in_verifier:
        password = getpass.getpass("Password: ") if sys.stdin.isatty() else sys.stdin.readline().rstrip("\n")
        print(json.dumps({"sign_in_key_sha256": secret_digest(sign_in_key(password, args.sign_in_verifier))}))
        return 0

    server = KestrelonServer(args.fixture, args.state, args.poll_wait, args.test_mode, args.port,
                             log=not args.quiet)
    print("listening on %s:%d" % (HOST, server.port), flush=True)

    def stop_on_signal(signum, frame):
        # serve_forever() returns once shutdown() is called from another thread; raising from the
        # handler instead can land inside a finaliser, where the exception is dropped and the server
        # keeps running.
        threading.Thread(target=server.httpd.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop_on_signal)
    try:
        server.httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        with server.app.cond:
            server.app.stopping = True
            server.app.cond.notify_all()
        server.httpd.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
