#include "connect/signal_message.h"

#include <cmath>
#include <limits>

#include "platform/text/text.h"

namespace kn {
namespace {

// ---- reading -------------------------------------------------------------------------------------
// A reader throws Unreadable with the path of the key that failed; decode() turns it into an error.
// Nothing else throws here, and nothing leaves this file as an exception.

struct Unreadable {
    std::string path;
};

class Reader {
public:
    Reader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object_.is_object()) fail("");
    }

    std::string str(const char* key) { return str(required(key), key); }
    std::optional<std::string> optStr(const char* key) {
        const Json* v = optional(key);
        return v ? std::optional(str(*v, key)) : std::nullopt;
    }
    bool boolean(const char* key) { return boolean(required(key), key); }
    std::optional<bool> optBool(const char* key) {
        const Json* v = optional(key);
        return v ? std::optional(boolean(*v, key)) : std::nullopt;
    }
    std::int64_t integer(const char* key) { return integer(required(key), key); }
    std::optional<std::int64_t> optInt(const char* key) {
        const Json* v = optional(key);
        return v ? std::optional(integer(*v, key)) : std::nullopt;
    }
    std::optional<std::int32_t> optInt32(const char* key) {
        auto v = optInt(key);
        if (v && (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()))
            fail(key);
        return v ? std::optional(static_cast<std::int32_t>(*v)) : std::nullopt;
    }
    std::optional<double> optNumber(const char* key) {
        const Json* v = optional(key);
        if (!v) return std::nullopt;
        if (!v->is_number()) fail(key);
        return v->get<double>();
    }
    std::vector<std::string> strList(const char* key) { return strList(required(key), key); }
    std::optional<std::vector<std::string>> optStrList(const char* key) {
        const Json* v = optional(key);
        return v ? std::optional(strList(*v, key)) : std::nullopt;
    }
    // An object kept as it is; one nested deeper than kMaxDepth is refused before it is copied, since
    // copying, comparing and writing it again each walk it recursively.
    std::optional<Json> optObject(const char* key) {
        const Json* v = optional(key);
        if (!v) return std::nullopt;
        if (!v->is_object() || !withinDepth(*v, kMaxDepth)) fail(key);
        return *v;
    }
    static constexpr int kMaxDepth = 64;
    static bool withinDepth(const Json& v, int left) {
        if (!v.is_structured()) return true;
        if (left == 0) return false;
        for (auto& e : v)
            if (!withinDepth(e, left - 1)) return false;
        return true;
    }
    // A nested record read by `read(Reader&)`.
    template <class F>
    auto record(const char* key, F read) {
        Reader inner(required(key), sub(key));
        return read(inner);
    }
    template <class F>
    auto optRecord(const char* key, F read) -> std::optional<decltype(read(std::declval<Reader&>()))> {
        const Json* v = optional(key);
        if (!v) return std::nullopt;
        Reader inner(*v, sub(key));
        return read(inner);
    }
    template <class F>
    auto recordList(const Json& value, const char* key, F read) {
        if (!value.is_array()) fail(key);
        std::vector<decltype(read(std::declval<Reader&>()))> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            Reader inner(value[i], sub(key) + "[" + std::to_string(i) + "]");
            out.push_back(read(inner));
        }
        return out;
    }
    template <class F>
    auto recordList(const char* key, F read) { return recordList(required(key), key, read); }
    template <class F>
    auto optRecordList(const char* key, F read) -> std::optional<std::vector<decltype(read(std::declval<Reader&>()))>> {
        const Json* v = optional(key);
        if (!v) return std::nullopt;
        return recordList(*v, key, read);
    }

private:
    [[noreturn]] void fail(std::string_view key) const {
        throw Unreadable{key.empty() ? path_ : sub(key)};
    }
    std::string sub(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }

    const Json& required(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end()) fail(key);
        return *it;
    }
    const Json* optional(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    std::string str(const Json& v, const char* key) const {
        if (!v.is_string()) fail(key);
        return v.get<std::string>();
    }
    bool boolean(const Json& v, const char* key) const {
        if (!v.is_boolean()) fail(key);
        return v.get<bool>();
    }
    std::int64_t integer(const Json& v, const char* key) const {
        if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) fail(key);
            return static_cast<std::int64_t>(u);
        }
        if (v.is_number_float()) {
            // A whole number written with a fraction or an exponent ("3.0", "1e3") is still that number.
            double d = v.get<double>();
            if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return static_cast<std::int64_t>(d);
        }
        fail(key);
    }
    std::vector<std::string> strList(const Json& v, const char* key) const {
        if (!v.is_array()) fail(key);
        std::vector<std::string> out;
        out.reserve(v.size());
        for (auto& e : v) {
            if (!e.is_string()) fail(key);
            out.push_back(e.get<std::string>());
        }
        return out;
    }

    const Json& object_;
    std::string path_;
};

