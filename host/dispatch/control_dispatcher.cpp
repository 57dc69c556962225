#include "host/dispatch/control_dispatcher.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {

using Mode = ControlledSession::Mode;

constexpr double kMaxKeepSeconds = 604800;  // seven days
constexpr double kMaxDownLimit = 10000000000.0;
constexpr std::size_t kMaxGroupPeople = 15;
constexpr std::size_t kMaxUserCharacters = 256, kMaxPasswordCharacters = 1024;
constexpr const char* kTerminalRefused = "The customer has not allowed the terminal.\r\n";

const char* modeName(Mode mode) {
    switch (mode) {
    case Mode::screen: return "screen";
    case Mode::files: return "files";
    case Mode::terminal: return "terminal";
    case Mode::call: return "call";
    }
    return "screen";
}

bool flagOf(const Json& message, const char* key) {
    auto read = readControlKey(message, key, ControlKind::boolean);
    return read.state == ControlRead::State::value && std::get<bool>(read.value);
}

bool present(const Json& message, const char* key, ControlKind kind) {
    return readControlKey(message, key, kind).state == ControlRead::State::value;
}

// Reads the row's keys into values; false when the message is to be dropped.
bool readKeys(const ControlRow& row, const Json& message, ControlValues& values) {
    for (const auto& spec : row.keys) {
        auto read = readControlKey(message, spec.name, spec.kind);
        if (read.state == ControlRead::State::refused) return false;
        if (read.state == ControlRead::State::absent) {
            if (spec.need == ControlNeed::required) return false;
            if (spec.need == ControlNeed::defaulted && spec.fallback) values.set(spec.name, *spec.fallback);
            continue;
        }
        if (spec.atLeast) {
            if (auto* i = std::get_if<std::int64_t>(&read.value); i && static_cast<double>(*i) < *spec.atLeast) return false;
            if (auto* d = std::get_if<double>(&read.value); d && *d < *spec.atLeast) return false;
        }
        if (auto* s = std::get_if<std::string>(&read.value); s && (spec.minCharacters || spec.maxCharacters)) {
            std::size_t n = characterCount(*s);
            if (n < spec.minCharacters || (spec.maxCharacters && n > spec.maxCharacters)) return false;
        }
        values.set(spec.name, std::move(read.value));
    }
    return true;
}

std::int64_t clamp(std::int64_t v, std::int64_t low, std::int64_t high) { return std::clamp(v, low, high); }

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

bool ControlFacts::passes(std::uint32_t gate) const {
    if ((gate & kGateControl) && !canControl()) return false;
    if ((gate & kGateOutsideFiles) && !canControlOutsideFiles()) return false;
    if ((gate & kGateManage) && !mayManage()) return false;
    if ((gate & kGateScreen) && mode != Mode::screen) return false;
    if ((gate & kGateShown) && screenHidden) return false;
    if ((gate & kGateNotCall) && mode == Mode::call) return false;
    if ((gate & kGateNotAgent) && loginWindowAgent) return false;
    if ((gate & kGateClipboard) && !permissions.clipboard) return false;
    if ((gate & kGateTerminal) && !permissions.terminal) return false;
    if ((gate & kGateTunnel) && !permissions.tunnel) return false;
    if ((gate & kGateAnnotate) && !permissions.annotate) return false;
    if ((gate & kGateRestart) && !permissions.restart) return false;
    if ((gate & kGateUnattended) && !unattendedAvailable) return false;
    return true;
}

std::string tunnelRefusalLine(const Json& message, const ControlFacts& facts) {
    std::vector<std::string> keys;
    if (message.is_object())
        for (const auto& item : message.items()) keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    std::string fields;
    for (const auto& k : keys) fields += (fields.empty() ? "" : ",") + k;
    return fmt::format("open not taken (control {:d}, view only {:d}, mode {}, tunnel permission {:d}, web {:d}, "
                       "login {:d}, fields {})",
                       facts.allowControl ? 1 : 0, facts.viewOnly ? 1 : 0, modeName(facts.mode),
                       facts.permissions.tunnel ? 1 : 0, flagOf(message, "web") ? 1 : 0,
                       flagOf(message, "login") ? 1 : 0, fields);
}

ControlDispatcher::ControlDispatcher(Services services) : services_(std::move(services)) {
    if (!services_.background) services_.background = dispatch::makeSerialQueue("kestrelon.host.control");
}

void ControlDispatcher::on(std::string_view type, Handler handler) {
    handlers_.insert_or_assign(std::string(type), std::move(handler));
}

void ControlDispatcher::sessionEnded(const std::string& sessionID) {
    std::lock_guard lock(healthLock_);
    healthAskedAt_.erase(sessionID);
}

void ControlDispatcher::handleControlMessage(const Json& message, const std::shared_ptr<ControlledSession>& session,
                                             const ControlFacts& facts) {
    if (!session || !message.is_object()) return;
    auto t = message.find("t");
    const ControlRow* row = (t != message.end() && t->is_string()) ? findControlRow(t->get_ref<const std::string&>())
                                                                   : nullptr;
    if (!row) return defaultRoute(message, *session, facts);
    take(*row, message, session, facts);
}

