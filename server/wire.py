"""Request checking shared by every action table.

An action handler takes (ctx, body) and returns the answer object. Bad
input raises ApiError, which the HTTP layer turns into the status and the
JSON error object that a real server would answer; nothing a client sends
may crash the server.
"""

import base64
import hashlib
import hmac
import secrets


class ApiError(Exception):
    """A refusal: HTTP status, the "error" text and an optional "code"."""

    def __init__(self, status, message, code=None, extra=None):
        super().__init__(message)
        self.status = status
        self.message = message
        self.code = code
        self.extra = extra or {}

    def answer(self):
        body = {"error": self.message}
        if self.code is not None:
            body["code"] = self.code
        body.update(self.extra)
        return body


def bad_request(message, code="bad_request"):
    return ApiError(400, message, code)


_MISSING = object()


def _get(body, key, kinds, kind_name, required):
    value = body.get(key, _MISSING)
    if value is _MISSING or value is None:
        if required:
            raise bad_request('"%s" is missing.' % key)
        return None
    # bool is a subclass of int in Python: a JSON true is no number here.
    if not isinstance(value, kinds) or (bool not in kinds and isinstance(value, bool)):
        raise bad_request('"%s" must be %s.' % (key, kind_name))
    return value


def text(body, key, required=True, max_len=4096):
    value = _get(body, key, (str,), "text", required)
    if value is not None and len(value) > max_len:
        raise bad_request('"%s" is too long.' % key)
    return value


def flag(body, key, required=False):
    return _get(body, key, (bool,), "true or false", required)


def number(body, key, required=False):
    return _get(body, key, (int, float), "a number", required)


def obj(body, key, required=False):
    return _get(body, key, (dict,), "an object", required)


def array(body, key, required=False, max_items=10000):
    value = _get(body, key, (list,), "a list", required)
    if value is not None and len(value) > max_items:
        raise bad_request('"%s" has too many elements.' % key)
    return value


def text_list(body, key, required=False, max_items=10000):
    value = array(body, key, required, max_items)
    if value is not None and not all(isinstance(v, str) for v in value):
        raise bad_request('"%s" must be a list of texts.' % key)
    return value


def secret_digest(secret):
    """What the server keeps of a token or key: never the secret itself."""
    return hashlib.sha256(secret.encode("utf-8", "surrogatepass")).hexdigest()


def matches_digest(secret, digest):
    if not isinstance(secret, str) or not isinstance(digest, str):
        return False
    return hmac.compare_digest(secret_digest(secret), digest)


def new_token():
    return secrets.token_urlsafe(32)


def base64url(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")
