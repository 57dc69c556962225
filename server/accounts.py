"""The server side of "/account.php": technicians, teams, sign-in with the
sign-in key, account tokens, team policy, team members, single sign-on,
passkeys (options only) and enrolment of computers.

Technicians and teams come from the fixture (or from the state file once the
server has written one). The server keeps digests of sign-in keys, account
tokens and recovery codes, never the secrets themselves.
"""

import base64
import collections
import hashlib
import hmac
import secrets
import urllib.parse

from wire import (ApiError, bad_request, base64url, flag, matches_digest, new_token, number, obj,
                  secret_digest, text)

SIGN_IN_LABEL = b"morvane-signin-w4"
SIGN_IN_ROUNDS = 600000
ENROLL_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
SSO_CODE_LIFETIME = 120.0
SIGNUP_LIMIT = 5            # sign-up mails per address and hour
SESSION_LIMIT = 10000       # account tokens kept


# ---- sign-in key -----------------------------------------------------------

def sign_in_key_email(email):
    """The e-mail as it enters the salt: six characters trimmed, ASCII A-Z lowered."""
    trimmed = email.strip(" \t\n\r\x00\x0b")
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in trimmed)


def sign_in_key(password, email):
    salt = SIGN_IN_LABEL + b"\n" + sign_in_key_email(email).encode("utf-8")
    derived = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, SIGN_IN_ROUNDS, 32)
    return base64.b64encode(derived).decode("ascii")


