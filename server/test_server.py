"""Tests of the local server: plain HTTP clients against a server on a free
loopback port, the way the program's host and viewer links talk to it."""

import base64
import concurrent.futures
import hashlib
import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accounts import sign_in_key, sign_in_key_email, totp_codes  # noqa: E402
import server as server_module  # noqa: E402
from server import KestrelonServer  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ENROLL_KEY = "KNE-7K3QD-M9XWA-2HRTB-PC4VN-8GJ6F"


def request(base, path, body=None, method="POST", raw=None, headers=None):
    """One request on a fresh connection: (status, parsed JSON or raw bytes, headers)."""
    parts = urllib.parse.urlsplit(base)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    try:
        payload = raw if raw is not None else (json.dumps(body).encode() if body is not None else None)
        all_headers = {"Content-Type": "application/json"}
        all_headers.update(headers or {})
        conn.request(method, path, body=payload, headers=all_headers)
        response = conn.getresponse()
        data = response.read()
        try:
            parsed = json.loads(data)
        except ValueError:
            parsed = data
        return response.status, parsed, response
    finally:
        conn.close()


class Client:
    """A server link as the program keeps one: hello, then poll and send."""

    def __init__(self, base, role, **extra):
        self.base = base
        status, answer, _ = request(base, "/api.php", dict({"a": "hello", "role": role,
                                                            "app": {"platform": "linux"}}, **extra))
        assert status == 200, answer
        self.cid, self.key, self.hello_msgs = answer["cid"], answer["key"], answer["msgs"]

    def call(self, action, **keys):
        return request(self.base, "/api.php", dict({"a": action, "cid": self.cid, "key": self.key}, **keys))[:2]

    def send(self, *messages):
        status, answer = self.call("send", msgs=list(messages))
        assert status == 200, answer

    def poll(self):
        status, answer = self.call("poll")
        assert status == 200, answer
        return answer["msgs"]


def account(base, action, **keys):
    return request(base, "/account.php", dict({"a": action, "app": {"platform": "linux", "version": "1"},
                                               "vault": 1}, **keys))[:2]


class ServerCase(unittest.TestCase):
    poll_wait = 20.0

    def setUp(self):
        self.server = KestrelonServer(poll_wait=self.poll_wait).start()
        self.base = self.server.url
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=4)

    def tearDown(self):
        self.server.stop()
        self.pool.shutdown(wait=True)

    def token_for(self, user_id):
        with self.server.app.cond:
            return self.server.app.accounts.issue_token(self.server.app.accounts.users[user_id])


