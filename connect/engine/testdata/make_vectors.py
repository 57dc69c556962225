#!/usr/bin/env python3
"""Regenerates the fixture vectors of the engine's Keccak and ML-KEM-768 tests from outside oracles.

Oracles: Python's hashlib (SHA3, SHAKE); the `cryptography` package (ML-KEM-768 key generation from
d ‖ z and decapsulation); @noble/post-quantum through noble_oracle.mjs (deterministic key generation,
encapsulation with a given m, full decapsulation keys). Every ML-KEM value is cross-checked between the
two ML-KEM oracles before it is written.

    ORACLE_NPM=/work/oracle-npm python3 make_vectors.py

writes keccak_vectors.json and mlkem768_vectors.json beside this script. The tests read only those
files, so they run without any oracle installed.
"""
import hashlib
import json
import os
import subprocess
import sys

from cryptography.hazmat.primitives.asymmetric.mlkem import MLKEM768PrivateKey

HERE = os.path.dirname(os.path.abspath(__file__))
SWEEP_CASES = 128
FULL_CASES = 3
PREFIX = 16  # bytes kept of each output in the input-length sweeps


def message(length):
    return bytes((i * 7 + 3) & 0xFF for i in range(length))


def keccak_vectors():
    rates = {"sha3_256": 136, "sha3_512": 72, "shake128": 168, "shake256": 136}
    longest = 3 * max(rates.values()) + 1
    out = {
        "note": "message = bytes((i * 7 + 3) & 0xFF); entry L of each sweep is the first %d output bytes "
                "for the first L message bytes, L = 0 .. 3 * rate + 1" % PREFIX,
        "message": message(longest).hex(),
    }
    for name, rate in rates.items():
        rows = []
        for length in range(3 * rate + 2):
            data = message(length)
            if name == "sha3_256":
                digest = hashlib.sha3_256(data).digest()
            elif name == "sha3_512":
                digest = hashlib.sha3_512(data).digest()
            elif name == "shake128":
                digest = hashlib.shake_128(data).digest(PREFIX)
            else:
                digest = hashlib.shake_256(data).digest(PREFIX)
            rows.append(digest[:PREFIX].hex())
        out[name] = rows
    # Whole streams for the squeeze tests: four SHAKE-128 blocks and 3 * 136 + 1 SHAKE-256 bytes of
    # the first 200 message bytes.
    out["shake128_stream"] = hashlib.shake_128(message(200)).digest(4 * 168).hex()
    out["shake256_stream"] = hashlib.shake_256(message(200)).digest(3 * 136 + 1).hex()
    return out


def cases():
    rows = []
    for i in range(SWEEP_CASES):
        material = hashlib.shake_256(b"kestrelon mlkem768 case %d" % i).digest(96)
        seed, m = material[:64], material[64:]
        if i == 0:
            seed, m = bytes(64), bytes(32)
        elif i == 1:
            m = b"\xff" * 32
        flip = [0, 1087, 960][i] if i < 3 else (i * 97) % 1088
        rows.append({"seed": seed.hex(), "m": m.hex(), "flip": flip})
    return rows


def mlkem_vectors():
    inputs = cases()
    noble = json.loads(subprocess.run(["node", os.path.join(HERE, "noble_oracle.mjs")],
                                      input=json.dumps(inputs), capture_output=True, text=True,
                                      check=True).stdout)
    full, sweep = [], []
    for i, (case, got) in enumerate(zip(inputs, noble)):
        seed = bytes.fromhex(case["seed"])
        ek, dk, ct = (bytes.fromhex(got[k]) for k in ("ek", "dk", "ct"))
        ss, rejected = bytes.fromhex(got["ss"]), bytes.fromhex(got["rejected"])
        altered = bytearray(ct)
        altered[case["flip"]] ^= 0x01

        # Cross-checks between the oracles (and against the key layout of FIPS 203).
        private = MLKEM768PrivateKey.from_seed_bytes(seed)
        assert private.public_key().public_bytes_raw() == ek, i
        assert private.decapsulate(ct) == ss == bytes.fromhex(got["ss_after_decaps"]), i
        assert private.decapsulate(bytes(altered)) == rejected, i
        assert rejected == hashlib.shake_256(seed[32:] + bytes(altered)).digest(32), i
        assert dk[1152:2336] == ek and dk[2336:2368] == hashlib.sha3_256(ek).digest() and dk[2368:] == seed[32:]

        row = dict(case, ss=ss.hex(), rejected=rejected.hex())
        sweep.append(dict(row, ek_sha3_256=hashlib.sha3_256(ek).hexdigest(),
                          dk_sha3_256=hashlib.sha3_256(dk).hexdigest(),
                          ct_sha3_256=hashlib.sha3_256(ct).hexdigest()))
        if i < FULL_CASES:
            full.append(dict(row, ek=ek.hex(), dk=dk.hex(), ct=ct.hex()))
    return {
        "note": "seed = d || z, m = encapsulation randomness; rejected = shared secret of the ciphertext "
                "with bit 0 of byte flip inverted; digests are SHA3-256 of the whole outputs",
        "full": full,
        "sweep": sweep,
    }


def write(name, value):
    with open(os.path.join(HERE, name), "w") as f:
        json.dump(value, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    write("keccak_vectors.json", keccak_vectors())
    write("mlkem768_vectors.json", mlkem_vectors())
    print("vectors written", file=sys.stderr)
