"""The "/tunnel" relay's check of the pairing line, against a line built by hand."""

import hashlib
import hmac
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from tunnel import parse_line  # noqa: E402

PAIR = "0123456789abcdef0123456789abcdef"


def line(pair=PAIR, role="viewer", user="u1", credential="secret", mac_user=None):
    message = b"kestrelon-tunnel\n" + pair.encode() + b"\n" + role.encode() + b"\n" + (mac_user or user).encode()
    mac = hmac.new(credential.encode(), message, hashlib.sha256).hexdigest()
    return " ".join([pair, role, user, mac])


class PairingLineTest(unittest.TestCase):
    def test_valid_line_names_its_pair_and_role(self):
        self.assertEqual(parse_line(line(), "u1", "secret"), (PAIR, "viewer"))
        self.assertEqual(parse_line(line(role="host"), "u1", "secret"), (PAIR, "host"))

    def test_every_wrong_field_is_refused(self):
        cases = [
            line(credential="other"),
            line(user="u2"),
            line(role="admin"),
            line(pair=PAIR.upper()),
            line(pair=PAIR[:-1]),
            line() + " extra",
            line().replace(" ", "  ", 1),
            "",
            None,
        ]
        for value in cases:
            self.assertIsNone(parse_line(value, "u1", "secret"), value)
        self.assertIsNone(parse_line(line(), "u1", None))


if __name__ == "__main__":
    unittest.main()
