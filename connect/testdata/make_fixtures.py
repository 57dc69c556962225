#!/usr/bin/env python3
"""Makes the codec fixtures with outside encoders: Python's zlib (raw DEFLATE, wbits -15) for the
deflated control forms and the zstd command for a terminal stream. Run once from this folder; the tests
only read the files."""
import json
import struct
import subprocess
import zlib


def raw_deflate(data):
    c = zlib.compressobj(level=-1, method=zlib.DEFLATED, wbits=-15)
    return c.compress(data) + c.flush()


# A control message long enough to be deflated, written as compact JSON with sorted keys.
message = {"t": "files", "path": "/Users/demo/Documents",
           "items": [{"name": "report-%02d.txt" % i, "size": 1000 + i, "dir": False} for i in range(20)]}
text = json.dumps(message, separators=(",", ":"), sort_keys=True).encode()
assert len(text) >= 512
open("deflated_json.json", "wb").write(text)
open("deflated_json.bin", "wb").write(b"\x10" + struct.pack("<I", len(text)) + raw_deflate(text))

# Terminal output of 200 bytes for the terminal "tab-1", deflated (flags 1).
term = b"".join(b"drwxr-xr-x  2 demo staff  64 Dec 16 %02d:00 dir%d\r\n" % (i, i) for i in range(5))[:200]
assert len(term) == 200
tid = b"tab-1"
open("term_out.txt", "wb").write(term)
open("term_out.bin", "wb").write(bytes([0x11, 0, 1, len(tid)]) + tid + struct.pack("<I", len(term))
                                 + raw_deflate(term))

# A zstd stream of terminal text made by the zstd command with the terminal stream's settings (level 3,
# a 256 KiB window), to be fed to the unpacker in pieces.
lines = b"".join(b"%05d build step finished in %d ms\n" % (i, i * 7 % 1000) for i in range(400))
open("term_stream.txt", "wb").write(lines)
open("term_stream.zst", "wb").write(subprocess.run(["zstd", "-3", "--zstd=wlog=18", "-c", "--no-check"], input=lines,
                                                   capture_output=True, check=True).stdout)