// ---- writing -------------------------------------------------------------------------------------

struct Unwritable {
    std::string path;
};

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0, n = s.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        std::size_t len;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

bool allStringsValid(const Json& v) {
    switch (v.type()) {
    case Json::value_t::string: return isValidUtf8(v.get_ref<const std::string&>());
    case Json::value_t::number_float: return std::isfinite(v.get<double>());
    case Json::value_t::array:
        for (auto& e : v) if (!allStringsValid(e)) return false;
        return true;
    case Json::value_t::object:
        for (auto& [k, e] : v.items()) if (!isValidUtf8(k) || !allStringsValid(e)) return false;
        return true;
    default: return true;
    }
}

class Writer {
public:
    explicit Writer(std::string path) : path_(std::move(path)) {}

    void str(const char* key, const std::string& v) {
        if (!isValidUtf8(v)) throw Unwritable{sub(key)};
        json_[key] = v;
    }
    void str(const char* key, const std::optional<std::string>& v) { if (v) str(key, *v); }
    void boolean(const char* key, bool v) { json_[key] = v; }
    void boolean(const char* key, const std::optional<bool>& v) { if (v) json_[key] = *v; }
    void integer(const char* key, std::int64_t v) { json_[key] = v; }
    template <class I>
    void integer(const char* key, const std::optional<I>& v) { if (v) json_[key] = static_cast<std::int64_t>(*v); }
    void number(const char* key, const std::optional<double>& v) {
        if (!v) return;
        if (!std::isfinite(*v)) throw Unwritable{sub(key)};
        json_[key] = *v;
    }
    void strList(const char* key, const std::vector<std::string>& v) {
        Json a = Json::array();
        for (auto& s : v) {
            if (!isValidUtf8(s)) throw Unwritable{sub(key)};
            a.push_back(s);
        }
        json_[key] = std::move(a);
    }
    void strList(const char* key, const std::optional<std::vector<std::string>>& v) { if (v) strList(key, *v); }
    void object(const char* key, const std::optional<Json>& v) {
        if (!v) return;
        if (!v->is_object() || !allStringsValid(*v)) throw Unwritable{sub(key)};
        json_[key] = *v;
    }
    template <class T, class F>
    void record(const char* key, const T& v, F write) {
        Writer inner(sub(key));
        write(inner, v);
        json_[key] = std::move(inner.json_);
    }
    template <class T, class F>
    void record(const char* key, const std::optional<T>& v, F write) { if (v) record(key, *v, write); }
    template <class T, class F>
    void recordList(const char* key, const std::vector<T>& v, F write) {
        Json a = Json::array();
        for (std::size_t i = 0; i < v.size(); ++i) {
            Writer inner(sub(key) + "[" + std::to_string(i) + "]");
            write(inner, v[i]);
            a.push_back(std::move(inner.json_));
        }
        json_[key] = std::move(a);
    }
    template <class T, class F>
    void recordList(const char* key, const std::optional<std::vector<T>>& v, F write) { if (v) recordList(key, *v, write); }

    Json take() { return std::move(json_); }

private:
    std::string sub(std::string_view key) const { return path_.empty() ? std::string(key) : path_ + "." + std::string(key); }
    Json json_ = Json::object();
    std::string path_;
};

// ---- the records ---------------------------------------------------------------------------------

UnattendedAccess::Proof readProof(Reader& r) {
    UnattendedAccess::Proof p;
    p.nonce = r.str("nonce");
    p.proof = r.str("proof");
    p.proof2 = r.optStr("proof2");
    p.bind = r.optInt("bind");
    return p;
}
void writeProof(Writer& w, const UnattendedAccess::Proof& p) {
    w.str("nonce", p.nonce);
    w.str("proof", p.proof);
    w.str("proof2", p.proof2);
    w.integer("bind", p.bind);
}

SignalData::Description readDescription(Reader& r) { return {r.str("type"), r.str("sdp")}; }
void writeDescription(Writer& w, const SignalData::Description& d) {
    w.str("type", d.type);
    w.str("sdp", d.sdp);
}