void ControlDispatcher::defaultRoute(const Json& message, const ControlledSession& session, const ControlFacts& facts) {
    if (facts.mode != Mode::screen || !facts.canControl() || facts.screenHidden) return;
    inject(message, session);
}

void ControlDispatcher::inject(Json message, const ControlledSession& session) {
    if (!services_.inject || !message.is_object()) return;
    if (services_.inputDisplay)
        if (auto display = services_.inputDisplay(session)) message["display"] = *display;
    message["src"] = session.id;
    services_.inject(std::move(message));
}

bool ControlDispatcher::healthDue(const std::string& sessionID) {
    std::lock_guard lock(healthLock_);
    auto now = dispatch::now();
    // A time older than the spacing counts as no time at all, so those entries can go.
    std::erase_if(healthAskedAt_, [now](const auto& entry) { return now - entry.second >= kHealthSpacing; });
    auto [it, fresh] = healthAskedAt_.try_emplace(sessionID, now);
    return fresh;
}

void ControlDispatcher::take(const ControlRow& row, const Json& message, const std::shared_ptr<ControlledSession>& session,
                             const ControlFacts& facts) {
    ControlValues values;
    if (!special(row, message, session, facts, values)) return;
    auto whole = std::make_shared<Json>(message);
    // An update's user and password reach the handler only as the values read, and only when sound.
    if (row.special == ControlSpecial::updatesInstall) whole->erase("user"), whole->erase("password");
    run(row.runs, row.type, {row.type, std::move(values), std::move(whole), session, facts});
}

