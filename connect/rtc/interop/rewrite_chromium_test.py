#!/usr/bin/env python3
"""The host's video glue against headless Chromium as the viewer.

usage: rewrite_chromium_test.py PATH/TO/kn_rtc_interop_peer

Our peer offers H.264 in the host's codec order with the playout-delay extension, rewrites its offer
(H.264 at level 5.2) and Chromium's answer (level 5.2 and the bitrate hints) as the host does; Chromium
must take the offer, and our peer the rewritten answer, and H.264 must flow at level 5.2. Runs in a
network namespace as the layer's own Chromium test does (same skips: 77).
"""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "platform", "webrtc", "interop", "chromium"))
import chromium_peer_test as base  # noqa: E402

PLAYOUT_DELAY = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay"


def set_up(peer):
    peer.do({"do": "channel", "label": "echo"})
    peer.do({"do": "video"})
    peer.do({"do": "offer"})


def video_section(sdp):
    start = sdp.find("m=video")
    end = sdp.find("\r\nm=", start + 1)
    return sdp[start:] if end < 0 else sdp[start:end]


def codecs_in_order(sdp):
    """(payload, name, fmtp) of the video section in the order of its m= line."""
    section = video_section(sdp)
    payloads = section.split("\r\n")[0].split()[3:]
    names = dict(re.findall(r"a=rtpmap:(\d+) ([^/\r\n]+)/", section))
    fmtps = dict(re.findall(r"a=fmtp:(\d+) ([^\r\n]*)", section))
    return [(p, names.get(p, ""), fmtps.get(p, "")) for p in payloads]


def rank(name, fmtp):
    """The host's order, as the test reads it from the wire: H.264 in packetization mode 1 first."""
    name = name.upper()
    if name == "H264":
        mode1 = "packetization-mode=1" in fmtp
        high = re.search(r"profile-level-id=640c", fmtp) is not None
        return (0 if mode1 else 2) + (0 if high else 1)
    return {"H265": 3, "VP9": 4, "VP8": 5, "AV1": 6}.get(name, 7)


def levels(fmtp):
    return re.findall(r"profile-level-id=([0-9a-fA-F]{6})", fmtp)


def judge(result, peer):
    if "error" in result:
        return [result["error"]]
    problems = []
    if result["echoes"] != result["sent"]:
        problems.append(f"echoes {result['echoes']} differ from what was sent {result['sent']}")
    video = result["video"]
    if video.get("mimeType") != "video/H264" or video["framesDecoded"] < 10:
        problems.append(f"video {video.get('mimeType')} with {video['framesDecoded']} frames decoded, not H.264")
    offer, answer = result.get("remoteSdp") or "", result.get("localSdp") or ""
    # The library puts each retransmission entry right after its codec; the order is the primaries'.
    order = [c for c in codecs_in_order(offer) if c[1].lower() != "rtx"]
    ranks = [rank(name, fmtp) for _, name, fmtp in order]
    if not order or order[0][1] != "H264" or ranks != sorted(ranks):
        problems.append(f"the offer's video payloads are not in the host's order: {order}")
    h264 = [fmtp for _, name, fmtp in order if name == "H264"]
    if not h264 or any(not levels(f) or any(not l.endswith("34") for l in levels(f)) for f in h264):
        problems.append(f"the offer's H.264 lines are not at level 5.2: {h264}")
    if PLAYOUT_DELAY not in video_section(offer) or PLAYOUT_DELAY not in video_section(answer):
        problems.append(f"the playout-delay extension was not negotiated (offer: {PLAYOUT_DELAY in offer}, "
                        f"answer: {PLAYOUT_DELAY in answer})")
        print("\n".join(l for l in (offer + answer).split("\r\n") if "extmap" in l or l.startswith("m=") or "a=send" in l or "a=recv" in l))
    # Our sender's codec comes from the rewritten answer: level 5.2 and the bitrate hints.
    start = len(peer.events)
    peer.do({"do": "stats"})
    stats = next((e for e in peer.events[start:] if e["event"] == "stats"), {"entries": []})
    entries = {e["id"]: e for e in stats["entries"]}
    sent = [e for e in stats["entries"] if e["type"] == "outbound-rtp" and e["values"].get("kind") == "video"]
    codec = entries.get(sent[0]["values"].get("codecId"), {}).get("values", {}) if sent else {}
    line = codec.get("sdpFmtpLine", "")
    if codec.get("mimeType") != "video/H264" or not levels(line) or not levels(line)[0].endswith("34"):
        problems.append(f"our sender's codec is {codec.get('mimeType')} with {line!r}, not H.264 at level 5.2")
    elif "x-google-max-bitrate=100000" not in line:
        problems.append(f"our sender's codec lacks the bitrate hints: {line!r}")
    if sent and sent[0]["values"].get("framesEncoded", 0) < 10:
        problems.append("our sender encoded fewer than 10 frames")
    if peer.errors:
        problems.append(f"our layer reported {peer.errors}")
    if not problems:
        print(f"offer order {[n for _, n, _ in order[:4]]}..., sending with {line}")
    return problems


if __name__ == "__main__":
    sys.exit(base.main(os.path.abspath(__file__), set_up, judge, __doc__))
