"""The "/turn" endpoint: a WebSocket that carries the client's TCP connections
to a TURN server, one id per connection.

Every message is one binary frame: kind (1 data, 2 open, 3 close), the
connection id (4 bytes, big-endian) and, for data, the TCP bytes. An open
joins the id to the TURN server's TCP port; data goes to that connection;
a close from the client ends it without an answer. What the TURN server
sends comes back as data frames, and its end of a connection as a close
frame.

The request must carry "X-Kestrelon-Turn": the TURN user name, a blank and
the lower-case hex HMAC-SHA256, keyed with the TURN credential, of the label
below followed by the user name.

The WebSocket itself (RFC 6455) is spoken here with the standard library: the
handshake, masked client frames, fragmented messages, ping and close.
"""

import base64
import hashlib
import hmac
import socket
import struct
import threading

LABEL = b"kestrelon-turn\n"
# The handshake's GUID (RFC 6455, section 1.3).
WS_GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
MAX_MESSAGE = 1 << 20
CHUNK = 65536
DATA, OPEN, CLOSE = 1, 2, 3


def header_value(username, credential):
    mac = hmac.new(credential.encode("utf-8"), LABEL + username.encode("utf-8"), hashlib.sha256).hexdigest()
    return username + " " + mac


def header_ok(value, username, credential):
    if not value or not username or not credential:
        return False
    return hmac.compare_digest(value.encode("utf-8", "replace"), header_value(username, credential).encode("utf-8"))


class TurnRelay:
    """What "/turn" knows: the TURN server, its credential, the faults to play
    and a record of what the clients did (under the app's lock)."""

    def __init__(self):
        self.port = None
        self.username = None
        self.credential = None
        self.faults = []         # {"fault": "refuse"|"close"|"flood", "id": n, "bytes": n}
        self.sessions = []       # per WebSocket: {"opens", "client_closes", "close_code", "refused"}

    def configure(self, body):
        for key in ("username", "credential"):
            if body.get(key) is not None and not isinstance(body.get(key), str):
                raise ValueError('"%s" must be text.' % key)
        if body.get("port") is not None:
            if not isinstance(body["port"], int) or not 0 < body["port"] < 65536:
                raise ValueError('"port" must be a port number.')
            self.port = body["port"]
        if "username" in body:
            self.username = body["username"]
        if "credential" in body:
            self.credential = body["credential"]
        fault = body.get("fault")
        if fault is not None:
            if fault not in ("refuse", "close", "flood"):
                raise ValueError('"fault" must be refuse, close or flood.')
            self.faults.append({"fault": fault, "id": int(body.get("id") or 1),
                                "bytes": min(int(body.get("bytes") or 0), 1 << 30)})

    def take_fault(self):
        return self.faults.pop(0) if self.faults else None

    def snapshot(self):
        return {"port": self.port, "sessions": [dict(s) for s in self.sessions]}


