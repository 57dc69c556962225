#!/usr/bin/env bash
# Makes the decoder fixtures with outside encoders: Python's zlib and lzma modules and the zstd command.
# Run once by hand (the tests only read the files); kept so that the fixtures can be made again.
set -euo pipefail
cd "$(dirname "$0")"

python3 - <<'PY'
import lzma, zlib

lines = []
for i in range(60):
    lines.append(f"{i:04d} host: frame {i * 7 % 23} sent, {i * 131 % 997} bytes, lane {i % 4} ok\n")
text = "".join(lines).encode()
open("text.txt", "wb").write(text)

raw = zlib.compressobj(9, zlib.DEFLATED, -15)
open("text.deflate", "wb").write(raw.compress(text) + raw.flush())
open("text.zlib", "wb").write(zlib.compress(text, 6))

# Two messages of one raw DEFLATE stream, each ended with a sync flush.
sync = zlib.compressobj(6, zlib.DEFLATED, -15)
open("text_sync_1.deflate", "wb").write(sync.compress(text[:1000]) + sync.flush(zlib.Z_SYNC_FLUSH))
open("text_sync_2.deflate", "wb").write(sync.compress(text[1000:]) + sync.flush(zlib.Z_SYNC_FLUSH))

open("text.xz", "wb").write(lzma.compress(text))  # xz, preset 6, CRC64
open("text_sha256.xz", "wb").write(lzma.compress(text, check=lzma.CHECK_SHA256))
PY

# From a file the frame records its content size; from standard input it cannot.
zstd -q -f -19 text.txt -o text.zst
zstd -q -3 -c < text.txt > text_nosize.zst