class SignalRelayTest(ServerCase):
    def test_host_and_viewer_exchange_signal_messages(self):
        host = Client(self.base, "host")
        registered = host.hello_msgs[0]
        self.assertEqual(registered["t"], "registered")
        self.assertRegex(registered["id"], r"^[1-9][0-9]{8}$")
        self.assertTrue(registered["token"])
        viewer = Client(self.base, "viewer")

        # The host's poll is held when the request arrives; it must answer at once.
        held = self.pool.submit(host.poll)
        time.sleep(0.2)
        viewer.send({"t": "connect", "id": registered["id"], "name": "Ada",
                     "account_token": self.token_for("u-ada"), "from": "123456789", "from_token": "forged",
                     "verified": {"team": "Fake", "company": "Fake", "domain": "fake.example"}})
        (request_msg,) = held.result(timeout=5)
        self.assertEqual(request_msg["t"], "request")
        sid = request_msg["sid"]
        self.assertEqual(request_msg["ip"], "127.0.0.1")
        # The server vouches for the technician; client claims and secrets never pass.
        self.assertEqual(request_msg["account"], {"id": "u-ada", "name": "Ada Lindqvist",
                                                  "email": "ada@halden.example"})
        self.assertEqual(request_msg["verified"], {"team": "Halden IT", "company": "Halden Service AG",
                                                   "domain": "halden.example"})
        for absent in ("account_token", "from_token", "from"):
            self.assertNotIn(absent, request_msg)
        self.assertEqual(viewer.poll(), [{"t": "ringing", "sid": sid}])

        host.send({"t": "accept", "sid": sid})
        self.assertEqual(viewer.poll(), [{"t": "accepted", "sid": sid}])
        offer = {"t": "signal", "sid": sid, "data": {"description": {"type": "offer", "sdp": "v=0\r\n"}}}
        host.send(offer)
        self.assertEqual(viewer.poll(), [offer])
        candidate = {"t": "signal", "sid": sid, "data": {"candidate": {"candidate": "candidate:1 1 udp 1 ::1 9 typ host",
                                                                       "sdpMid": "0", "sdpMLineIndex": 0}}}
        viewer.send(candidate, {"t": "bye", "sid": sid})
        self.assertEqual(host.poll(), [candidate, {"t": "bye", "sid": sid}])

    def test_messages_reach_only_the_parties_of_a_session(self):
        host = Client(self.base, "host")
        host_id = host.hello_msgs[0]["id"]
        viewer = Client(self.base, "viewer")
        viewer.send({"t": "connect", "id": host_id})
        sid = host.poll()[0]["sid"]
        stranger = Client(self.base, "viewer")
        stranger.send({"t": "signal", "sid": sid, "data": {"go": "x"}}, {"t": "signal", "sid": "nope"})
        with self.server.app.cond:
            self.server.app.poll_wait = 0.2
        self.assertEqual(host.poll(), [])

    def test_a_session_ends_with_its_technicians_link(self):
        host = Client(self.base, "host")
        host_id = host.hello_msgs[0]["id"]
        viewer = Client(self.base, "viewer")
        viewer.send({"t": "connect", "id": host_id})
        sid = host.poll()[0]["sid"]
        self.assertEqual(len(self.server.app.signaling.sessions), 1)
        # The last message names no session: it reaches the host with the link's session; after it,
        # the session is gone.
        bye = {"t": "bye", "stats": {"end": "technician-ended"}}
        self.assertEqual(viewer.call("close", msgs=[bye])[0], 200)
        self.assertEqual(host.poll(), [dict(bye, sid=sid)])
        self.assertEqual(self.server.app.signaling.sessions, {})

    def test_connect_to_an_id_that_is_not_online_is_rejected(self):
        viewer = Client(self.base, "viewer")
        viewer.send({"t": "connect", "id": "111222333"})
        self.assertEqual(viewer.poll(), [{"t": "rejected", "code": "offline"}])

    def test_status_tells_awake_from_sleeping_hosts(self):
        awake, asleep = Client(self.base, "host"), Client(self.base, "host")
        self.assertEqual(asleep.call("sleep")[0], 200)
        ids = [awake.hello_msgs[0]["id"], asleep.hello_msgs[0]["id"], "999999999"]
        status, answer, _ = request(self.base, "/api.php", {"a": "status", "ids": ids})
        self.assertEqual((status, answer), (200, {"online": [ids[0]], "reachable": [ids[1]]}))

    def test_wake_answers_follow_the_host_or_the_control(self):
        awake = Client(self.base, "host")
        host_id = awake.hello_msgs[0]["id"]
        wake = lambda i: request(self.base, "/api.php", {"a": "wake", "id": i})[:2]
        self.assertEqual(wake(host_id), (200, {"code": "already-online", "message": ""}))
        self.assertEqual(wake("999999999")[1]["code"], "no-helper")
        self.assertEqual(request(self.base, "/_control/wake", {"id": "999999999", "code": "sent"})[0], 200)
        self.assertEqual(wake("999999999"), (200, {"code": "sent", "message": ""}))
        self.assertEqual(request(self.base, "/_control/wake", {"id": 5, "code": "sent"})[0], 400)
        self.assertEqual(request(self.base, "/api.php", {"a": "wake"})[0], 400)
        self.assertEqual(request(self.base, "/_control/reset", {})[0], 200)
        self.assertEqual(wake("999999999")[1]["code"], "no-helper")

    def test_invites_name_their_hub_and_meeting(self):
        hub = Client(self.base, "host")
        hub_id = hub.hello_msgs[0]["id"]
        lookup = lambda t: request(self.base, "/api.php", {"a": "invite_hub", "token": t, "hub": "111222333"})[:2]
        self.assertEqual(lookup("tok"), (200, {}))
        until = int(time.time()) + 3600
        self.assertEqual(hub.call("invite_set", token="tok", secret="s", until=until, origin="")[0], 200)
        self.assertEqual(lookup("tok"), (200, {"hub": hub_id}))
        self.assertEqual(hub.call("invite_set", token="tok", secret=5, until=until)[0], 400)
        self.assertEqual(request(self.base, "/api.php", {"a": "invite_set", "cid": "x", "key": "y", "token": "t",
                                                         "secret": "s", "until": 1})[0], 410)
        meeting = {"title": "Review", "start": 2000000000, "duration": 30, "organizer": "Ada", "status": "scheduled"}
        control = lambda b: request(self.base, "/_control/invite", b)[0]
        self.assertEqual(control({"token": "tok", "hub": None, "meeting": meeting}), 200)
        self.assertEqual(lookup("tok"), (200, {"meeting": meeting}))
        self.assertEqual(control({"token": "tok", "hub": "444555666", "until": 1}), 200)
        self.assertEqual(lookup("tok"), (200, {}), "an expired invite names no hub")
        self.assertEqual(control({"token": 7}), 400)
        self.assertEqual(request(self.base, "/_control/reset", {})[0], 200)
        self.assertEqual(lookup("tok"), (200, {}))

    def test_a_new_hello_ends_the_old_link_and_keeps_waiting_messages(self):
        first = Client(self.base, "host")
        registered = first.hello_msgs[0]
        held = self.pool.submit(first.call, "poll")
        time.sleep(0.2)
        second = Client(self.base, "host", id=registered["id"], token=registered["token"])
        self.assertEqual(held.result(timeout=5)[0], 410)
        self.assertEqual(second.hello_msgs[0]["id"], registered["id"])
        # Close, then hello: what came in between is delivered after the hello.
        self.assertEqual(second.call("close", msgs=[])[0], 200)
        self.server.inject([{"t": "wake", "macs": ["00:11:22:33:44:55"]}], host_id=registered["id"])
        third = Client(self.base, "host", id=registered["id"], token=registered["token"])
        self.assertEqual([m["t"] for m in third.hello_msgs], ["registered", "wake"])

    def test_host_keeps_its_id_across_restarts_with_a_state_file(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "state.json")
            with KestrelonServer(state=path, poll_wait=1) as first:
                registered = Client(first.url, "host").hello_msgs[0]
            with open(path, encoding="utf-8") as f:
                self.assertNotIn(registered["token"], f.read())
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            with KestrelonServer(state=path, poll_wait=1) as second:
                again = Client(second.url, "host", id=registered["id"], token=registered["token"]).hello_msgs[0]
                self.assertEqual(again["id"], registered["id"])
                stolen = Client(second.url, "host", id=registered["id"], token="guessed").hello_msgs[0]
                self.assertNotEqual(stolen["id"], registered["id"])