def _unmask(data, mask):
    # One big-integer XOR instead of a Python loop per byte.
    n = len(data)
    key = (mask * (n // 4 + 1))[:n]
    return (int.from_bytes(data, "little") ^ int.from_bytes(key, "little")).to_bytes(n, "little")


class WebSocketPeer:
    """The server side of one WebSocket on a connected socket."""

    def __init__(self, sock, reader):
        self.sock = sock
        self.reader = reader  # the request's buffered reader: it may hold bytes past the handshake
        self.write_lock = threading.Lock()
        self.closed = False

    def send_frame(self, opcode, payload=b""):
        head = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack(">H", n)
        else:
            head += bytes([127]) + struct.pack(">Q", n)
        with self.write_lock:
            if self.closed:
                return False
            try:
                self.sock.sendall(head + payload)
                return True
            except OSError:
                self.closed = True
                return False

    def send_binary(self, payload):
        return self.send_frame(2, payload)

    def _read_exact(self, n):
        data = self.reader.read(n)
        if len(data) != n:
            raise ConnectionError("closed")
        return data

    def read_message(self):
        """(opcode, payload) of the next whole message; control frames come
        as they are. Raises ConnectionError when the socket ends or breaks
        the rules."""
        opcode, parts = None, []
        while True:
            b0, b1 = self._read_exact(2)
            fin, op, masked, n = b0 & 0x80, b0 & 0x0F, b1 & 0x80, b1 & 0x7F
            if not masked:
                raise ConnectionError("client frames must be masked")
            if n == 126:
                n = struct.unpack(">H", self._read_exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read_exact(8))[0]
            if n > MAX_MESSAGE + 16:
                raise ConnectionError("frame too large")
            mask = self._read_exact(4)
            payload = _unmask(self._read_exact(n), mask) if n else b""
            if op >= 8:
                return op, payload
            if op != 0:
                opcode, parts = op, []
            parts.append(payload)
            if sum(map(len, parts)) > MAX_MESSAGE + 16:
                raise ConnectionError("message too large")
            if fin:
                return opcode, b"".join(parts)


def _refuse(handler, status, text):
    body = text.encode("utf-8")
    handler.send_response(status)
    handler.send_header("Content-Type", "text/plain")
    handler.send_header("Content-Length", str(len(body)))
    handler.send_header("Connection", "close")
    handler.end_headers()
    handler.wfile.write(body)
    handler.close_connection = True
    return status


def serve_turn(handler, app):
    """Runs one "/turn" WebSocket on the handler's connection until it ends;
    gives the HTTP status of the upgrade (101, or the refusal's)."""
    relay = app.turn
    with app.cond:
        port, username, credential = relay.port, relay.username, relay.credential
        fault = relay.take_fault()
        record = {"opens": [], "client_closes": [], "close_code": None, "refused": False}
        relay.sessions.append(record)
    if handler.headers.get("Upgrade", "").lower() != "websocket" or not handler.headers.get("Sec-WebSocket-Key"):
        return _refuse(handler, 400, "Upgrade to a WebSocket.")
    if port is None:
        return _refuse(handler, 503, "No TURN server here.")
    if not header_ok(handler.headers.get("X-Kestrelon-Turn"), username, credential):
        with app.cond:
            record["refused"] = True
        return _refuse(handler, 403, "The TURN proof doesn't match.")
    if fault and fault["fault"] == "refuse":
        with app.cond:
            record["refused"] = True
        return _refuse(handler, 503, "Injected refusal.")

    accept = base64.b64encode(hashlib.sha1(handler.headers["Sec-WebSocket-Key"].strip().encode() + WS_GUID).digest())
    # Written by hand: the handler's own status line would add headers a WebSocket client has no use for.
    handler.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    handler.wfile.flush()
    handler.close_connection = True
    sock = handler.connection
    # TURN packets go one small frame at a time: none may wait for the peer's acknowledgement.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(None)
    peer = WebSocketPeer(sock, handler.rfile)
    if fault and fault["fault"] == "close":
        sock.shutdown(socket.SHUT_RDWR)
        return 101

    conns = {}
    conns_lock = threading.Lock()

    def pump(cid, tcp):
        # TURN server -> client, then a close frame when the server's side ends first.
        try:
            while True:
                data = tcp.recv(CHUNK)
                if not data:
                    break
                if not peer.send_binary(bytes([DATA]) + struct.pack(">I", cid) + data):
                    break
        except OSError:
            pass
        with conns_lock:
            mine = conns.get(cid) is tcp
            if mine:
                del conns[cid]
        if mine:
            peer.send_binary(bytes([CLOSE]) + struct.pack(">I", cid))
        tcp.close()

    def flood(cid, total):
        # As fast as the socket takes it, until the client drops the id.
        chunk = bytes([DATA]) + struct.pack(">I", cid) + b"\0" * CHUNK
        sent = 0
        while sent < total:
            with conns_lock:
                if cid not in conns:
                    return
            if not peer.send_binary(chunk):
                return
            sent += CHUNK

    try:
        while True:
            opcode, payload = peer.read_message()
            if opcode == 8:
                code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
                with app.cond:
                    record["close_code"] = code
                peer.send_frame(8, payload[:2])
                break
            if opcode == 9:
                peer.send_frame(10, payload)
                continue
            if opcode != 2 or len(payload) < 5:
                continue
            kind, cid = payload[0], struct.unpack(">I", payload[1:5])[0]
            if kind == OPEN:
                with app.cond:
                    record["opens"].append(cid)
                try:
                    tcp = socket.create_connection(("127.0.0.1", port), timeout=10)
                    tcp.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    tcp.settimeout(None)
                except OSError:
                    peer.send_binary(bytes([CLOSE]) + struct.pack(">I", cid))
                    continue
                with conns_lock:
                    conns[cid] = tcp
                threading.Thread(target=pump, args=(cid, tcp), daemon=True).start()
                if fault and fault["fault"] == "flood" and fault["id"] == cid:
                    threading.Thread(target=flood, args=(cid, fault["bytes"] or (64 << 20)), daemon=True).start()
            elif kind == DATA:
                with conns_lock:
                    tcp = conns.get(cid)
                if tcp is not None:
                    try:
                        tcp.sendall(payload[5:])
                    except OSError:
                        pass
            elif kind == CLOSE:
                with app.cond:
                    record["client_closes"].append(cid)
                with conns_lock:
                    tcp = conns.pop(cid, None)
                if tcp is not None:
                    tcp.close()
    except (ConnectionError, OSError):
        pass
    finally:
        peer.closed = True
        with conns_lock:
            for tcp in conns.values():
                try:
                    tcp.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            conns.clear()
    return 101