SignalData::Candidate readCandidate(Reader& r) {
    SignalData::Candidate c;
    c.candidate = r.str("candidate");
    c.sdpMid = r.optStr("sdpMid");
    c.sdpMLineIndex = r.optInt32("sdpMLineIndex");
    return c;
}
void writeCandidate(Writer& w, const SignalData::Candidate& c) {
    w.str("candidate", c.candidate);
    w.str("sdpMid", c.sdpMid);
    w.integer("sdpMLineIndex", c.sdpMLineIndex);
}

SignalData::View readView(Reader& r) {
    SignalData::View v;
    v.w = r.integer("w");
    v.h = r.integer("h");
    v.retina = r.boolean("retina");
    v.scale = r.optNumber("scale");
    return v;
}
void writeView(Writer& w, const SignalData::View& v) {
    w.integer("w", v.w);
    w.integer("h", v.h);
    w.boolean("retina", v.retina);
    w.number("scale", v.scale);
}

SignalData readData(Reader& r) {
    SignalData d;
    d.description = r.optRecord("description", readDescription);
    d.candidate = r.optRecord("candidate", readCandidate);
    d.view = r.optRecord("view", readView);
    d.hostFirst = r.optBool("hostFirst");
    d.go = r.optStr("go");
    d.farRelay = r.optInt("farRelay");
    return d;
}
void writeData(Writer& w, const SignalData& d) {
    w.record("description", d.description, writeDescription);
    w.record("candidate", d.candidate, writeCandidate);
    w.record("view", d.view, writeView);
    w.boolean("hostFirst", d.hostFirst);
    w.str("go", d.go);
    w.integer("farRelay", d.farRelay);
}

IceServerConfig readIce(Reader& r) {
    IceServerConfig s;
    s.urls = r.strList("urls");
    s.username = r.optStr("username");
    s.credential = r.optStr("credential");
    s.team = r.optBool("team");
    return s;
}
void writeIce(Writer& w, const IceServerConfig& s) {
    w.strList("urls", s.urls);
    w.str("username", s.username);
    w.str("credential", s.credential);
    w.boolean("team", s.team);
}

SendOffer::File readFile(Reader& r) { return {r.str("n"), r.integer("s")}; }
void writeFile(Writer& w, const SendOffer::File& f) {
    w.str("n", f.n);
    w.integer("s", f.s);
}
SendOffer readOffer(Reader& r) {
    SendOffer o;
    o.files = r.recordList("files", readFile);
    o.count = r.integer("count");
    o.bytes = r.integer("bytes");
    return o;
}
void writeOffer(Writer& w, const SendOffer& o) {
    w.recordList("files", o.files, writeFile);
    w.integer("count", o.count);
    w.integer("bytes", o.bytes);
}

SignalMessage::AccountRef readAccount(Reader& r) { return {r.str("id"), r.optStr("name"), r.optStr("email")}; }
void writeAccount(Writer& w, const SignalMessage::AccountRef& a) {
    w.str("id", a.id);
    w.str("name", a.name);
    w.str("email", a.email);
}

SignalMessage::Verified readVerified(Reader& r) { return {r.str("team"), r.str("company"), r.str("domain")}; }
void writeVerified(Writer& w, const SignalMessage::Verified& v) {
    w.str("team", v.team);
    w.str("company", v.company);
    w.str("domain", v.domain);
}

ByeDiag::Ice readDiagIce(Reader& r) {
    ByeDiag::Ice i;
    i.lh = r.integer("lh"); i.ls = r.integer("ls"); i.lr = r.integer("lr"); i.lp = r.integer("lp");
    i.l6 = r.integer("l6"); i.lt = r.integer("lt");
    i.rh = r.integer("rh"); i.rs = r.integer("rs"); i.rr = r.integer("rr"); i.rp = r.integer("rp");
    i.pairs = r.integer("pairs"); i.ok = r.integer("ok"); i.failed = r.integer("failed");
    i.asked = r.integer("asked"); i.answered = r.integer("answered");
    i.sel = r.optStr("sel");
    return i;
}
void writeDiagIce(Writer& w, const ByeDiag::Ice& i) {
    w.integer("lh", i.lh); w.integer("ls", i.ls); w.integer("lr", i.lr); w.integer("lp", i.lp);
    w.integer("l6", i.l6); w.integer("lt", i.lt);
    w.integer("rh", i.rh); w.integer("rs", i.rs); w.integer("rr", i.rr); w.integer("rp", i.rp);
    w.integer("pairs", i.pairs); w.integer("ok", i.ok); w.integer("failed", i.failed);
    w.integer("asked", i.asked); w.integer("answered", i.answered);
    w.str("sel", i.sel);
}