class DiagnosticsTest(ServerCase):
    def test_a_registered_computer_hears_the_reports_reference(self):
        host = Client(self.base, "host")
        registered = host.hello_msgs[0]
        report = {"id": registered["id"], "token": registered["token"], "kind": "requested", "text": "facts\nlog"}
        status, answer, _ = request(self.base, "/diag.php", report)
        self.assertEqual(status, 200)
        self.assertRegex(answer["ref"], r"^D-[0-9A-F]{8}$")
        kept = self.server.app.reports.kept[-1]
        self.assertEqual((kept["ref"], kept["id"], kept["kind"], kept["size"]), (answer["ref"], registered["id"], "requested", 9))
        # The request log keeps neither the token nor the text.
        logged = self.server.requests(path="/diag.php")[-1]["body"]
        self.assertEqual(logged, {"id": registered["id"], "kind": "requested"})

        for changed, status_wanted in ((dict(report, token="guessed"), 403), (dict(report, kind="other"), 400),
                                       (dict(report, text=7), 400), (dict(report, id="999999999"), 403)):
            status, answer, _ = request(self.base, "/diag.php", changed)
            self.assertEqual(status, status_wanted, changed)
            self.assertIsInstance(answer["error"], str)
        status, _, _ = request(self.base, "/diag.php", method="GET")
        self.assertEqual(status, 405)
        self.assertEqual(len(self.server.app.reports.kept), 1)


