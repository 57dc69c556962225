"""The diagnostics reports of "/diag.php": a registered computer posts {"id", "token", "kind",
"text"} and hears the stored report's reference {"ref"}; a refusal answers {"error"}."""

import collections
import secrets

from wire import ApiError, bad_request, text

KINDS = ("manual", "crash", "requested", "hang")
MAX_TEXT = 3_800_000     # the sender keeps the last 3,800,000 characters of a longer report
KEPT_REPORTS = 100


class Reports:
    """The reports this server took, newest last; only their facts and first lines are kept."""

    def __init__(self):
        self.kept = collections.deque(maxlen=KEPT_REPORTS)

    def take(self, signaling, body):
        host_id = text(body, "id", max_len=64)
        token = text(body, "token", max_len=512)
        kind = text(body, "kind", max_len=16)
        report = text(body, "text", max_len=MAX_TEXT)
        if kind not in KINDS:
            raise bad_request('"kind" must name a kind of report.', "bad_kind")
        if not signaling.host_token_valid(host_id, token):
            raise ApiError(403, "This computer is not registered with the server.", "not_registered")
        ref = "D-" + secrets.token_hex(4).upper()
        self.kept.append({"ref": ref, "id": host_id, "kind": kind, "size": len(report), "head": report[:200]})
        return {"ref": ref}