// The row's gate, keys and its own rules; false when the message was dropped or fully handled here.
bool ControlDispatcher::special(const ControlRow& row, const Json& message, const std::shared_ptr<ControlledSession>& session,
                                const ControlFacts& facts, ControlValues& values) {
    using S = ControlSpecial;
    // Rows whose refusal is answered, logged or routed elsewhere check their gate themselves.
    switch (row.special) {
    case S::pointer: {
        bool down = row.type == "md";
        if (facts.canControl()) {
            if (down) run(ControlRuns::main, kDragBaseline, {row.type, {}, nullptr, session, facts});
            defaultRoute(message, *session, facts);
            return false;
        }
        if (facts.mode != Mode::screen || facts.screenHidden) return false;
        auto x = readControlKey(message, "x", ControlKind::number), y = readControlKey(message, "y", ControlKind::number);
        if (x.state != ControlRead::State::value || y.state != ControlRead::State::value) return false;
        values.set("x", x.value);
        values.set("y", y.value);
        values.set("click", down);
        run(ControlRuns::main, kShowPointer, {row.type, std::move(values), nullptr, session, facts});
        return false;
    }
    case S::pointerLeft:
        if (facts.canControl()) return false;
        return true;
    case S::tunnelOpen: {
        bool ok;
        if (flagOf(message, "login")) ok = facts.canControl() && facts.mode == Mode::screen;
        else if (flagOf(message, "web") || flagOf(message, "telnet")) ok = facts.mayManage();
        else ok = facts.canControlOutsideFiles() && facts.permissions.tunnel;
        if (!ok || !present(message, "conn", ControlKind::string) || !present(message, "host", ControlKind::string) ||
            !present(message, "port", ControlKind::uint16)) {
            log::write("tunnel", tunnelRefusalLine(message, facts));
            return false;
        }
        if (!readKeys(row, message, values)) return false;
        if (*values.boolean("web")) {
            auto early = readControlKey(message, "early", ControlKind::base64);
            if (early.state == ControlRead::State::refused) return false;
            if (early.state == ControlRead::State::value) values.set("early", std::move(early.value));
        }
        return true;
    }
    case S::manage: {
        if (facts.mayManage()) {
            run(ControlRuns::calling, row.type, {row.type, {}, std::make_shared<const Json>(message), session, facts});
            return false;
        }
        auto op = readControlKey(message, "op", ControlKind::string);
        auto run = readControlKey(message, "run", ControlKind::string);
        auto part = message.find("part");
        bool partZero = part != message.end() && part->is_number_integer() && part->get<std::int64_t>() == 0;
        if (op.state == ControlRead::State::value && std::get<std::string>(op.value) == "profile-install" &&
            run.state == ControlRead::State::value && partZero)
            session->sendControl({{"t", "manage"},
                                  {"op", "profile-install"},
                                  {"run", std::get<std::string>(run.value)},
                                  {"state", "failed"},
                                  {"error", "manage"}});
        return false;
    }
    case S::termOpen:
        if (!facts.passes(row.gate)) {
            const std::string text = kTerminalRefused;
            session->sendControl(
                {{"t", "term-out"}, {"d", crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))}});
            return false;
        }
        break;
    case S::restart:
        if (!facts.canControl()) return false;
        if (!facts.permissions.restart) {
            log::write("host", "restart asked \xE2\x80\x93 not allowed by the session's permissions");
            session->sendControl({{"t", "restart-refused"}, {"reason", "permission"}});
            return false;
        }
        break;
    default:
        if (!facts.passes(row.gate)) return false;
        break;
    }

    if (!readKeys(row, message, values)) return false;

    switch (row.special) {
    case S::health: return healthDue(session->id);
    case S::displayFps: values.set("fps", clamp(*values.integer("fps"), 1, 240)); return true;
    case S::voiceKbps:
        values.set("kbps", clamp(*values.integer("kbps"), 8, 256));
        values.set("loss", clamp(*values.integer("loss"), 0, 30));
        return true;
    case S::termOpen:
        values.set("keep", std::clamp(values.number("keep").value_or(0), 0.0, kMaxKeepSeconds));
        return true;
    case S::limits: {
        auto down = values.number("down");
        ControlValues kept;
        if (down && std::isfinite(*down) && *down > 0) kept.set("down", std::min(*down, kMaxDownLimit));
        values = std::move(kept);
        return true;
    }
    case S::callSlots: return facts.mode == Mode::call && *values.integer("count") > 0;
    case S::ratingAsk: {
        auto text = upper(*values.string("session"));
        if (!text::isUuid(text)) return false;
        values.set("session", std::move(text));
        return true;
    }
    case S::updates:
        session->sendControl({{"t", "updates"}, {"state", "checking"}});
        return true;
    case S::updatesInstall: {
        auto user = readControlKey(message, "user", ControlKind::string);
        auto password = readControlKey(message, "password", ControlKind::string);
        if (user.state == ControlRead::State::value && password.state == ControlRead::State::value) {
            auto& u = std::get<std::string>(user.value);
            auto& p = std::get<std::string>(password.value);
            if (!u.empty() && !p.empty() && characterCount(u) <= kMaxUserCharacters &&
                characterCount(p) <= kMaxPasswordCharacters && !hasLineBreak(p)) {
                values.set("user", std::move(u));
                values.set("password", std::move(p));
            }
        }
        return true;
    }
    case S::clipboard: return true;
    case S::space: {
        auto action = values.string("action");
        const auto& names = spaceActionNames();
        if (!action || std::find(names.begin(), names.end(), *action) == names.end()) return false;
        if (services_.spaceHotKey)
            if (auto key = services_.spaceHotKey(*action)) {
                if (services_.pressKey) services_.pressKey(key->first, key->second);
                return false;
            }
        // Another way of doing it, or the answer that it is not available, is the main queue's.
        run(ControlRuns::main, row.type, {row.type, std::move(values), nullptr, session, facts});
        return false;
    }
    case S::dragCancel: {
        if (!services_.inject) return false;
        Json mods = {{"shift", false}, {"control", false}, {"alt", false}, {"meta", false}};
        services_.inject({{"t", "key"}, {"code", "Escape"}, {"down", true}, {"mods", mods}});
        services_.inject({{"t", "key"}, {"code", "Escape"}, {"down", false}, {"mods", mods}});
        services_.inject({{"t", "mu"}, {"b", 0}});
        return false;
    }
    case S::farRelay: return *values.boolean("on") == false;
    case S::av1Failed: {
        auto why = values.string("why");
        ControlValues kept;
        kept.set("slow", why && *why == "slow");
        values = std::move(kept);
        return true;
    }
    case S::callReaction: {
        const auto& reactions = callReactions();
        return std::find(reactions.begin(), reactions.end(), *values.string("emoji")) != reactions.end();
    }
    case S::callGroup: {
        auto people = *values.json("people");
        if (people.size() > kMaxGroupPeople) people.erase(people.begin() + kMaxGroupPeople, people.end());
        values.set("people", std::move(people));
        return true;
    }
    case S::display: {
        auto id = decimalDisplayID(*values.string("id"));
        if (!id) return false;
        values.set("display", static_cast<std::int64_t>(*id));
        return true;
    }
    default: break;
    }
    if (row.type == "switch-sides" && !values.has("name")) values.set("name", session->technician.name);
    return true;
}

void ControlDispatcher::run(ControlRuns runs, std::string_view name, ControlCall call) {
    auto it = handlers_.find(name);
    Handler handler = it == handlers_.end() ? Handler() : it->second;
    if (name == "clipboard") {
        // The clipboard is the main thread's; the write comes first, then the handler notes its change.
        if (!services_.writeClipboard) return;
        dispatch::mainQueue().async([write = services_.writeClipboard, handler = std::move(handler),
                                     call = std::move(call)]() mutable {
            auto change = write(*call.values.string("text"), *call.message);
            if (!change) return;
            call.values.set("change", *change);
            if (handler) handler(call);
        });
        return;
    }
    if (!handler) return;
    switch (runs) {
    case ControlRuns::calling: handler(call); return;
    case ControlRuns::main:
        dispatch::mainQueue().async([handler = std::move(handler), call = std::move(call)] { handler(call); });
        return;
    case ControlRuns::utility:
    case ControlRuns::userInitiated:
        services_.background->async([handler = std::move(handler), call = std::move(call)] { handler(call); });
        return;
    }
}

}  // namespace kn