class BadInputTest(ServerCase):
    def test_bad_requests_get_clean_errors(self):
        host = Client(self.base, "host")
        link = {"cid": host.cid, "key": host.key}
        cases = [
            # (method, path, raw body, status, code)
            ("POST", "/api.php", b'{"a": "fly"}', 400, "unknown_action"),
            ("POST", "/account.php", b'{"a": "fly"}', 400, "unknown_action"),
            ("POST", "/api.php", b'{"a": "hello", "role"', 400, "bad_json"),
            ("POST", "/api.php", b'[{"a": "hello"}]', 400, "bad_json"),
            ("POST", "/api.php", b'{"a": "status", "ids": [NaN]}', 400, "bad_json"),
            ("POST", "/api.php", b'{"a": ' + b"[" * 100000 + b"]" * 100000 + b"}", 400, "bad_json"),
            ("POST", "/api.php", b'\xff\xfe{"a"}', 400, "bad_json"),
            ("POST", "/api.php", b'{"a": 7}', 400, "bad_action"),
            ("POST", "/api.php", b'{"a": "poll"}', 400, "bad_request"),
            ("POST", "/api.php", b'{"a": "poll", "cid": "nobody", "key": "k"}', 410, "link_closed"),
            ("POST", "/api.php", json.dumps(dict(link, a="poll", key="wrong")).encode(), 401, "link_key"),
            ("POST", "/api.php", json.dumps(dict(link, a="send", msgs={"t": "x"})).encode(), 400, "bad_request"),
            ("POST", "/api.php", b'{"a": "hello", "role": "admin"}', 400, "bad_request"),
            ("POST", "/account.php?a=enroll", b'{"a": "enroll_leave"}', 400, "bad_action"),
            ("POST", "/account.php", b'{"a": "login", "email": 5}', 400, "bad_request"),
            ("GET", "/api.php", None, 405, "method_not_allowed"),
            ("POST", "/elsewhere.php", b"{}", 404, "not_found"),
            ("GET", "/_control/state", None, 200, None),
        ]
        for method, path, raw, status, code in cases:
            with self.subTest(path=path, body=(raw or b"")[:40]):
                got_status, answer, _ = request(self.base, path, method=method, raw=raw)
                self.assertEqual(got_status, status, answer)
                if code is not None:
                    self.assertEqual(answer["code"], code)
                    self.assertIsInstance(answer["error"], str)

        # A body that is too large or has no length is refused before it is read.
        for headers, status in (({"Content-Length": str(64 * 1024 * 1024)}, 413),
                                ({"Transfer-Encoding": "chunked"}, 411)):
            conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
            conn.putrequest("POST", "/api.php")
            for name, value in headers.items():
                conn.putheader(name, value)
            conn.endheaders()
            self.assertEqual(conn.getresponse().status, status)
            conn.close()

        # A token that is not (or no longer) valid: 401 without a code, so that
        # the client signs out; malformed elements of a batch are dropped alone.
        self.assertEqual(account(self.base, "me", token=""), (401, {"error": "Please sign in again."}))
        self.assertEqual(host.call("send", msgs=[3, {"t": 1}, {"t": "stats"}]), (200, {"ok": True, "dropped": 2}))
        self.assertEqual(host.call("checkin")[0], 200)

    def test_no_action_fails_on_values_of_the_wrong_type(self):
        host = Client(self.base, "host").hello_msgs[0]
        link = Client(self.base, "viewer")
        valid = {"cid": link.cid, "key": link.key, "token": self.token_for("u-ada"),
                 "host_id": host["id"], "host_token": host["token"]}
        keys = ["id", "token", "msgs", "ids", "role", "sid", "counts", "days", "email", "auth_key", "password",
                "otp", "recovery_code", "first_name", "last_name", "increment", "rate", "currency", "ai_summaries",
                "name", "admin", "setup_code", "new_auth_key", "old_auth_key", "old", "code", "verifier",
                "credential", "info", "key", "brand_id", "lang", "relay", "health", "app"]
        with self.server.app.cond:
            self.server.app.poll_wait = 0.05
        bob = {"email": "bo@halden.example", "auth_key": sign_in_key("halden-test-bo-22", "bo@halden.example")}
        for path, table in server_module.ENDPOINTS.items():
            for action in table:
                for wrong in (1, [], {"t": 1}, True, "\ud800", ["a"]):
                    body = dict({key: wrong for key in keys}, **valid)
                    body["a"] = action
                    if action == "login":
                        body.update(bob)     # reaches the password check of an old account
                    with self.subTest(action=action, wrong=wrong):
                        self.assertLess(request(self.base, path, body)[0], 500)

    def test_control_paths_exist_only_in_test_mode(self):
        with KestrelonServer(test_mode=False, poll_wait=1) as plain:
            self.assertEqual(request(plain.url, "/_control/state", method="GET")[0], 404)


