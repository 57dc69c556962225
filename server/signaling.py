"""The server side of "/api.php": host registration, links, long polls and
the relay of signal messages between a viewer's link and a host's link.

Every handler runs with the server's one lock held (ctx.cond); only the long
poll gives it up while it waits.
"""

import collections
import secrets
import time

from wire import ApiError, array, bad_request, matches_digest, new_token, number, obj, secret_digest, text, text_list

MAILBOX_LIMIT = 1000      # messages kept for one link; older ones are dropped
SESSION_LIMIT = 10000     # sessions remembered for routing
AWAKE_TIMEOUT = 90.0      # a link with no request for this long is gone
ASLEEP_TIMEOUT = 900.0    # a sleeping link checks in every 40 or 300 s

# What a host's answer to a connect request becomes for the viewer.
HOST_TO_VIEWER = {"accept": "accepted", "reject": "rejected"}


class Link:
    def __init__(self, role, host_id, now):
        self.cid = secrets.token_hex(12)
        self.key = new_token()
        self.role = role
        self.host_id = host_id
        self.mailbox = collections.deque()
        self.dropped = 0
        self.asleep = False
        self.closed = False
        self.last_seen = now
        self.busy = 0          # requests of this link in progress (a held poll)
        self.poll_seq = 0
        self.relay = None
        self.health = None
        self.health_at = 0         # wall-clock seconds of the last health report

    def put(self, message):
        if len(self.mailbox) >= MAILBOX_LIMIT:
            self.mailbox.popleft()
            self.dropped += 1
        self.mailbox.append(message)

    def drain(self):
        messages = list(self.mailbox)
        self.mailbox.clear()
        return messages

    def alive(self, now):
        if self.closed:
            return False
        if self.busy:
            return True
        limit = ASLEEP_TIMEOUT if self.asleep else AWAKE_TIMEOUT
        return now - self.last_seen <= limit


class Session:
    def __init__(self, sid, viewer_cid, host_id):
        self.sid = sid
        self.viewer_cid = viewer_cid
        self.host_id = host_id


class Signaling:
    def __init__(self, ice):
        self.ice = ice
        self.hosts = {}            # host ID -> {"token_sha256", "facts"}
        self.links = {}            # cid -> Link
        self.host_link = {}        # host ID -> cid of its current link
        self.sessions = collections.OrderedDict()
        self.parked = {}           # host ID -> messages that came while it had no link
        self.undelivered = collections.deque(maxlen=1000)
        self.stats = collections.deque(maxlen=1000)
        self.wake_answers = {}     # host ID -> (code, message), set by the test-mode control "wake"
        self.invites = {}          # invite token -> {"hub", "secret", "until", "origin", "meeting"}

    # Persistence: only what must survive a restart (IDs and token digests).
    def to_state(self):
        return {hid: {"token_sha256": h["token_sha256"]} for hid, h in self.hosts.items()}

    def load_state(self, hosts):
        for hid, record in (hosts or {}).items():
            if isinstance(record, dict) and isinstance(record.get("token_sha256"), str):
                self.hosts[hid] = {"token_sha256": record["token_sha256"], "facts": {}}

    def host_token_valid(self, host_id, token):
        record = self.hosts.get(host_id) if isinstance(host_id, str) else None
        return record is not None and matches_digest(token, record["token_sha256"])

    def new_host_id(self):
        for _ in range(1000):
            candidate = str(100000000 + secrets.randbelow(900000000))
            if candidate not in self.hosts:
                return candidate
        raise ApiError(503, "No free ID.")

    def current_link(self, host_id, now):
        cid = self.host_link.get(host_id)
        link = self.links.get(cid) if cid else None
        return link if link is not None and link.alive(now) else None

    def purge(self, now):
        for link in [link for link in self.links.values() if not link.alive(now)]:
            self.close_link(link)

    def close_link(self, link):
        link.closed = True
        self.links.pop(link.cid, None)
        # A technician's sessions end with its link: nothing can reach that side any more.
        if link.role == "viewer":
            for sid in [sid for sid, s in self.sessions.items() if s.viewer_cid == link.cid]:
                del self.sessions[sid]
        if link.host_id and self.host_link.get(link.host_id) == link.cid:
            del self.host_link[link.host_id]
        # A host closes its link before every new hello: what waited for it
        # goes to the next link.
        for message in link.drain():
            self.park(link.host_id, message)

    def park(self, host_id, message):
        if host_id is None:
            self.undelivered.append(message)
            return
        self.parked.setdefault(host_id, collections.deque(maxlen=MAILBOX_LIMIT)).append(message)

    def deliver_to_host(self, host_id, message, now):
        link = self.current_link(host_id, now)
        if link is None:
            self.park(host_id, message)
            return False
        link.put(message)
        return True

    def deliver_to_link(self, cid, message, now):
        link = self.links.get(cid)
        if link is None or not link.alive(now):
            self.undelivered.append(message)
            return False
        link.put(message)
        return True

    def remember(self, session):
        self.sessions[session.sid] = session
        while len(self.sessions) > SESSION_LIMIT:
            self.sessions.popitem(last=False)