ByeDiag::Own readDiagOwn(Reader& r) {
    ByeDiag::Own o;
    o.lh = r.integer("lh"); o.ls = r.integer("ls"); o.lr = r.integer("lr");
    o.rh = r.integer("rh"); o.rs = r.integer("rs"); o.rr = r.integer("rr");
    o.path = r.optStr("path");
    return o;
}
void writeDiagOwn(Writer& w, const ByeDiag::Own& o) {
    w.integer("lh", o.lh); w.integer("ls", o.ls); w.integer("lr", o.lr);
    w.integer("rh", o.rh); w.integer("rs", o.rs); w.integer("rr", o.rr);
    w.str("path", o.path);
}

ByeDiag readDiag(Reader& r) {
    ByeDiag d;
    d.v = r.integer("v");
    d.net = r.optStr("net");
    d.vpn = r.optBool("vpn");
    d.v6 = r.optBool("v6");
    d.nat = r.optBool("nat");
    d.udp = r.optBool("udp");
    d.map = r.optStr("map");
    d.keep = r.optBool("keep");
    d.step = r.optInt("step");
    d.pmp = r.optBool("pmp");
    d.upnp = r.optBool("upnp");
    d.chosen = r.optStr("chosen");
    d.ice = r.optRecord("ice", readDiagIce);
    d.own = r.optRecord("own", readDiagOwn);
    return d;
}
void writeDiag(Writer& w, const ByeDiag& d) {
    w.integer("v", d.v);
    w.str("net", d.net);
    w.boolean("vpn", d.vpn);
    w.boolean("v6", d.v6);
    w.boolean("nat", d.nat);
    w.boolean("udp", d.udp);
    w.str("map", d.map);
    w.boolean("keep", d.keep);
    w.integer("step", d.step);
    w.boolean("pmp", d.pmp);
    w.boolean("upnp", d.upnp);
    w.str("chosen", d.chosen);
    w.record("ice", d.ice, writeDiagIce);
    w.record("own", d.own, writeDiagOwn);
}

SignalMessage::ByeStats readStats(Reader& r) {
    SignalMessage::ByeStats s;
    s.route = r.optStr("route");
    s.endReason = r.optStr("end_reason");
    s.own = r.optStr("own");
    s.relayKind = r.optStr("relay_kind");
    s.quality = r.optObject("quality");
    s.data = r.optObject("data");
    s.diag = r.optRecord("diag", readDiag);
    return s;
}
void writeStats(Writer& w, const SignalMessage::ByeStats& s) {
    w.str("route", s.route);
    w.str("end_reason", s.endReason);
    w.str("own", s.own);
    w.str("relay_kind", s.relayKind);
    w.object("quality", s.quality);
    w.object("data", s.data);
    w.record("diag", s.diag, writeDiag);
}