class AccountTest(ServerCase):
    def login(self, email, typed_password, **extra):
        return account(self.base, "login", email=email, auth_key=sign_in_key(typed_password, email),
                       lang="en", **extra)

    def test_sign_in_key_is_pbkdf2_of_the_password_and_the_trimmed_email(self):
        expected = base64.b64encode(hashlib.pbkdf2_hmac(
            "sha256", "pässword".encode(), b"morvane-signin-w4\nada@x.example", 600000, 32)).decode()
        self.assertEqual(sign_in_key("pässword", " \tAda@X.EXAMPLE\r\n\x0b\x00"), expected)
        for typed, salted in ((" A@B.example\n", "a@b.example"), ("\u00c4a@b.example", "\u00c4a@b.example"),
                              ("a@b.example\x0c", "a@b.example\x0c"), ("ZZ@b.example", "zz@b.example")):
            self.assertEqual(sign_in_key_email(typed), salted)

    def test_sign_in_round_trip(self):
        self.assertEqual(account(self.base, "status"), (200, {"needsSetup": False}))
        self.assertEqual(self.login("ada@halden.example", "wrong")[1]["code"], "password_invalid")
        # The e-mail as typed: blanks around it and upper case find the same account.
        status, answer = self.login(" Ada@Halden.example\n", "halden-test-ada-1")
        self.assertEqual(status, 200, answer)
        token, user = answer["token"], answer["user"]
        self.assertEqual((user["id"], user["email"], user["admin"], user["operator"]),
                         ("u-ada", "ada@halden.example", True, True))
        self.assertEqual((user["first_name"], user["last_name"], user["increment"]), ("Ada", "Lindqvist", 15))
        self.assertEqual(user["team"]["policy"]["recording_days"], 30)
        self.assertEqual(user["team"]["verification"]["status"], "verified")

        self.assertEqual(account(self.base, "me", token=token), (200, {"user": user}))
        people = account(self.base, "people", token=token)[1]["people"]
        self.assertEqual(sorted(p["id"] for p in people), ["u-bo", "u-cleo"])
        status, answer = account(self.base, "me_update", token=token, first_name="Ada", last_name="Berg")
        self.assertEqual(answer["user"]["name"], "Ada Berg")
        self.assertEqual(account(self.base, "team_policy_save", token=token, ai_summaries=False)[0], 200)
        self.assertFalse(account(self.base, "me", token=token)[1]["user"]["team"]["policy"]["ai_summaries"])
        host = Client(self.base, "host").hello_msgs[0]
        self.assertEqual(account(self.base, "register_host", token=token, host_id=host["id"],
                                 host_token=host["token"]), (200, {"ok": True}))
        # Reported health: none yet, then what the test set.
        self.assertEqual(account(self.base, "host_health", token=token, remote_id=host["id"]), (200, {}))
        values = {"diskFree": 10, "diskTotal": 20}
        self.assertEqual(request(self.base, "/_control/host_health",
                                 {"remote_id": host["id"], "health": values, "at": 1700000000})[0], 200)
        self.assertEqual(account(self.base, "host_health", token=token, remote_id=host["id"]),
                         (200, {"health": values, "at": 1700000000}))
        self.assertEqual(account(self.base, "host_health", remote_id=host["id"])[0], 401)
        self.assertEqual(account(self.base, "logout", token=token), (200, {"ok": True}))
        self.assertEqual(account(self.base, "me", token=token)[0], 401)

    def test_invitation_links(self):
        token = self.login("ada@halden.example", "halden-test-ada-1")[1]["token"]
        profile = {"name": "Ada", "company": "", "phone": "", "email": "", "website": "",
                   "portrait": base64.b64encode(b"\xff\xd8jpeg").decode()}
        status, answer = account(self.base, "invite_create", token=token, profile=profile)
        self.assertEqual(status, 200, answer)
        self.assertRegex(answer["url"], r"^http://127\.0\.0\.1:\d+/invite/[A-Za-z0-9_-]{24}$")
        second = account(self.base, "invite_create", token=token, profile=profile)[1]["url"]
        self.assertNotEqual(second, answer["url"])
        for body, code in (({"profile": profile}, 401),
                           ({"token": token}, 400),
                           ({"token": token, "profile": dict(profile, portrait="not base64!")}, 400),
                           ({"token": token, "profile": dict(profile, name="x" * 201)}, 400)):
            self.assertEqual(account(self.base, "invite_create", **body)[0], code, body)

    def test_old_account_moves_to_the_sign_in_key_once(self):
        status, answer = self.login("bo@halden.example", "halden-test-bo-22")
        self.assertEqual((status, answer["code"]), (401, "password_upgrade"))
        wrong = self.login("bo@halden.example", "halden-test-bo-22", password="not it")
        self.assertEqual(wrong[1]["code"], "password_invalid")
        moved = self.login("bo@halden.example", "halden-test-bo-22", password="halden-test-bo-22")
        self.assertEqual(moved[0], 200, moved[1])
        self.assertEqual(self.login("bo@halden.example", "halden-test-bo-22")[0], 200)

    def test_two_factor_codes(self):
        # RFC 6238's own example (SHA-1, 30 s): 94287082 at T=59, last six digits.
        rfc_secret = base64.b32encode(b"12345678901234567890").decode()
        self.assertEqual(totp_codes(rfc_secret, 59, window=0), ["287082"])

        email, password = "cleo@halden.example", "halden-test-cleo-3"
        key = sign_in_key(password, email)
        steps = [({}, 401, "2fa_required"), ({"otp": "000000"}, 401, "2fa_invalid"),
                 ({"otp": totp_codes("JBSWY3DPEHPK3PXP", time.time(), window=0)[0]}, 200, None),
                 ({"recovery_code": " rcvr-7q4m-2k9d "}, 200, None),
                 ({"recovery_code": "RCVR-7Q4M-2K9D"}, 401, "2fa_invalid")]   # used up
        for extra, status, code in steps:
            with self.subTest(extra=extra):
                got, answer = account(self.base, "login", email=email, auth_key=key, **extra)
                self.assertEqual(got, status, answer)
                self.assertEqual(answer.get("code"), code)

    def test_team_members(self):
        admin = self.token_for("u-ada")
        status, answer = account(self.base, "user_add", token=admin, name="Eva", email="eva@halden.example",
                                 admin=False, auth_key="k" * 44)
        self.assertEqual(status, 200, answer)
        users = {u["email"]: u for u in account(self.base, "users", token=admin)[1]["users"]}
        self.assertEqual(sorted(users), ["ada@halden.example", "bo@halden.example", "cleo@halden.example",
                                         "eva@halden.example"])
        self.assertEqual(users["bo@halden.example"]["last_active"], 1765000000)
        eva = users["eva@halden.example"]["id"]
        self.assertEqual(account(self.base, "user_add", token=admin, email="eva@halden.example",
                                 admin=False, auth_key="k")[0], 409)
        self.assertEqual(account(self.base, "user_update", token=admin, id=eva, name="Eva N", admin=True)[0], 200)
        self.assertEqual(account(self.base, "user_reset", token=admin, id=eva, auth_key="n" * 44)[0], 200)
        self.assertEqual(account(self.base, "user_remove", token=admin, id="u-ada")[1]["code"], "user_self")
        self.assertEqual(account(self.base, "user_remove", token=admin, id="u-dag")[0], 404)   # other team
        self.assertEqual(account(self.base, "user_remove", token=admin, id=eva)[0], 200)
        status, answer = account(self.base, "users", token=self.token_for("u-bo"))
        self.assertEqual((status, answer["code"]), (403, "admin_required"))

    def test_single_sign_on(self):
        self.assertEqual(account(self.base, "sso_discover", email="ada@halden.example"), (200, {"sso": False}))
        start = account(self.base, "sso_discover", email="dag@norrvik.example")[1]["start"]
        status, answer = account(self.base, "login", email="dag@norrvik.example", auth_key="x")
        self.assertEqual((status, answer["code"], answer["sso"]["start"]), (403, "sso_required", start))

        verifier = "v" * 43
        challenge = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).decode().rstrip("=")
        query = urllib.parse.urlencode({"client": "app", "challenge": challenge, "state": "s1", "return": "scheme"})
        start_path = urllib.parse.urlsplit(start)

        def sign_in_at_provider():
            status, _, response = request(self.base, start_path.path + "?" + start_path.query + "&" + query,
                                          method="GET")
            self.assertEqual(status, 302)
            back = urllib.parse.urlsplit(response.getheader("Location"))
            self.assertEqual((back.scheme, back.netloc), ("kestrelon", "sso"))
            items = dict(urllib.parse.parse_qsl(back.query))
            self.assertEqual(items["state"], "s1")
            return items["code"]

        # A verifier that doesn't fit the challenge fails, and uses the code up.
        code = sign_in_at_provider()
        self.assertEqual(account(self.base, "sso_exchange", code=code, verifier="w" * 43)[1]["code"], "sso_failed")
        self.assertEqual(account(self.base, "sso_exchange", code=code, verifier=verifier)[1]["code"], "sso_code")
        status, answer = account(self.base, "sso_exchange", code=sign_in_at_provider(), verifier=verifier, lang="en")
        self.assertEqual((status, answer["user"]["id"]), (200, "u-dag"))

    def test_enrolment_with_a_key(self):
        host = Client(self.base, "host").hello_msgs[0]
        proof = {"host_id": host["id"], "host_token": host["token"]}
        typed = ENROLL_KEY.lower().replace("-", " ").replace("0", "o")
        status, answer, _ = request(self.base, "/account.php?a=enroll", dict(
            proof, a="enroll", key=typed, info={"computer": "Lab", "platform": "linux"}))
        self.assertEqual((status, answer), (200, {"team": "Halden IT", "technician": "Ada Lindqvist",
                                                  "added": True}))
        again = request(self.base, "/account.php?a=enroll", dict(proof, a="enroll", key=ENROLL_KEY))[1]
        self.assertFalse(again["added"])
        refused = request(self.base, "/account.php?a=enroll",
                          dict(proof, a="enroll", key="KNE-00000-00000-00000-00000-00000"))
        self.assertEqual(refused[0], 404)
        forged = request(self.base, "/account.php?a=enroll", dict(proof, a="enroll", key=ENROLL_KEY,
                                                                   host_token="guess"))
        self.assertEqual(forged[0], 403)
        left = request(self.base, "/account.php?a=enroll_leave", dict(proof, a="enroll_leave"))
        self.assertEqual(left[:2], (200, {"left": 1}))

    def test_first_account_with_the_setup_code(self):
        with KestrelonServer(fixture={"setup_code": "SETUP-1234"}, poll_wait=1) as fresh:
            self.assertEqual(account(fresh.url, "status"), (200, {"needsSetup": True}))
            body = {"name": "Ines", "email": "ines@example.org", "auth_key": "k" * 44}
            self.assertEqual(account(fresh.url, "setup", setup_code="wrong", **body)[0], 403)
            status, answer = account(fresh.url, "setup", setup_code="SETUP-1234", **body)
            self.assertEqual((status, answer["user"]["admin"]), (200, True))
            self.assertEqual(account(fresh.url, "status"), (200, {"needsSetup": False}))
            self.assertEqual(account(fresh.url, "setup", setup_code="SETUP-1234", **body)[0], 409)


