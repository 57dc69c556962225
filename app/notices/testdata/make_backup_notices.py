#!/usr/bin/env python3
"""Writes backup_notices.json: signed backup-notice files for the reader's tests.

The files are signed with the secret key of RFC 8032 section 7.1, test 1 (published test data, not a
key of the program); "otherKey" is signed with the key of test 2. The tests read the files at the fixed
time NOW with the running version 2.0. Run it again after changing a case, from this folder.
"""
import base64
import json

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization

KEY = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"))
OTHER = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(
    "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb"))
NOW = 1767225600  # 2026-01-01 00:00:00 UTC
DAY = 86400


def signed(payload, key=KEY, tamper=None):
    text = payload if isinstance(payload, str) else json.dumps(payload, ensure_ascii=False, separators=(",", ":"))
    signature = base64.b64encode(key.sign(text.encode("utf-8"))).decode()
    if tamper:
        text = tamper(text)
    return json.dumps({"payload": text, "signature": signature}, ensure_ascii=False)


def backup(issued, notices):
    return {"kind": "kestrelon-backup-notices", "issued": issued, "notices": notices}


plain = [{"id": "outage", "text": {"en": "Kestrelon’s server is down for maintenance.", "de": "Wartung"},
          "level": "critical", "link": "https://status.example.org/"}]

targeting = [
    {"id": "keep-plain", "text": "t"},
    {"id": "drop-platforms-mac", "text": "t", "platforms": ["mac"]},
    {"id": "keep-platforms-empty", "text": "t", "platforms": []},
    {"id": "keep-platforms-not-list", "text": "t", "platforms": "windows"},
    {"id": "keep-platforms-not-texts", "text": "t", "platforms": ["windows", 1]},
    {"id": "keep-platforms-linux", "text": "t", "platforms": ["mac", "linux"]},
    {"id": "keep-until-today", "text": "t", "until": "2026-01-01"},
    {"id": "drop-until-yesterday", "text": "t", "until": "2025-12-31"},
    {"id": "drop-until-number", "text": "t", "until": 20260101},
    {"id": "keep-versions-empty", "text": "t", "versions": []},
    {"id": "keep-versions-match", "text": "t", "versions": ["1.9", "2.0"]},
    {"id": "drop-versions-other", "text": "t", "versions": ["2.0.0"]},
    {"id": "drop-below-2.0", "text": "t", "below": "2.0"},
    {"id": "keep-below-2.0.1", "text": "t", "below": "2.0.1"},
    {"id": "keep-from-2.0", "text": "t", "from": "2.0.0"},
    {"id": "drop-from-2.1", "text": "t", "from": "2.1"},
    {"id": "drop-from-number", "text": "t", "from": 2},
    {"id": "drop-later-rule", "text": "t", "platforms": ["linux"], "until": "2026-01-02", "below": "1.0"},
    {"id": "", "text": "passes every rule but has no id"},
]

files = {
    "valid": signed(backup(NOW - 29 * DAY, plain)),
    "targeting": signed(backup(NOW - DAY + 0.5, targeting)),
    "emptyNotices": signed(backup(NOW, [])),
    "noticesNotObjects": signed(backup(NOW, [plain[0], "text"])),
    "tampered": signed(backup(NOW, plain), tamper=lambda t: t.replace("maintenance", "maintenancE")),
    "wrongKind": signed(dict(backup(NOW, plain), kind="kestrelon-notices")),
    "issued30DaysAgo": signed(backup(NOW - 30 * DAY, plain)),
    "issued31DaysAgo": signed(backup(NOW - 31 * DAY, plain)),
    "issuedJustInside": signed(backup(NOW - 30 * DAY + 0.25, plain)),
    "issuedADayAhead": signed(backup(NOW + DAY, plain)),
    "issued2DaysAhead": signed(backup(NOW + 2 * DAY, plain)),
    "issuedAsText": signed(backup(str(NOW), plain)),
    "otherKey": signed(backup(NOW, plain), key=OTHER),
    "payloadNotObject": signed("[1,2]"),
}
files["signatureNotBase64"] = json.dumps({"payload": json.loads(files["valid"])["payload"], "signature": "not base64!"})

public = KEY.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
with open("backup_notices.json", "w", encoding="utf-8") as out:
    json.dump({"publicKey": base64.b64encode(public).decode(), "now": NOW, "files": files}, out,
              ensure_ascii=False, indent=1, sort_keys=True)
    out.write("\n")
