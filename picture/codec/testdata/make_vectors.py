#!/usr/bin/env python3
"""Writes the screen codec's shared test vectors: message sequences as the host sends them, each with
what a viewer must make of them (the records of every batch, the damaged batches, the final order of its
tile cache and a hash of its final picture).

Written on its own, from the layouts, with its own record writer, packer, tile cache and drawing, so that
a change to either end of the C++ codec shows up as a difference against these files. Run it from any
folder; it rewrites vectors/*.bin and vectors/*.json next to itself. zstd frames come from the zstd
command. Every value is fixed: the files only change when this script does.

A .bin file is the messages one after another, each as a u32 little-endian length and its bytes.
"""

import json
import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "vectors")
M64 = (1 << 64) - 1

# --- the content hash (pixels B G R A, rows hashed on their own) ---

P1, P2, P3, P4 = 0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9, 0x85EBCA77C2B2AE63
G = 0x9E3779B97F4A7C15


def rotl(v, r):
    return ((v << r) | (v >> (64 - r))) & M64


def rnd(acc, w):
    return (rotl((acc + w * P2) & M64, 31) * P1) & M64


def hash_pixels(rows_bytes, width):
    """rows_bytes: list of bytes objects, one per row, each width*4 long."""
    a1, a2, a3, a4 = (P1 + P2) & M64, P2, (width * 131 + len(rows_bytes)) & M64, (-G) & M64
    for row in rows_bytes:
        o, n = 0, len(row)
        while o + 32 <= n:
            w = struct.unpack_from("<4Q", row, o)
            a1, a2, a3, a4 = rnd(a1, w[0]), rnd(a2, w[1]), rnd(a3, w[2]), rnd(a4, w[3])
            o += 32
        while o + 8 <= n:
            a1 = rnd(a1, struct.unpack_from("<Q", row, o)[0])
            o += 8
        if o + 4 <= n:
            a2 = rnd(a2, struct.unpack_from("<I", row, o)[0])
    h = (rotl(a1, 1) + rotl(a2, 7) + rotl(a3, 12) + rotl(a4, 18)) & M64
    for a in (a1, a2, a3, a4):
        h = (((h ^ rnd(0, a)) * P1) + P4) & M64
    h = (h + width * len(rows_bytes) * 4) & M64
    h ^= h >> 33
    h = (h * P2) & M64
    h ^= h >> 29
    h = (h * P3) & M64
    h ^= h >> 32
    return h


# --- the viewer's tile cache, as its contract fixes it ---

class LRU:
    def __init__(self, capacity):
        self.capacity = capacity
        self.slots = {}
        self.keys = [0] * capacity
        self.values = [None] * capacity
        self.prev = [-1] * capacity
        self.next = [-1] * capacity
        self.head = self.tail = -1
        self.used = 0

    def _unlink(self, i):
        p, n = self.prev[i], self.next[i]
        if p < 0:
            self.head = n
        else:
            self.next[p] = n
        if n < 0:
            self.tail = p
        else:
            self.prev[n] = p
        self.prev[i] = self.next[i] = -1

    def _front(self, i):
        self.next[i], self.prev[i] = self.head, -1
        if self.head >= 0:
            self.prev[self.head] = i
        self.head = i
        if self.tail < 0:
            self.tail = i

    def peek(self, key):
        return self.values[self.slots[key]] if key in self.slots else None

    def get(self, key):
        if key not in self.slots:
            return None
        i = self.slots[key]
        if i != self.head:
            self._unlink(i)
            self._front(i)
        return self.values[i]

    def insert(self, key, value):
        if self.used < self.capacity:
            i = self.used
            self.used += 1
        else:
            i = self.tail
            self._unlink(i)
            self.slots.pop(self.keys[i], None)
        self.keys[i], self.values[i] = key, value
        self.slots[key] = i
        self._front(i)

    def set(self, key, value):
        if key in self.slots:
            self.get(key)
            self.values[self.slots[key]] = value
        else:
            self.insert(key, value)

    def order(self):
        out, i = [], self.head
        while i >= 0:
            out.append(self.keys[i])
            i = self.next[i]
        return out


# --- record writer ---

u16 = lambda v: struct.pack("<H", v)
u32 = lambda v: struct.pack("<I", v)
u64 = lambda v: struct.pack("<Q", v)
OPS = ["cached", "solid", "palette", "jpeg", "scroll", "patch", "move", "webp", "qoi", "refine", "quarters",
       "stored", "keep", "intra", "intraImage", "half", "intraExact", "recall"]