def totp_codes(secret_b32, now, window=1):
    """The six-digit codes of the time steps around now (RFC 6238, SHA-1, 30 s)."""
    key = base64.b32decode(secret_b32.upper() + "=" * (-len(secret_b32) % 8))
    codes = []
    for step in range(int(now // 30) - window, int(now // 30) + window + 1):
        mac = hmac.new(key, step.to_bytes(8, "big"), "sha1").digest()
        offset = mac[-1] & 15
        value = (int.from_bytes(mac[offset:offset + 4], "big") & 0x7FFFFFFF) % 1000000
        codes.append("%06d" % value)
    return codes


def normalized_enroll_key(key):
    rest = "".join(c for c in key.upper() if not c.isspace() and c != "-")
    if not rest.startswith("KNE"):
        return None
    rest = rest[3:].replace("O", "0").replace("I", "1").replace("L", "1")
    if len(rest) != 25 or any(c not in ENROLL_ALPHABET for c in rest):
        return None
    return "KNE-" + "-".join(rest[i:i + 5] for i in range(0, 25, 5))


# ---- the store -------------------------------------------------------------

class Accounts:
    def __init__(self, data):
        data = data or {}
        self.setup_code = data.get("setup_code") or None
        self.teams = {t["id"]: dict(t) for t in data.get("teams", [])}
        self.users = {u["id"]: dict(u) for u in data.get("technicians", [])}
        self.tokens = collections.OrderedDict(
            (k, v) for k, v in (data.get("tokens") or {}).items())     # token digest -> user id
        for team in self.teams.values():
            team.setdefault("computers", {})
        self.sso_codes = {}
        self.signups = collections.deque(maxlen=1000)   # (time, address) of sign-up mails
        self.hosts_of = {}                              # user id -> host IDs linked by register_host
        self.invites = collections.OrderedDict()         # invitation token -> (user id, profile, expiry)
        self.reported_health = {}                       # host ID -> {"health": values, "at": seconds}

    def to_state(self):
        return {"setup_code": self.setup_code, "teams": list(self.teams.values()),
                "technicians": list(self.users.values()), "tokens": dict(self.tokens)}

    def needs_setup(self):
        return not self.users

    def user_by_email(self, email):
        wanted = sign_in_key_email(email)
        for user in self.users.values():
            if sign_in_key_email(user["email"]) == wanted:
                return user
        return None

    def user_for_token(self, token):
        if not isinstance(token, str) or not token:
            return None
        user_id = self.tokens.get(secret_digest(token))
        return self.users.get(user_id) if user_id else None

    def issue_token(self, user):
        token = new_token()
        self.tokens[secret_digest(token)] = user["id"]
        while len(self.tokens) > SESSION_LIMIT:
            self.tokens.popitem(last=False)
        return token

    def revoke_user_tokens(self, user_id, keep=None):
        for digest in [d for d, uid in self.tokens.items() if uid == user_id and d != keep]:
            del self.tokens[digest]

    def team_members(self, team_id):
        return [u for u in self.users.values() if u.get("team") == team_id]

    def user_json(self, user):
        name = user.get("name", "")
        first, _, last = name.partition(" ")
        answer = {
            "id": user["id"], "email": user["email"], "name": name,
            "first_name": user.get("first_name", first), "last_name": user.get("last_name", last),
            "admin": bool(user.get("admin")), "operator": bool(user.get("operator")),
            "passkeys": int(user.get("passkeys", 0)),
        }
        if "increment" in user:
            answer["rate"] = user.get("rate")
            answer["currency"] = user.get("currency", "CHF")
            answer["increment"] = user["increment"]
        team = self.teams.get(user.get("team"))
        if team is not None:
            team_json = {"id": team["id"], "name": team.get("name", "")}
            for key in ("verification", "policy"):
                if isinstance(team.get(key), dict):
                    team_json[key] = team[key]
            answer["team"] = team_json
        return answer

    def signal_identity(self, user):
        """The "account" and "verified" values a connect request gets from the server."""
        account = {"id": user["id"], "name": user.get("name", ""), "email": user["email"]}
        team = self.teams.get(user.get("team")) or {}
        v = team.get("verification") or {}
        verified = None
        if v.get("active") and v.get("status") == "verified":
            verified = {"team": team.get("name", ""), "company": v.get("company", ""),
                        "domain": v.get("domain", "")}
        return account, verified

    def sso_team_for(self, email):
        domain = email.strip().rpartition("@")[2].lower()
        for team in self.teams.values():
            if domain and domain in [d.lower() for d in team.get("sso_domains", [])]:
                return team
        return None


# ---- helpers of the actions --------------------------------------------------

def signed_in(ctx, body):
    """The user of the body's account token; 401 without a code otherwise,
    which signs the client out."""
    user = ctx.accounts.user_for_token(body.get("token"))
    if user is None:
        raise ApiError(401, "Please sign in again.")
    user["last_active"] = ctx.wall()
    return user


def admin_of_team(ctx, body):
    user = signed_in(ctx, body)
    if not user.get("admin"):
        raise ApiError(403, "Only administrators manage the team.", "admin_required")
    return user


def member_of_my_team(ctx, admin, body):
    member = ctx.accounts.users.get(text(body, "id", max_len=128))
    if member is None or member.get("team") != admin.get("team"):
        raise ApiError(404, "No such team member.", "user_unknown")
    return member


def sign_in_answer(ctx, user):
    token = ctx.accounts.issue_token(user)
    user["last_active"] = ctx.wall()
    ctx.save_state()
    return {"token": token, "user": ctx.accounts.user_json(user)}


def sso_start_url(ctx, team, email):
    query = urllib.parse.urlencode({"team": team["id"], "email": email})
    return ctx.base_url + "/sso/start?" + query


def wrong_password():
    return ApiError(401, "Wrong email or password.", "password_invalid")


def check_second_factor(ctx, user, body):
    secret = user.get("totp_secret")
    if not secret:
        return
    otp = text(body, "otp", required=False, max_len=32)
    recovery = text(body, "recovery_code", required=False, max_len=128)
    if otp is None and recovery is None:
        raise ApiError(401, "Enter the 6-digit code from your authenticator app.", "2fa_required")
    if otp is not None and any(hmac.compare_digest(otp, c) for c in totp_codes(secret, ctx.wall())):
        return
    if recovery is not None:
        codes = user.get("recovery_codes_sha256", [])
        digest = secret_digest(recovery.strip().upper())
        for stored in codes:
            if hmac.compare_digest(stored, digest):
                codes.remove(stored)     # each recovery code works once
                ctx.save_state()
                return
    raise ApiError(401, "That code isn't right.", "2fa_invalid")


def check_key(ctx, user, key, password, email):
    """Checks the sign-in key; an account still on its password needs the
    password itself once ("password_upgrade"), which must give the same key."""
    if not key or not matches_digest(key, user.get("sign_in_key_sha256")):
        raise wrong_password()
    if user.get("legacy"):
        if password is None:
            raise ApiError(401, "The server needs your password once to move your account to the sign-in key.",
                           "password_upgrade")
        try:
            with ctx.unlocked():    # 600000 rounds: let other requests run meanwhile
                derived = sign_in_key(password, email)
        except UnicodeEncodeError:  # a lone surrogate from "\ud800" in the JSON text
            raise wrong_password()
        if not hmac.compare_digest(derived, key):
            raise wrong_password()
        user["legacy"] = False
        ctx.save_state()


# ---- actions ---------------------------------------------------------------

def acc_status(ctx, body):
    return {"needsSetup": ctx.accounts.needs_setup()}


def acc_me(ctx, body):
    return {"user": ctx.accounts.user_json(signed_in(ctx, body))}


def acc_me_update(ctx, body):
    user = signed_in(ctx, body)
    first = text(body, "first_name", required=False, max_len=200)
    last = text(body, "last_name", required=False, max_len=200)
    if first is not None or last is not None:
        user["first_name"] = first if first is not None else user.get("first_name", "")
        user["last_name"] = last if last is not None else user.get("last_name", "")
        user["name"] = (user["first_name"] + " " + user["last_name"]).strip()
    if "increment" in body:
        increment = number(body, "increment")
        if not isinstance(increment, int) or increment < 0:
            raise bad_request('"increment" must be a whole number of minutes.')
        user["rate"] = number(body, "rate")
        user["currency"] = text(body, "currency", required=False, max_len=8) or "CHF"
        user["increment"] = increment
    ctx.save_state()
    return {"user": ctx.accounts.user_json(user)}


def acc_register_host(ctx, body):
    user = signed_in(ctx, body)
    host_id = text(body, "host_id", max_len=64)
    if not ctx.signaling.host_token_valid(host_id, text(body, "host_token", max_len=512)):
        raise ApiError(403, "This computer's ID couldn't be verified.", "host_invalid")
    ctx.accounts.hosts_of.setdefault(user["id"], set()).add(host_id)
    return {"ok": True}


def acc_team_policy_save(ctx, body):
    user = admin_of_team(ctx, body)
    ai = flag(body, "ai_summaries", required=True)
    team = ctx.accounts.teams.get(user.get("team"))
    if team is None:
        raise ApiError(404, "You have no team.", "team_unknown")
    team.setdefault("policy", {})["ai_summaries"] = ai
    ctx.save_state()
    return {"ok": True}


def acc_login(ctx, body):
    email = text(body, "email", max_len=320)
    key = text(body, "auth_key", required=False, max_len=128)
    password = text(body, "password", required=False, max_len=4096)
    user = ctx.accounts.user_by_email(email)
    if user is None:
        raise wrong_password()
    team = ctx.accounts.teams.get(user.get("team")) or {}
    if team.get("sso_required"):
        raise ApiError(403, "Your team signs in with single sign-on.", "sso_required",
                       {"sso": {"start": sso_start_url(ctx, team, user["email"])}})
    check_key(ctx, user, key, password, email)
    check_second_factor(ctx, user, body)
    return sign_in_answer(ctx, user)


def acc_setup(ctx, body):
    accounts = ctx.accounts
    code = text(body, "setup_code", max_len=256)
    name = text(body, "name", required=False, max_len=200) or ""
    email = text(body, "email", max_len=320)
    key = text(body, "auth_key", max_len=128)
    if not accounts.needs_setup():
        raise ApiError(409, "This server already has its first account.", "setup_done")
    if not accounts.setup_code or not hmac.compare_digest(code, accounts.setup_code):
        raise ApiError(403, "That setup code isn't right.", "setup_code_invalid")
    if "@" not in email:
        raise bad_request("That doesn't look like an email address.", "email_invalid")
    team = {"id": "team-" + secrets.token_hex(4), "name": name or email, "computers": {}}
    user = {"id": "u-" + secrets.token_hex(6), "team": team["id"], "email": email, "name": name,
            "admin": True, "sign_in_key_sha256": secret_digest(key)}
    accounts.teams[team["id"]] = team
    accounts.users[user["id"]] = user
    return sign_in_answer(ctx, user)


def acc_password(ctx, body):
    user = signed_in(ctx, body)
    new_key = text(body, "new_auth_key", max_len=128)
    old_key = text(body, "old_auth_key", max_len=128)
    old_password = text(body, "old", required=False, max_len=4096)
    check_key(ctx, user, old_key, old_password, user["email"])
    user["sign_in_key_sha256"] = secret_digest(new_key)
    # Every other computer of this account is signed out; this one stays.
    ctx.accounts.revoke_user_tokens(user["id"], keep=secret_digest(body["token"]))
    ctx.save_state()
    return {"ok": True}


def acc_logout(ctx, body):
    signed_in(ctx, body)
    ctx.accounts.tokens.pop(secret_digest(body["token"]), None)
    ctx.save_state()
    return {"ok": True}


def acc_people(ctx, body):
    user = signed_in(ctx, body)
    return {"people": [{"id": u["id"], "email": u["email"], "name": u.get("name", "")}
                       for u in ctx.accounts.team_members(user.get("team")) if u["id"] != user["id"]]}


def acc_users(ctx, body):
    admin = admin_of_team(ctx, body)
    users = []
    for u in ctx.accounts.team_members(admin.get("team")):
        entry = {"id": u["id"], "email": u["email"], "name": u.get("name", ""), "admin": bool(u.get("admin"))}
        if isinstance(u.get("last_active"), (int, float)):
            entry["last_active"] = u["last_active"]
        users.append(entry)
    return {"users": users}


def acc_user_add(ctx, body):
    admin = admin_of_team(ctx, body)
    name = text(body, "name", required=False, max_len=200) or ""
    email = text(body, "email", max_len=320)
    make_admin = flag(body, "admin") or False
    key = text(body, "auth_key", max_len=128)
    if "@" not in email:
        raise bad_request("That doesn't look like an email address.", "email_invalid")
    if ctx.accounts.user_by_email(email) is not None:
        raise ApiError(409, "This address already has an account.", "email_exists")
    user = {"id": "u-" + secrets.token_hex(6), "team": admin.get("team"), "email": email, "name": name,
            "admin": make_admin, "sign_in_key_sha256": secret_digest(key)}
    ctx.accounts.users[user["id"]] = user
    ctx.save_state()
    return {"ok": True}


def acc_user_update(ctx, body):
    admin = admin_of_team(ctx, body)
    member = member_of_my_team(ctx, admin, body)
    name = text(body, "name", required=False, max_len=200)
    make_admin = flag(body, "admin")
    if name is not None:
        member["name"] = name
        member.pop("first_name", None)
        member.pop("last_name", None)
    if make_admin is not None:
        member["admin"] = make_admin
    ctx.save_state()
    return {"ok": True}


def acc_user_remove(ctx, body):
    admin = admin_of_team(ctx, body)
    member = member_of_my_team(ctx, admin, body)
    if member["id"] == admin["id"]:
        raise bad_request("You can't remove yourself.", "user_self")
    del ctx.accounts.users[member["id"]]
    ctx.accounts.revoke_user_tokens(member["id"])
    ctx.save_state()
    return {"ok": True}


def acc_user_reset(ctx, body):
    admin = admin_of_team(ctx, body)
    member = member_of_my_team(ctx, admin, body)
    member["sign_in_key_sha256"] = secret_digest(text(body, "auth_key", max_len=128))
    member["legacy"] = False
    ctx.accounts.revoke_user_tokens(member["id"])
    ctx.save_state()
    return {"ok": True}


def acc_signup_link(ctx, body):
    address = text(body, "email", max_len=320).strip(" \t")
    text(body, "lang", required=False, max_len=35)
    if "@" not in address or "." not in address or " " in address:
        raise bad_request("That doesn't look like an email address.", "email_invalid")
    if ctx.accounts.user_by_email(address) is not None:
        raise ApiError(409, "This address already has an account.", "email_exists")
    now = ctx.wall()
    recent = [t for t, a in ctx.accounts.signups if a == address.lower() and now - t < 3600]
    if len(recent) >= SIGNUP_LIMIT:
        raise ApiError(429, "Too many attempts. Please try again in an hour.", "rate_limited")
    # No mail leaves this server: the control interface shows what would be sent.
    ctx.accounts.signups.append((now, address.lower()))
    return {"ok": True}


INVITE_DAYS = 30
INVITE_LIMIT = 1000
PORTRAIT_MAX = 64 * 1024


def acc_invite_create(ctx, body):
    """An invitation link for a customer, valid for 30 days and for several customers."""
    user = signed_in(ctx, body)
    given = obj(body, "profile", required=True)
    profile = {key: text(given, key, required=False, max_len=200) or ""
               for key in ("name", "company", "phone", "email", "website")}
    portrait = text(given, "portrait", required=False, max_len=PORTRAIT_MAX)
    if portrait:
        try:
            base64.b64decode(portrait, validate=True)
        except ValueError:
            raise bad_request('"portrait" must be Base64 text.')
        profile["portrait"] = portrait
    token = secrets.token_urlsafe(18)
    ctx.accounts.invites[token] = (user["id"], profile, ctx.wall() + INVITE_DAYS * 86400)
    while len(ctx.accounts.invites) > INVITE_LIMIT:
        ctx.accounts.invites.popitem(last=False)
    return {"url": ctx.base_url + "/invite/" + token}


def acc_sso_discover(ctx, body):
    email = text(body, "email", max_len=320)
    team = ctx.accounts.sso_team_for(email)
    if team is None:
        return {"sso": False}
    return {"sso": True, "start": sso_start_url(ctx, team, email.strip())}


def acc_sso_exchange(ctx, body):
    code = text(body, "code", max_len=256)
    verifier = text(body, "verifier", max_len=256)
    pending = ctx.accounts.sso_codes.pop(code, None)     # each code works once
    if pending is None:
        raise ApiError(400, "The sign-in took too long or was already used.", "sso_code")
    if ctx.now() - pending["at"] > SSO_CODE_LIFETIME:
        raise ApiError(400, "The sign-in took too long.", "sso_expired")
    challenge = base64url(hashlib.sha256(verifier.encode("utf-8")).digest())
    if not hmac.compare_digest(challenge, pending["challenge"]):
        raise ApiError(400, "The sign-in couldn't be checked.", "sso_failed")
    user = ctx.accounts.users.get(pending["user"])
    if user is None:
        raise ApiError(403, "You don't have an account in your team yet.", "sso_no_account")
    return sign_in_answer(ctx, user)


def sso_start_page(ctx, query):
    """The test identity provider: it signs in the named team member at once
    and sends the browser back to the application's own address."""
    def one(name):
        values = query.get(name) or [""]
        return values[-1]
    state, challenge = one("state"), one("challenge")
    team = ctx.accounts.teams.get(one("team"))
    if not state or not challenge or one("client") != "app" or team is None:
        raise ApiError(400, "This sign-in address is incomplete.", "sso_failed")
    user = ctx.accounts.user_by_email(one("email"))
    if user is None or user.get("team") != team["id"]:
        return "kestrelon://sso?" + urllib.parse.urlencode({"state": state, "error": "sso_no_account"})
    code = secrets.token_urlsafe(24)
    ctx.accounts.sso_codes[code] = {"user": user["id"], "challenge": challenge, "at": ctx.now()}
    for old in [c for c, p in ctx.accounts.sso_codes.items() if ctx.now() - p["at"] > SSO_CODE_LIFETIME]:
        del ctx.accounts.sso_codes[old]
    return "kestrelon://sso?" + urllib.parse.urlencode({"state": state, "code": code})


def acc_passkey_login_begin(ctx, body):
    return {"publicKey": {"rpId": ctx.rp_id, "challenge": base64url(secrets.token_bytes(32)),
                          "timeout": 60000, "userVerification": "required"}}


def acc_passkey_login_finish(ctx, body):
    obj(body, "credential", required=True)
    # This server registers no passkeys, so none can sign in.
    raise ApiError(401, "This passkey isn't registered.", "passkey_unknown")


def acc_passkey_register_begin(ctx, body):
    user = signed_in(ctx, body)
    return {"publicKey": {
        "challenge": base64url(secrets.token_bytes(32)),
        "rp": {"id": ctx.rp_id, "name": "Kestrelon"},
        "user": {"id": base64url(user["id"].encode("utf-8")), "name": user["email"],
                 "displayName": user.get("name", "")},
        "excludeCredentials": [],
    }}


def acc_passkey_register_finish(ctx, body):
    signed_in(ctx, body)
    obj(body, "credential", required=True)
    # Attestations are not checked here, so nothing is registered.
    raise ApiError(400, "The passkey couldn't be added.", "passkey_invalid")


def enrolling_host(ctx, body):
    host_id = text(body, "host_id", max_len=64)
    if not ctx.signaling.host_token_valid(host_id, text(body, "host_token", max_len=512)):
        raise ApiError(403, "This computer's ID couldn't be verified.", "host_invalid")
    return host_id


def acc_enroll(ctx, body):
    host_id = enrolling_host(ctx, body)
    info = obj(body, "info") or {}
    key = text(body, "key", required=False, max_len=128)
    brand = text(body, "brand_id", required=False, max_len=128)
    team = None
    for candidate in ctx.accounts.teams.values():
        if key is not None:
            wanted = normalized_enroll_key(key)
            keys = [normalized_enroll_key(k) for k in candidate.get("enroll_keys", [])]
            if wanted is not None and any(k is not None and hmac.compare_digest(k, wanted) for k in keys):
                team = candidate
        elif brand is not None and brand in candidate.get("brands", []):
            team = candidate
        if team is not None:
            break
    if team is None:
        raise ApiError(404, "The key was refused.", "enroll_refused")
    added = host_id not in team["computers"]
    team["computers"][host_id] = info
    ctx.save_state()
    admins = [u for u in ctx.accounts.team_members(team["id"]) if u.get("admin")]
    return {"team": team.get("name", ""), "technician": admins[0].get("name", "") if admins else "",
            "added": added}


def acc_enroll_leave(ctx, body):
    host_id = enrolling_host(ctx, body)
    left = 0
    for team in ctx.accounts.teams.values():
        if team["computers"].pop(host_id, None) is not None:
            left += 1
    ctx.save_state()
    return {"left": left}


def acc_host_health(ctx, body):
    signed_in(ctx, body)
    host_id = text(body, "remote_id", max_len=64)
    reported = ctx.accounts.reported_health.get(host_id)
    if reported is None:
        # What a host's link last carried with its poll, at the time it was last seen.
        for link in ctx.signaling.links.values():
            if link.host_id == host_id and isinstance(link.health, dict):
                reported = {"health": link.health, "at": link.health_at}
    return dict(reported) if reported else {}


ACCOUNT_ACTIONS = {
    "status": acc_status,
    "me": acc_me,
    "me_update": acc_me_update,
    "register_host": acc_register_host,
    "host_health": acc_host_health,
    "team_policy_save": acc_team_policy_save,
    "login": acc_login,
    "setup": acc_setup,
    "password": acc_password,
    "logout": acc_logout,
    "people": acc_people,
    "users": acc_users,
    "user_add": acc_user_add,
    "user_update": acc_user_update,
    "user_remove": acc_user_remove,
    "user_reset": acc_user_reset,
    "signup_link": acc_signup_link,
    "invite_create": acc_invite_create,
    "sso_discover": acc_sso_discover,
    "sso_exchange": acc_sso_exchange,
    "passkey_login_begin": acc_passkey_login_begin,
    "passkey_login_finish": acc_passkey_login_finish,
    "passkey_register_begin": acc_passkey_register_begin,
    "passkey_register_finish": acc_passkey_register_finish,
    "enroll": acc_enroll,
    "enroll_leave": acc_enroll_leave,
}