def authenticated_link(ctx, body):
    cid = text(body, "cid")
    key = text(body, "key")
    link = ctx.signaling.links.get(cid)
    if link is None or not link.alive(ctx.now()):
        # 410 ends a link on the client; it says hello again.
        raise ApiError(410, "This link is closed. Say hello again.", "link_closed")
    if not matches_digest(key, secret_digest(link.key)):
        raise ApiError(401, "This link's key doesn't match.", "link_key")
    link.last_seen = ctx.now()
    return link


def note_extras(link, body):
    if "relay" in body:
        link.relay = body["relay"]
    if "health" in body:
        link.health = body["health"]
        link.health_at = time.time()


# ---- routing of signal messages -------------------------------------------

def route(ctx, link, message):
    sig = ctx.signaling
    now = ctx.now()
    kind = message["t"]
    if link.role == "viewer" and kind == "connect":
        connect(ctx, link, message)
        return
    if kind == "stats":
        sig.stats.append(message)
        return
    sid = message.get("sid")
    if sid is None and link.role == "viewer":
        # A technician's link carries one session: its last message ("bye" with the figures) names
        # none, and goes to that session's host with the session's id.
        own = [s for s in sig.sessions.values() if s.viewer_cid == link.cid]
        if own:
            sid = own[-1].sid
            message = dict(message, sid=sid)
    session = sig.sessions.get(sid) if isinstance(sid, str) else None
    if session is None:
        sig.undelivered.append(message)
        return
    if link.role == "viewer" and link.cid == session.viewer_cid:
        sig.deliver_to_host(session.host_id, strip_client_claims(message), now)
    elif link.role == "host" and link.host_id == session.host_id:
        out = dict(message)
        out["t"] = HOST_TO_VIEWER.get(kind, kind)
        if kind == "accept" and ctx.ice:
            out["ice"] = ctx.ice
        sig.deliver_to_link(session.viewer_cid, out, now)
    else:
        # Not a party of that session: nobody else's session can be reached.
        sig.undelivered.append(message)


def strip_client_claims(message):
    """Secrets and server statements never pass from one client to another."""
    out = dict(message)
    for key in ("account_token", "from_token", "account", "verified"):
        out.pop(key, None)
    return out


def connect(ctx, link, message):
    sig = ctx.signaling
    now = ctx.now()
    target = message.get("id")
    host_link = sig.current_link(target, now) if isinstance(target, str) else None
    if host_link is None:
        link.put({"t": "rejected", "code": "offline"})
        return
    sid = secrets.token_hex(8)
    sig.remember(Session(sid, link.cid, target))
    request = strip_client_claims(message)
    request["t"] = "request"
    request["sid"] = sid
    request["ip"] = ctx.client_ip
    if ctx.ice:
        request["ice"] = ctx.ice
    # "from" names the technician's own computer; it counts only when the
    # sender proves it with that computer's host token.
    if not sig.host_token_valid(message.get("from"), message.get("from_token")):
        request.pop("from", None)
    account = ctx.accounts.user_for_token(message.get("account_token"))
    if account is not None:
        request["account"], verified = ctx.accounts.signal_identity(account)
        if verified is not None:
            request["verified"] = verified
    host_link.put(request)
    link.put({"t": "ringing", "sid": sid})