OP = {name: i for i, name in enumerate(OPS)}


def solid_body(bgr):
    return bytes(bgr)


def palette_body(colors, bits, indices, w, h):
    """colors: list of (b, g, r); indices: h rows of w indices, packed from each byte's low bit."""
    out = bytearray([len(colors) - 1])
    for c in colors:
        out += bytes(c)
    out.append(bits)
    for row in indices:
        packed = bytearray((w * bits + 7) // 8)
        for x, v in enumerate(row):
            bit = x * bits
            packed[bit // 8] |= v << (bit % 8)
        out += packed
    return bytes(out)


class Batch:
    """Records of one batch, with a summary line per record as the reader must see it."""

    def __init__(self):
        self.body = bytearray()
        self.lines = []

    def tile(self, tile, op, h, payload=b"", line=None, keep=0):
        self.body += u16(tile) + bytes([OP[op] | keep]) + u64(h) + payload
        self.lines.append(line or f"{op} {tile} {h:#018x}")

    def frame(self, op, payload, line):
        self.body += u16(0xFFFF) + bytes([OP[op]]) + payload
        self.lines.append(line)


# --- the viewer's picture, for the records that draw without an image decoder ---

class Viewer:
    def __init__(self, width, height, slots):
        self.w, self.h = width, height
        self.px = bytearray(width * height * 4)
        self.cache = LRU(max(16, min(16384, slots)))
        self.cols = (width + 63) // 64

    def rect(self, t):
        x, y = (t % self.cols) * 64, (t // self.cols) * 64
        return x, y, min(64, self.w - x), min(64, self.h - y)

    def read(self, x, y, w, h):
        return [bytes(self.px[((y + r) * self.w + x) * 4:((y + r) * self.w + x + w) * 4]) for r in range(h)]

    def write(self, x, y, rows):
        for r, row in enumerate(rows):
            at = ((y + r) * self.w + x) * 4
            self.px[at:at + len(row)] = row

    def decode(self, kind, content, w, h):
        if kind == "solid":
            b, g, r = content
            return [bytes([b, g, r, 255]) * w for _ in range(h)]
        colors, bits, indices = content
        return [b"".join(bytes(colors[v]) + b"\xff" for v in row) for row in indices]

    def picture_hash(self):
        return hash_pixels(self.read(0, 0, self.w, self.h), self.w)


# --- packing and messages ---

def zstd(data):
    return subprocess.run(["zstd", "-3", "-q", "-c"], input=bytes(data), capture_output=True, check=True).stdout


def part_messages(generation, frame, flags, raw, packed, last, size):
    out, at = [], 0
    while True:
        piece = packed[at:at + size]
        at += len(piece)
        final = at >= len(packed)
        f = (flags | (1 if last else 0)) if final else ((flags & 0xF6) | 0x08)
        out.append(bytes([1, generation]) + u32(frame) + bytes([f]) + u32(raw) + bytes(piece))
        if final:
            return out


def setup_message(generation, width, height, slots=16384, tile=64, reduction=0, icc=b"", scroll_back=0):
    return (bytes([3, generation]) + u16(width) + u16(height) + u16(tile) + u32(slots) + bytes([reduction]) +
            u32(len(icc)) + icc + bytes([scroll_back]))


class Vector:
    def __init__(self, name):
        self.name = name
        self.messages = []
        self.expected = {"batches": []}
        self.viewer = None
        self.generation = 0
        self.stream_count = 0
        self.drawable = True

    def setup(self, generation, width, height, slots=16384, **tail):
        self.messages.append(setup_message(generation, width, height, slots, **tail))
        self.viewer = Viewer(width, height, slots)
        self.generation = generation
        self.stream_count = 0
        self.expected.update(width=width, height=height)

    def send(self, batch, frame, form="zstd", last=True, size=24000, apply=None, generation=None, damaged=False,
             counter=None, reports=False):
        raw = bytes(batch.body)
        if form == "stored":
            flags, packed = 0x02, raw
        elif form == "zstd":
            flags, packed = 0x10, zstd(raw)
        elif form == "stream":
            count = self.stream_count if counter is None else counter
            flags, packed = 0x40, bytes([count]) + zstd(raw)
            if not damaged:
                self.stream_count = (self.stream_count + 1) & 0xFF
        else:  # a raw flags value with the bytes as they are (forms this program never writes)
            flags, packed = form, raw
        gen = self.generation if generation is None else generation
        self.messages += part_messages(gen, frame, flags, len(raw), packed, last, size)
        if gen != self.generation:
            return  # passed over without a trace
        if damaged:
            # reports: the first failed stream batch, which tells the host that the stream broke
            self.expected["batches"].append({"frame": frame, "damaged": True, "reportsBrokenStream": reports})
            return
        self.expected["batches"].append({"frame": frame, "complete": last, "records": batch.lines})
        if apply:
            apply(self.viewer)

    def write(self):
        v = self.viewer
        # Records whose content needs an image decoder are only parsed here: the cache and picture they
        # leave depend on whether their bytes decode, so such vectors state neither.
        self.expected["cache"] = [f"{k:#018x}" for k in v.cache.order()] if self.drawable else None
        self.expected["picture"] = f"{v.picture_hash():#018x}" if self.drawable else None
        with open(os.path.join(OUT, self.name + ".bin"), "wb") as f:
            for m in self.messages:
                f.write(u32(len(m)) + m)
        with open(os.path.join(OUT, self.name + ".json"), "w") as f:
            json.dump(self.expected, f, indent=1)
            f.write("\n")


# --- drawing helpers (what the viewer does with a record) ---

def draw_content(tile, h, kind, content, method="insert"):
    def apply(v):
        x, y, w, hh = v.rect(tile)
        rows = v.decode(kind, content, w, hh)
        v.write(x, y, rows)
        getattr(v.cache, method)(h, rows)
    return apply


def draw_cached(tile, h):
    def apply(v):
        rows = v.cache.get(h)
        if rows:
            x, y, _, _ = v.rect(tile)
            v.write(x, y, rows)
    return apply


def draw_patch(tile, h, px, py, pw, ph, kind, content):
    def apply(v):
        x, y, w, hh = v.rect(tile)
        v.write(x + px, y + py, v.decode(kind, content, pw, ph))
        v.cache.insert(h, v.read(x, y, w, hh))
    return apply


def draw_quarters(tile, h, parts):
    def apply(v):
        x, y, w, hh = v.rect(tile)
        for q, part in enumerate(parts):
            qx, qy = x + (q & 1) * 32, y + (q >> 1) * 32
            if part[0] == 1:
                source = v.cache.peek(part[1])
                if source:
                    n = part[2]
                    sx, sy = (n & 1) * 32, (n >> 1) * 32
                    v.write(qx, qy, [row[sx * 4:(sx + 32) * 4] for row in source[sy:sy + 32]])
            elif part[0] == 2:
                v.write(qx, qy, v.decode(part[1], part[2], 32, 32))
        v.cache.insert(h, v.read(x, y, w, hh))
    return apply


def draw_move(sx, sy, w, h, dx, dy):
    def apply(v):
        v.write(dx, dy, v.read(sx, sy, w, h))
    return apply


def both(*steps):
    def apply(v):
        for s in steps:
            s(v)
    return apply


# --- the vectors ---

def key(n):
    """Fixed, spread-out tile hashes."""
    return (n * 0x9E3779B97F4A7C15 + 0x1234567) & M64


def colour(n):
    return ((n * 37) & 0xFF, (n * 91) & 0xFF, (n * 173) & 0xFF)


def fill_all(vec, frame, tiles, first_key, form="zstd", size=24000):
    batch, steps = Batch(), []
    for t in range(tiles):
        c = colour(first_key + t)
        batch.tile(t, "solid", key(first_key + t), solid_body(c))
        steps.append(draw_content(t, key(first_key + t), "solid", c))
    vec.send(batch, frame, form=form, apply=both(*steps), size=size)


def vector_records():
    """Every op the viewer can draw without an image decoder, on a grid with cut edge tiles."""
    vec = Vector("records")
    vec.setup(1, 200, 130)  # 4 x 3 tiles; the last column 8 wide, the last row 2 high
    fill_all(vec, 1, 12, 100)

    b, steps = Batch(), []
    # cached: tile 5 takes the content filed for tile 1 (both full tiles)
    b.tile(5, "cached", key(101))
    steps.append(draw_cached(5, key(101)))
    # palette with 3 colours at 2 bits on the 8 x 64 edge tile 3, keep and fine set
    colors = [(10, 20, 30), (200, 100, 50), (0, 0, 255)]
    idx = [[(x + y) % 3 for x in range(8)] for y in range(64)]
    b.tile(3, "palette", key(500), palette_body(colors, 2, idx, 8, 64), keep=0xC0,
           line=f"palette 3 {key(500):#018x} keep 0xc0")
    steps.append(draw_content(3, key(500), "palette", (colors, 2, idx)))
    # patch of 5 x 2 at (60, 10) with a 3-colour palette: 2 bytes a row
    pidx = [[0, 1, 2, 1, 0], [2, 2, 1, 0, 0]]
    b.tile(0, "patch", key(501), bytes([59, 10, 4, 1, OP["palette"]]) + palette_body(colors, 2, pidx, 5, 2),
           line=f"patch 0 {key(501):#018x} 59,10 5x2 palette")
    steps.append(draw_patch(0, key(501), 59, 10, 5, 2, "palette", (colors, 2, pidx)))
    # move 100 x 50 from (10, 20) to (90, 70)
    b.frame("move", u16(10) + u16(20) + u16(100) + u16(50) + u16(90) + u16(70), "move 10,20 100x50 -> 90,70")
    steps.append(draw_move(10, 20, 100, 50, 90, 70))
    # scroll of the band x 0..127 up by 7 rows
    b.frame("scroll", u16(0) + u16(128) + u16(7) + u16(0) + u16(120), "scroll 0+128 7 -> 0 h 120")
    steps.append(draw_move(0, 7, 128, 120, 0, 0))
    # refine of tile 1 with a solid colour: set, not insert
    b.tile(1, "refine", key(101), bytes([OP["solid"], 1, 2, 3]), line=f"refine 1 {key(101):#018x} solid")
    steps.append(draw_content(1, key(101), "solid", (1, 2, 3), method="set"))
    # quarters on the full tile 4: q0 from quarter 3 of tile 1's content, q1 coded solid, q3 palette
    qidx = [[(x // 4 + y // 4) % 2 for x in range(32)] for y in range(32)]
    payload = (bytes([0b10_00_10_01]) + u64(key(101)) + bytes([3]) + bytes([OP["solid"], 9, 8, 7]) +
               bytes([OP["palette"]]) + palette_body(colors[:2], 1, qidx, 32, 32))
    b.tile(4, "quarters", key(502), payload, line=f"quarters 4 {key(502):#018x} 1,2,0,2")
    steps.append(draw_quarters(4, key(502), [(1, key(101), 3), (2, "solid", (9, 8, 7)), (0,),
                                             (2, "palette", (colors[:2], 1, qidx))]))
    # an empty keep list and a keep list of three tiles: no pixels change
    b.frame("keep", u16(0), "keep 0")
    b.frame("keep", u16(3) + u16(1) + u16(3) + u16(11), "keep 3")
    # cached of an absent hash: nothing drawn, nothing filed
    b.tile(2, "cached", key(999))
    vec.send(b, 2, apply=both(*steps))
    vec.write()


def vector_flags():
    """One batch in every form a part can take, several cut into many messages; the forms without a
    compression bit are damaged; so is a stream batch whose counter does not follow."""
    vec = Vector("flags")
    vec.setup(9, 130, 70)  # 3 x 2 tiles
    frame = 1
    for form, size in (("stored", 24000), ("zstd", 24000), ("stored", 40), ("zstd", 7), ("stream", 24000),
                       ("stream", 5)):
        fill_all(vec, frame, 6, frame * 10, form=form, size=size)
        frame += 1
    for flags in (0x00, 0x20):  # the never-written forms: damaged, nothing drawn
        b = Batch()
        b.tile(0, "solid", key(1), solid_body((1, 1, 1)))
        vec.send(b, frame, form=flags, damaged=True)
        frame += 1
    # A batch of two frames' worth: not complete, then complete.
    b = Batch()
    b.tile(0, "cached", key(10))
    vec.send(b, frame, last=False, apply=draw_cached(0, key(10)))
    b = Batch()
    b.tile(1, "cached", key(21))
    vec.send(b, frame, apply=draw_cached(1, key(21)))
    frame += 1
    # A part of another generation is passed over without a trace.
    b = Batch()
    b.tile(2, "solid", key(77), solid_body((5, 5, 5)))
    vec.send(b, frame, generation=8)
    # An empty batch: no records, the frame still ends.
    vec.send(Batch(), frame, form="stored")
    frame += 1
    # Stream counter 2 comes next; a repeated counter 1 is damaged and breaks the stream ...
    b = Batch()
    b.tile(0, "solid", key(78), solid_body((6, 6, 6)))
    vec.send(b, frame, form="stream", counter=1, damaged=True, reports=True)
    frame += 1
    # ... after which even a well-counted stream batch is dropped until the next setup.
    vec.send(b, frame, form="stream", damaged=True)
    frame += 1
    # A new setup starts an empty cache, a black picture and the stream again from counter 0.
    vec.setup(10, 128, 64)
    fill_all(vec, 1, 2, 50, form="stream")
    vec.write()


def vector_evictions():
    """A 16-slot cache (the setup announces 5 and the viewer raises it): inserts, lookups and
    refinements push tiles out in the order both ends agree on."""
    vec = Vector("evictions")
    vec.setup(200, 320, 256, slots=5)  # 5 x 4 = 20 tiles
    fill_all(vec, 1, 20, 0)  # 20 inserts into 16 slots: keys 0..3 evicted
    b, steps = Batch(), []
    for n, t in ((5, 0), (7, 1), (2, 2), (19, 3), (5, 4)):  # key 2 is gone: nothing drawn
        b.tile(t, "cached", key(n))
        steps.append(draw_cached(t, key(n)))
    for n in range(30, 36):  # six new tiles evict the least recent six
        c = colour(n)
        b.tile(n % 20, "solid", key(n), solid_body(c))
        steps.append(draw_content(n % 20, key(n), "solid", c))
    b.tile(6, "refine", key(7), bytes([OP["solid"], 7, 7, 7]), line=f"refine 6 {key(7):#018x} solid")
    steps.append(draw_content(6, key(7), "solid", (7, 7, 7), method="set"))
    b.tile(7, "refine", key(40), bytes([OP["solid"], 4, 4, 4]), line=f"refine 7 {key(40):#018x} solid")
    steps.append(draw_content(7, key(40), "solid", (4, 4, 4), method="set"))
    vec.send(b, 2, apply=both(*steps))
    vec.write()


def vector_parse_only():
    """Records whose content needs an image or intra decoder, and one that ends the batch early: the
    records before the damage are read, the rest of the batch is lost."""
    vec = Vector("parse_only")
    vec.drawable = False
    vec.setup(3, 256, 128)  # 4 x 2 tiles
    b = Batch()
    for op, n in (("jpeg", 3), ("webp", 4), ("qoi", 5), ("half", 6)):
        b.tile(n, op, key(n), u32(n) + bytes(range(n)))
    b.tile(0, "stored", key(11), keep=0x40, line=f"stored 0 {key(11):#018x} fine")
    b.tile(1, "stored", key(12))
    sps, sample = b"\x67\x42\x00", b"\x00\x00\x00\x02\x65\x88"
    b.frame("intraImage", bytes([2]) + u16(0) + u16(0) + u16(128) + u16(64) + u16(2) + bytes([4, 1]) +
            u16(len(sps)) + sps + u32(len(sample)) + sample, "intraImage h264 0,0 128x64 tiles 2 sets 1")
    b.tile(2, "intra", key(13))
    b.tile(7, "intraExact", key(14), keep=0x80, line=f"intraExact 7 {key(14):#018x} keep 0x80")
    b.frame("recall", u16(1) + u16(1) + u16(2) + u16(2) + u16(0) + u16(3) + u16(5) + u16(1),
            "recall 1-2: 0+3 5+1")
    b.frame("scroll", u16(0) + u16(256) + u16(0) + u16(10) + u16(100), "scroll 0+256 0 -> 10 h 100")
    # damaged: a move one pixel past the right edge; the solid after it is never read
    b.body += u16(0xFFFF) + bytes([OP["move"]]) + u16(0) + u16(0) + u16(10) + u16(10) + u16(247) + u16(0)
    b.body += u16(3) + bytes([OP["solid"]]) + u64(key(15)) + bytes([1, 2, 3])
    vec.send(b, 1)
    vec.expected["batches"][-1]["recordDamaged"] = True
    vec.write()


def main():
    os.makedirs(OUT, exist_ok=True)
    vector_records()
    vector_flags()
    vector_evictions()
    vector_parse_only()


if __name__ == "__main__":
    main()
