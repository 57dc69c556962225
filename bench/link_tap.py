"""What crosses a veth link, by kind: a raw packet socket on the link's outer end (needs root) reads every
frame while it runs, and table() sorts them into kinds per direction.

UDP payloads are told apart by their first byte, as a WebRTC endpoint demultiplexes them: 0-3 STUN (the ICE
checks), 20-63 DTLS (data channels inside it on a WebRTC path, the own transport's records on its own),
128-191 RTP or RTCP (RTCP by its packet type 192-223 in the second byte). A 5-tuple that carried RTP is a
WebRTC session's path; a tuple whose STUN requests carry the WebRTC library's network-info attribute
(0xC057) and no RTP is one of its other connections (lanes); the rest is the own transport's. TCP is the
server link.

    tap = LinkTap("veth0"); tap.start(); ...; tap.stop(); print(tap.table(seconds))
"""
import socket
import struct
import threading
import time

ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4
RTCP_TYPES = {200: "SR", 201: "RR", 202: "SDES", 203: "BYE", 204: "APP", 205: "RTPFB", 206: "PSFB", 207: "XR"}
DTLS_TYPES = {20: "change cipher spec", 21: "alert", 22: "handshake", 23: "application data"}


class LinkTap:
    def __init__(self, interface):
        self.interface = interface
        self.frames = []          # (monotonic time, outgoing, frame bytes)
        self.running = False
        self.thread = None

    def start(self):
        self.sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        self.sock.bind((self.interface, 0))
        self.sock.settimeout(0.2)
        self.running = True
        self.began = time.monotonic()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while self.running:
            try:
                data, address = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            self.frames.append((time.monotonic(), address[2] == PACKET_OUTGOING, data))

    def stop(self):
        self.running = False
        self.thread.join(timeout=2)
        self.sock.close()
        self.ended = time.monotonic()
        return self.ended - self.began

    def kinds(self):
        """[(outgoing, kind, frame length)] for every frame read; kinds name the path by its tuple."""
        parsed = [(outgoing, _parse(frame), len(frame)) for _, outgoing, frame in self.frames]
        webrtc = {tuple_ for _, (tuple_, kind), _ in parsed if kind.startswith(("RTP", "RTCP"))}
        library = {tuple_ for _, (tuple_, kind), _ in parsed if kind.endswith("(WebRTC)")}
        result = []
        for outgoing, (tuple_, kind), length in parsed:
            kind = kind.replace(" (WebRTC)", "")
            if kind.startswith(("DTLS", "STUN")):
                owner = "WebRTC session" if tuple_ in webrtc else "WebRTC lane" if tuple_ in library else "own transport"
                kind = owner + " " + kind
            result.append((outgoing, kind, length))
        return result

    def table(self, seconds, out_name="viewer to host", in_name="host to viewer"):
        """A markdown table: per kind, packets and bytes per second each way (bytes with the link's
        Ethernet headers, as the link's own counters count them)."""
        sums = {}
        for outgoing, kind, length in self.kinds():
            entry = sums.setdefault(kind, [0, 0, 0, 0])
            entry[0 if outgoing else 2] += 1
            entry[1 if outgoing else 3] += length
        lines = ["| kind | %s pkt/s | %s B/s | %s pkt/s | %s B/s |" % (out_name, out_name, in_name, in_name),
                 "|---|---|---|---|---|"]
        total = [0, 0, 0, 0]
        for kind in sorted(sums, key=lambda k: -(sums[k][1] + sums[k][3])):
            e = sums[kind]
            total = [a + b for a, b in zip(total, e)]
            lines.append("| %s | %.2f | %.1f | %.2f | %.1f |" % (kind, e[0] / seconds, e[1] / seconds,
                                                               e[2] / seconds, e[3] / seconds))
        lines.append("| all | %.2f | %.1f | %.2f | %.1f |" % tuple(v / seconds for v in total))
        return "\n".join(lines)


def _parse(frame):
    """(5-tuple without direction, kind) of an Ethernet frame."""
    if len(frame) < 14:
        return None, "short frame"
    ethertype = struct.unpack("!H", frame[12:14])[0]
    if ethertype == 0x0800 and len(frame) >= 34:
        ihl = (frame[14] & 0x0F) * 4
        protocol = frame[23]
        source, target = frame[26:30], frame[30:34]
        payload = frame[14 + ihl:]
    elif ethertype == 0x86DD and len(frame) >= 54:
        protocol = frame[20]
        source, target = frame[22:38], frame[38:54]
        payload = frame[54:]
    elif ethertype == 0x0806:
        return None, "ARP"
    else:
        return None, "other (ethertype %04x)" % ethertype
    if protocol == 58:
        return None, "ICMPv6"
    if protocol == 1:
        return None, "ICMP"
    if protocol == 6 and len(payload) >= 20:
        ports = struct.unpack("!HH", payload[:4])
        key = ("tcp",) + tuple(sorted([(source, ports[0]), (target, ports[1])]))
        return key, "TCP (server link)"
    if protocol != 17 or len(payload) < 8:
        return None, "other IP (protocol %d)" % protocol
    ports = struct.unpack("!HH", payload[:4])
    key = ("udp",) + tuple(sorted([(source, ports[0]), (target, ports[1])]))
    data = payload[8:]
    if not data:
        return key, "UDP empty"
    b = data[0]
    if b < 4 and len(data) >= 20:
        method = struct.unpack("!H", data[:2])[0]
        names = {0x0001: "binding request", 0x0101: "binding response", 0x0011: "binding indication"}
        at, library = 20, False
        while at + 4 <= len(data):
            kind, size = struct.unpack("!HH", data[at:at + 4])
            library = library or kind == 0xC057
            at += 4 + (size + 3) // 4 * 4
        return key, "STUN %s%s" % (names.get(method, "0x%04x" % method), " (WebRTC)" if library else "")
    if 20 <= b <= 63:
        return key, "DTLS %s" % DTLS_TYPES.get(b, str(b))
    if 128 <= b <= 191 and len(data) >= 2:
        if 192 <= data[1] <= 223:
            return key, "RTCP %s" % RTCP_TYPES.get(data[1], str(data[1]))
        return key, "RTP payload type %d" % (data[1] & 0x7F)
    return key, "UDP other"