# ---- actions ---------------------------------------------------------------

def api_hello(ctx, body):
    sig = ctx.signaling
    now = ctx.now()
    sig.purge(now)
    role = text(body, "role", required=False) or "viewer"
    if role not in ("host", "viewer"):
        raise bad_request('"role" must be "host" or "viewer".')
    obj(body, "app")
    if role == "viewer":
        link = Link("viewer", None, now)
        sig.links[link.cid] = link
        return {"cid": link.cid, "key": link.key, "msgs": []}

    host_id = text(body, "id", required=False, max_len=64)
    token = text(body, "token", required=False, max_len=512)
    if not sig.host_token_valid(host_id, token):
        # Unknown or unproven: a new registration; the old ID stays its owner's.
        host_id = sig.new_host_id()
        token = new_token()
        sig.hosts[host_id] = {"token_sha256": secret_digest(token), "facts": {}}
        ctx.save_state()
    facts = {k: body[k] for k in ("macs", "calls", "team_domains", "hide_online", "push") if k in body}
    sig.hosts[host_id]["facts"] = facts

    old = sig.current_link(host_id, now)
    if old is not None:
        sig.close_link(old)
    pending = list(sig.parked.pop(host_id, ()))
    link = Link("host", host_id, now)
    sig.links[link.cid] = link
    sig.host_link[host_id] = link.cid
    registered = {"t": "registered", "id": host_id, "token": token, "ice": ctx.ice}
    ctx.cond.notify_all()   # a held poll of the old link answers 410 now
    return {"cid": link.cid, "key": link.key, "msgs": [registered] + pending}


def api_poll(ctx, body):
    link = authenticated_link(ctx, body)
    note_extras(link, body)
    link.asleep = False
    link.poll_seq += 1
    mine = link.poll_seq
    link.busy += 1
    try:
        ctx.cond.wait_for(
            lambda: link.mailbox or link.closed or link.poll_seq != mine or ctx.stopping,
            timeout=ctx.poll_wait)
    finally:
        link.busy -= 1
        link.last_seen = ctx.now()
    if link.closed:
        raise ApiError(410, "This link is closed. Say hello again.", "link_closed")
    # A newer poll of the same link takes the messages; the client only
    # reads the answer of its latest poll.
    msgs = link.drain() if link.poll_seq == mine else []
    return {"msgs": msgs}


def deliver_batch(ctx, link, messages):
    dropped = 0
    for message in messages:
        if isinstance(message, dict) and isinstance(message.get("t"), str):
            route(ctx, link, message)
        else:
            dropped += 1
    ctx.cond.notify_all()
    return dropped


def api_send(ctx, body):
    link = authenticated_link(ctx, body)
    messages = array(body, "msgs", required=True)
    # Malformed elements are dropped alone: refusing the whole batch would
    # make the client send it again for ever.
    dropped = deliver_batch(ctx, link, messages)
    answer = {"ok": True}
    if dropped:
        answer["dropped"] = dropped
    return answer


def api_sleep(ctx, body):
    link = authenticated_link(ctx, body)
    link.asleep = True
    ctx.cond.notify_all()
    return {"msgs": link.drain()}


def api_checkin(ctx, body):
    link = authenticated_link(ctx, body)
    note_extras(link, body)
    return {"msgs": link.drain()}


def api_close(ctx, body):
    link = authenticated_link(ctx, body)
    messages = array(body, "msgs") or []
    deliver_batch(ctx, link, messages)
    ctx.signaling.close_link(link)
    ctx.cond.notify_all()
    return {"ok": True}