SignalMessage readMessage(Reader& r) {
    SignalMessage m;
    m.t = r.str("t");
    m.id = r.optStr("id");
    m.token = r.optStr("token");
    m.sid = r.optStr("sid");
    m.name = r.optStr("name");
    m.ip = r.optStr("ip");
    m.reason = r.optStr("reason");
    m.data = r.optRecord("data", readData);
    m.ice = r.optRecordList("ice", readIce);
    m.feature = r.optStr("feature");
    m.resume = r.optStr("resume");
    m.final = r.optBool("final");
    m.mode = r.optStr("mode");
    m.auth = r.optRecord("auth", readProof);
    m.company = r.optStr("company");
    m.avatar = r.optStr("avatar");
    m.phone = r.optStr("phone");
    m.email = r.optStr("email");
    m.website = r.optStr("website");
    m.from = r.optStr("from");
    m.fromToken = r.optStr("from_token");
    m.accountToken = r.optStr("account_token");
    m.account = r.optRecord("account", readAccount);
    m.verified = r.optRecord("verified", readVerified);
    m.computer = r.optStr("computer");
    m.user = r.optStr("user");
    m.access = r.optStr("access");
    m.macs = r.optStrList("macs");
    m.otp = r.optStr("otp");
    m.code = r.optStr("code");
    m.view = r.optRecord("view", readView);
    m.stats = r.optRecord("stats", readStats);
    m.call = r.optBool("call");
    m.picture = r.optStr("picture");
    m.wakeAlert = r.optBool("wakeAlert");
    m.with = r.optStrList("with");
    m.noOwnLink = r.optBool("noOwnLink");
    m.screenWait = r.optInt("screenWait");
    m.note = r.optStr("note");
    m.send = r.optRecord("send", readOffer);
    return m;
}
void writeMessage(Writer& w, const SignalMessage& m) {
    w.str("t", m.t);
    w.str("id", m.id);
    w.str("token", m.token);
    w.str("sid", m.sid);
    w.str("name", m.name);
    w.str("ip", m.ip);
    w.str("reason", m.reason);
    w.record("data", m.data, writeData);
    w.recordList("ice", m.ice, writeIce);
    w.str("feature", m.feature);
    w.str("resume", m.resume);
    w.boolean("final", m.final);
    w.str("mode", m.mode);
    w.record("auth", m.auth, writeProof);
    w.str("company", m.company);
    w.str("avatar", m.avatar);
    w.str("phone", m.phone);
    w.str("email", m.email);
    w.str("website", m.website);
    w.str("from", m.from);
    w.str("otp", m.otp);
    w.str("code", m.code);
    w.strList("macs", m.macs);
    w.record("account", m.account, writeAccount);
    w.str("computer", m.computer);
    w.str("user", m.user);
    w.str("access", m.access);
    w.record("view", m.view, writeView);
    w.record("stats", m.stats, writeStats);
    w.boolean("call", m.call);
    w.record("verified", m.verified, writeVerified);
    w.str("picture", m.picture);
    w.boolean("wakeAlert", m.wakeAlert);
    w.strList("with", m.with);
    w.boolean("noOwnLink", m.noOwnLink);
    w.integer("screenWait", m.screenWait);
    w.str("note", m.note);
    w.record("send", m.send, writeOffer);
    w.str("account_token", m.accountToken);
    w.str("from_token", m.fromToken);
}

template <class T, class F>
Result<Json> encodeWith(const T& value, F write) {
    try {
        Writer w("");
        write(w, value);
        return w.take();
    } catch (const Unwritable& e) {
        return failure("\"" + e.path + "\" can't be written as JSON");
    }
}

template <class F>
auto decodeWith(const Json& object, F read) -> Result<decltype(read(std::declval<Reader&>()))> {
    try {
        Reader r(object, "");
        return read(r);
    } catch (const Unreadable& e) {
        return failure(e.path.empty() ? std::string("not a JSON object") : "\"" + e.path + "\" is missing or of the wrong type");
    }
}

bool isStrippedScalar(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200E || c == 0x200F || c == 0x061C;
}

}  // namespace

Result<Json> SignalMessage::encode() const { return encodeWith(*this, writeMessage); }
Result<SignalMessage> SignalMessage::decode(const Json& object) { return decodeWith(object, readMessage); }
Result<Json> encodeSignalData(const SignalData& data) { return encodeWith(data, writeData); }
Result<SignalData> decodeSignalData(const Json& object) { return decodeWith(object, readData); }
Result<Json> encodeIceServerConfig(const IceServerConfig& server) { return encodeWith(server, writeIce); }
Result<IceServerConfig> decodeIceServerConfig(const Json& object) { return decodeWith(object, readIce); }

std::string SendOffer::cleanName(std::string_view name) {
    std::string kept;
    kept.reserve(name.size());
    for (char32_t c : text::codePoints(name))
        if (!isStrippedScalar(c)) text::appendUtf8(kept, c);
    return text::prefixCharacters(kept, 120);
}

SendOffer SendOffer::make(const std::vector<std::pair<std::string, std::int64_t>>& entries) {
    SendOffer offer;
    offer.count = static_cast<std::int64_t>(entries.size());
    for (auto& [name, size] : entries) {
        std::int64_t s = std::max<std::int64_t>(size, 0);
        // A sum past the 64-bit range would be undefined; the offer then says the largest size there is.
        if (__builtin_add_overflow(offer.bytes, s, &offer.bytes)) offer.bytes = std::numeric_limits<std::int64_t>::max();
        if (offer.files.size() < 20) offer.files.push_back({cleanName(name), s});
    }
    return offer;
}

SendOffer SendOffer::cleaned() const {
    SendOffer copy = *this;
    for (auto& f : copy.files) {
        f.n = cleanName(f.n);
        f.s = std::max<std::int64_t>(f.s, 0);
    }
    return copy;
}

}  // namespace kn