class FaultTest(ServerCase):
    def test_faults_replace_delay_or_break_an_answer(self):
        host = Client(self.base, "host")
        self.server.fault(path="/api.php", action="send", status=503)
        self.assertEqual(host.call("send", msgs=[])[0], 503)
        self.assertEqual(host.call("send", msgs=[])[0], 200)       # times=1 by default

        self.server.fault(action="checkin", broken=True)
        status, body = host.call("checkin")
        self.assertEqual(status, 200)
        self.assertIsInstance(body, bytes)
        self.assertRaises(ValueError, json.loads, body)

        self.server.fault(action="status", delay=0.3)
        started = time.monotonic()
        self.assertEqual(request(self.base, "/api.php", {"a": "status", "ids": []})[0], 200)
        self.assertGreaterEqual(time.monotonic() - started, 0.3)

        self.server.fault(path="/account.php", action="me", drop=True)
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            account(self.base, "me", token="t")

        sent = self.server.requests(path="/api.php", action="send")
        self.assertEqual([r["body"]["msgs"] for r in sent], [[], []])
        self.assertEqual(sent[0]["body"]["cid"], host.cid)

    def test_command_line_server_with_control_paths(self):
        process = subprocess.Popen([sys.executable, os.path.join(HERE, "server.py"), "--port", "0",
                                    "--test-mode", "--poll-wait", "5", "--quiet"],
                                   stdout=subprocess.PIPE, text=True)
        try:
            first = process.stdout.readline().strip()
            self.assertRegex(first, r"^listening on 127\.0\.0\.1:\d+$")
            base = "http://" + first.split()[-1]
            host = Client(base, "host")
            host_id = host.hello_msgs[0]["id"]
            self.assertEqual(request(base, "/_control/fault", {"action": "poll", "status": 500, "times": 2})[0], 200)
            self.assertEqual(host.call("poll")[0], 500)
            self.assertEqual(host.call("poll")[0], 500)
            self.assertEqual(request(base, "/_control/inject",
                                     {"to": host_id, "msgs": [{"t": "wake", "macs": []}]})[:2],
                             (200, {"queued": 1}))
            self.assertEqual(host.poll(), [{"t": "wake", "macs": []}])
            log = request(base, "/_control/requests", method="GET")[1]
            self.assertEqual([r["action"] for r in log["requests"]], ["hello", "poll", "poll", "poll"])
            self.assertEqual(log["requests"][0]["body"]["app"], {"platform": "linux"})
            state = request(base, "/_control/state", method="GET")[1]
            self.assertEqual(state["hosts"], [{"id": host_id, "online": True}])
            self.assertEqual(request(base, "/_control/reset", {})[:2], (200, {"ok": True}))
            self.assertEqual(request(base, "/_control/requests", method="GET")[1]["requests"], [])
        finally:
            process.terminate()
            try:
                code = process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                code = process.wait()
            process.stdout.close()
            self.assertEqual(code, 0)