def api_decline(ctx, body):
    sig = ctx.signaling
    sid = text(body, "sid", max_len=64)
    if "cid" in body:
        host_id = authenticated_link(ctx, body).host_id
    else:
        host_id = text(body, "id", max_len=64)
        if not sig.host_token_valid(host_id, text(body, "token", max_len=512)):
            raise ApiError(401, "This computer's ID couldn't be verified.", "host_invalid")
    session = sig.sessions.get(sid)
    if session is None or session.host_id != host_id:
        raise ApiError(404, "No such request.", "sid_unknown")
    sig.deliver_to_link(session.viewer_cid, {"t": "rejected", "sid": sid, "code": "call-declined"}, ctx.now())
    ctx.cond.notify_all()
    return {"ok": True}


def api_status(ctx, body):
    sig = ctx.signaling
    now = ctx.now()
    online, reachable = [], []
    for host_id in text_list(body, "ids", required=True, max_items=1000):
        link = sig.current_link(host_id, now)
        if link is None or sig.hosts.get(host_id, {}).get("facts", {}).get("hide_online") == 1:
            continue
        (reachable if link.asleep else online).append(host_id)
    return {"online": online, "reachable": reachable}


WAKE_MESSAGES = {
    "sent": "",
    "already-online": "",
    "no-helper": "No other Kestrelon computer in its network can wake it.",
    "no-address": "Its network address isn't known, so it can't be woken.",
}


def api_wake(ctx, body):
    """Wake-on-LAN through another computer of the host's network. Here the answer is what the
    test-mode control "wake" set for the ID; without one, "already-online" for a host with a link and
    "no-helper" for any other."""
    sig = ctx.signaling
    host_id = text(body, "id", max_len=64)
    if host_id in sig.wake_answers:
        code, message = sig.wake_answers[host_id]
    else:
        code = "already-online" if sig.current_link(host_id, ctx.now()) is not None else "no-helper"
        message = WAKE_MESSAGES[code]
    return {"code": code, "message": message}


MAX_INVITES = 10000


def api_invite_set(ctx, body):
    """A hub registers a call invite: the server answers "invite_hub" lookups for the token with this
    hub from now on. A token registered by another hub moves to this one (the call moved on)."""
    link = authenticated_link(ctx, body)
    if not link.host_id:
        raise ApiError(403, "Only a registered computer can carry a call.", "not_host")
    token = text(body, "token", max_len=256)
    secret = text(body, "secret", max_len=256)
    until = number(body, "until", required=True)
    origin = text(body, "origin", required=False, max_len=64) or link.host_id
    if not token:
        raise bad_request('"token" must not be empty.')
    invites = ctx.signaling.invites
    if token not in invites and len(invites) >= MAX_INVITES:
        raise ApiError(429, "Too many invites.", "too_many")
    entry = invites.setdefault(token, {"meeting": None})
    entry.update({"hub": link.host_id, "secret": secret, "until": until, "origin": origin})
    return {"ok": True}


def api_invite_hub(ctx, body):
    """Which hub serves an invite now and the meeting it belongs to. An unknown or expired invite
    answers an empty object; a meeting that has not started names no hub."""
    token = text(body, "token", max_len=256)
    text(body, "hub", required=False, max_len=64)
    entry = ctx.signaling.invites.get(token)
    if entry is None:
        return {}
    answer = {}
    if entry.get("hub") and entry.get("until", 0) >= ctx.wall():
        answer["hub"] = entry["hub"]
    if entry.get("meeting") is not None:
        answer["meeting"] = dict(entry["meeting"])
    return answer


def api_call_stats(ctx, body):
    authenticated_link(ctx, body)
    counts = obj(body, "counts", required=True)
    if not all(isinstance(v, int) and not isinstance(v, bool) for v in counts.values()):
        raise bad_request('"counts" must map names to whole numbers.')
    return {"ok": True}


def api_feature_stats(ctx, body):
    authenticated_link(ctx, body)
    obj(body, "days", required=True)
    return {"ok": True}


API_ACTIONS = {
    "hello": api_hello,
    "poll": api_poll,
    "send": api_send,
    "sleep": api_sleep,
    "checkin": api_checkin,
    "close": api_close,
    "decline": api_decline,
    "status": api_status,
    "wake": api_wake,
    "invite_set": api_invite_set,
    "invite_hub": api_invite_hub,
    "call_stats": api_call_stats,
    "feature_stats": api_feature_stats,
}
