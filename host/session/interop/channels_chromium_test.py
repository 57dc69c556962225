#!/usr/bin/env python3
"""A host session's channel set as headless Chromium, standing for the technician, receives it.

usage: channels_chromium_test.py PATH/TO/kn_host_channels_peer

Our peer opens the session's six channels on its new connection, then an "echo" channel and a video
for the page's own checks, and offers. Chromium must see "input", "pointer", "audio", "voice", "files"
and "screen" with their delivery: ordered and reliable, or unordered without retransmissions. Runs as
the layer's own Chromium test does (same skips: 77).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "platform", "webrtc", "interop", "chromium"))
import chromium_peer_test as base  # noqa: E402

EXPECTED = [
    ("input", True, None), ("pointer", False, 0), ("audio", False, 0),
    ("voice", False, 0), ("files", True, None), ("screen", True, None),
]


def set_up(peer):
    peer.do({"do": "channel", "label": "echo"})
    peer.do({"do": "video", "codec": "H264"})
    peer.do({"do": "offer"})


def judge(result, peer):
    if "error" in result:
        return [result["error"]]
    seen = {c["label"]: c for c in result.get("channels", [])}
    problems = []
    for label, ordered, retransmits in EXPECTED:
        channel = seen.get(label)
        if channel is None:
            problems.append(f"Chromium did not receive {label!r} (it saw {sorted(seen)})")
            continue
        got = (channel["ordered"], channel["maxRetransmits"], channel["negotiated"])
        if got != (ordered, retransmits, False):
            problems.append(f"{label!r} arrived as ordered={got[0]}, maxRetransmits={got[1]}, negotiated={got[2]}")
    if not problems:
        print("Chromium received " + ", ".join(f"{l} ({'ordered' if o else 'unordered, 0 retransmissions'})"
                                               for l, o, _ in EXPECTED))
    return problems


if __name__ == "__main__":
    sys.exit(base.main(os.path.abspath(__file__), set_up, judge, __doc__))