class TurnTest(ServerCase):
    """"/turn" against a TCP echo server in the TURN server's place."""

    def setUp(self):
        super().setUp()
        import socket
        import threading
        self.echo = socket.create_server(("127.0.0.1", 0))
        self.echo_conns = []

        def serve():
            while True:
                try:
                    conn, _ = self.echo.accept()
                except OSError:
                    return
                self.echo_conns.append(conn)
                threading.Thread(target=self._echo, args=(conn,), daemon=True).start()

        threading.Thread(target=serve, daemon=True).start()
        self.server.turn(port=self.echo.getsockname()[1], username="u-turn", credential="c-turn")

    def tearDown(self):
        self.echo.close()
        super().tearDown()

    @staticmethod
    def _echo(conn):
        try:
            while True:
                data = conn.recv(65536)
                if not data or data == b"bye":
                    break
                conn.sendall(data)
        except OSError:
            pass
        conn.close()

    def upgrade(self, header):
        import socket
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall(("GET /turn HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\nX-Kestrelon-Turn: %s\r\n\r\n"
                      % (key, header)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = sock.recv(1)
            if not chunk:
                break
            head += chunk
        status = int(head.split(b" ")[1]) if head else 0
        if status == 101:
            expected = base64.b64encode(hashlib.sha1(key.encode() + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
            self.assertIn(b"Sec-WebSocket-Accept: " + expected, head)
        return status, sock

    @staticmethod
    def send(sock, payload, opcode=2):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([0x80 | opcode]) + (bytes([0x80 | n]) if n < 126 else bytes([0x80 | 126]) + n.to_bytes(2, "big"))
        sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    @staticmethod
    def receive(sock):
        def exact(n):
            data = b""
            while len(data) < n:
                chunk = sock.recv(n - len(data))
                if not chunk:
                    raise ConnectionError
                data += chunk
            return data
        b0, b1 = exact(2)
        n = b1 & 0x7F
        if n == 126:
            n = int.from_bytes(exact(2), "big")
        elif n == 127:
            n = int.from_bytes(exact(8), "big")
        return b0 & 0x0F, exact(n)

    def test_carries_connections_by_id_after_checking_the_proof(self):
        import turn
        self.assertEqual(self.upgrade("u-turn " + "0" * 64)[0], 403)
        self.assertEqual(self.upgrade(turn.header_value("u-turn", "other"))[0], 403)
        status, sock = self.upgrade(turn.header_value("u-turn", "c-turn"))
        self.assertEqual(status, 101)
        self.send(sock, b"\x02\x00\x00\x00\x01")
        self.send(sock, b"\x02\x00\x00\x00\x02")
        self.send(sock, b"\x01\x00\x00\x00\x02hello")
        self.assertEqual(self.receive(sock), (2, b"\x01\x00\x00\x00\x02hello"))
        self.send(sock, b"\x01\x00\x00\x00\x09nobody")   # unknown id: dropped
        self.send(sock, b"\x03\x00\x00\x00\x01")           # the client's close: no answer
        self.send(sock, b"\x01\x00\x00\x00\x02bye")      # the TURN side ends: a close frame comes back
        self.assertEqual(self.receive(sock), (2, b"\x03\x00\x00\x00\x02"))
        self.send(sock, (1000).to_bytes(2, "big"), opcode=8)
        self.assertEqual(self.receive(sock), (8, (1000).to_bytes(2, "big")))
        sock.close()
        deadline = time.time() + 5
        while self.server.turn_state()["sessions"][-1]["close_code"] is None and time.time() < deadline:
            time.sleep(0.02)
        session = self.server.turn_state()["sessions"][-1]
        self.assertEqual((session["opens"], session["client_closes"], session["close_code"]), ([1, 2], [1], 1000))

    def test_faults_refuse_close_and_flood(self):
        import turn
        good = turn.header_value("u-turn", "c-turn")
        self.server.turn(fault="refuse")
        self.assertEqual(self.upgrade(good)[0], 503)
        self.server.turn(fault="close")
        status, sock = self.upgrade(good)
        self.assertEqual(status, 101)
        self.assertEqual(sock.recv(1), b"")
        self.server.turn(fault="flood", id=1, bytes=1 << 20)
        status, sock = self.upgrade(good)
        self.send(sock, b"\x02\x00\x00\x00\x01")
        got = 0
        while got < 1 << 20:
            opcode, payload = self.receive(sock)
            self.assertEqual(payload[:5], b"\x01\x00\x00\x00\x01")
            got += len(payload) - 5
        sock.close()
        with self.assertRaises(ValueError):
            self.server.turn(fault="melt")


if __name__ == "__main__":
    unittest.main()
