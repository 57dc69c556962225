"""The "/tunnel" endpoint: the relay of the own transport's tunnel.

Both sides of a session open a WebSocket here with "X-Kestrelon-Tunnel": the
pair id, the role ("host" or "viewer"), the TURN user name and the lower-case
hex HMAC-SHA256, keyed with the TURN credential, of the label below, the pair
id, the role and the user name, each after a line feed. Once both roles of a
pair are here each gets the text "paired"; from then on every binary message
goes to the other side as it stands. When one side leaves, the other gets
"alone". A second socket of the same role replaces the first.

Faults for tests (one per connection, in order): "refuse" answers 503 instead
of the upgrade, "hang" reads the request and never answers, "close" closes the
socket with the given code once it is paired, "drop" cuts the TCP connection
once it is paired; "kick" cuts every open socket.
"""

import base64
import hashlib
import hmac
import socket
import struct
import threading
import time

from turn import WS_GUID, WebSocketPeer, _refuse

LABEL = b"kestrelon-tunnel\n"
ROLES = ("host", "viewer")


def pairing_mac(pair, role, username, credential):
    message = LABEL + pair.encode() + b"\n" + role.encode() + b"\n" + username.encode("utf-8")
    return hmac.new(credential.encode("utf-8"), message, hashlib.sha256).hexdigest()


def parse_line(value, username, credential):
    """(pair, role) of a valid pairing line, else None."""
    if not value or not username or not credential:
        return None
    fields = value.split(" ")
    if len(fields) != 4:
        return None
    pair, role, user, mac = fields
    if len(pair) != 32 or any(c not in "0123456789abcdef" for c in pair) or role not in ROLES:
        return None
    if not hmac.compare_digest(user.encode("utf-8", "replace"), username.encode("utf-8")):
        return None
    if not hmac.compare_digest(mac.encode("ascii", "replace"), pairing_mac(pair, role, username, credential).encode()):
        return None
    return pair, role


class TunnelRelay:
    """Pairs and faults (under the app's lock) and a record of what happened."""

    def __init__(self):
        self.pairs = {}   # pair id -> {role: peer}
        self.faults = []  # {"fault": ..., "code": n}
        self.record = {"upgrades": 0, "refused": 0, "paired": 0, "relayed": 0}

    def configure(self, body):
        fault = body.get("fault")
        if fault is not None:
            if fault not in ("refuse", "hang", "close", "drop"):
                raise ValueError('"fault" must be refuse, hang, close or drop.')
            code = body.get("code", 4001)
            if not isinstance(code, int) or not 1000 <= code <= 4999:
                raise ValueError('"code" must be a close code.')
            for _ in range(max(1, min(int(body.get("count") or 1), 100))):
                self.faults.append({"fault": fault, "code": code})
        if body.get("clear"):
            self.faults = []
        if body.get("kick"):
            # Cut every socket at once, as a lost network would.
            for sides in self.pairs.values():
                for peer in sides.values():
                    try:
                        peer.sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

    def take_fault(self):
        return self.faults.pop(0) if self.faults else None

    def snapshot(self):
        return dict(self.record, faults=len(self.faults), open=sum(len(sides) for sides in self.pairs.values()))


def _close(peer, code):
    peer.send_frame(8, struct.pack(">H", code))


def serve_tunnel(handler, app):
    relay = app.tunnel
    with app.cond:
        username, credential = app.turn.username, app.turn.credential
        fault = relay.take_fault()
    if handler.headers.get("Upgrade", "").lower() != "websocket" or not handler.headers.get("Sec-WebSocket-Key"):
        return _refuse(handler, 400, "Upgrade to a WebSocket.")
    parsed = parse_line(handler.headers.get("X-Kestrelon-Tunnel"), username, credential)
    if parsed is None:
        with app.cond:
            relay.record["refused"] += 1
        return _refuse(handler, 403, "The pairing line doesn't match.")
    if fault and fault["fault"] == "refuse":
        with app.cond:
            relay.record["refused"] += 1
        return _refuse(handler, 503, "Injected refusal.")
    if fault and fault["fault"] == "hang":
        # Keep the connection open without an answer until the client gives up.
        handler.close_connection = True
        try:
            handler.connection.settimeout(30)
            while handler.connection.recv(4096):
                pass
        except OSError:
            pass
        return 0
    pair, role = parsed
    accept = base64.b64encode(hashlib.sha1(handler.headers["Sec-WebSocket-Key"].strip().encode() + WS_GUID).digest())
    handler.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    handler.wfile.flush()
    handler.close_connection = True
    sock = handler.connection
    # Datagrams go out one small frame at a time: none may wait for the peer's acknowledgement.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(None)
    peer = WebSocketPeer(sock, handler.rfile)
    other_role = "viewer" if role == "host" else "host"

    with app.cond:
        relay.record["upgrades"] += 1
        sides = relay.pairs.setdefault(pair, {})
        old = sides.get(role)
        sides[role] = peer
        other = sides.get(other_role)
    if old is not None:
        old.closed = True
        try:
            old.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    if other is not None:
        with app.cond:
            relay.record["paired"] += 1
        peer.send_frame(1, b"paired")
        other.send_frame(1, b"paired")
        if fault and fault["fault"] in ("close", "drop"):
            time.sleep(0.05)
            if fault["fault"] == "close":
                _close(peer, fault["code"])
            sock.shutdown(socket.SHUT_RDWR)
    else:
        peer.send_frame(1, b"alone")

    try:
        while True:
            opcode, payload = peer.read_message()
            if opcode == 8:
                _close(peer, struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1000)
                break
            if opcode == 9:
                peer.send_frame(10, payload)
            elif opcode == 2:
                with app.cond:
                    target = relay.pairs.get(pair, {}).get(other_role)
                    relay.record["relayed"] += 1
                if target is not None:
                    target.send_binary(payload)
    except (ConnectionError, OSError, ValueError):
        pass
    finally:
        peer.closed = True
        with app.cond:
            sides = relay.pairs.get(pair, {})
            gone = sides.get(role) is peer
            if gone:
                del sides[role]
            other = sides.get(other_role)
            if not sides:
                relay.pairs.pop(pair, None)
        if gone and other is not None:
            other.send_frame(1, b"alone")
    return 101
