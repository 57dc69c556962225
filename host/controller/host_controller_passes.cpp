// Passes the host hands out (group calls, follow-up connections) and the technicians it has known.

#include <algorithm>

#include <fmt/format.h>

#include "host/controller/host_controller.h"
#include "platform/crypto/crypto.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

std::string HostController::newShortPass() {
    static constexpr std::string_view alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    while (out.size() < 16) {
        auto r = crypto::randomBytes(8);
        if (!r) continue;
        std::uint64_t v = 0;
        for (auto b : *r) v = v << 8 | b;
        // The high word of v * 56 is an index below 56; the low words that would favour some indexes
        // are drawn again.
        unsigned __int128 m = static_cast<unsigned __int128>(v) * alphabet.size();
        auto low = static_cast<std::uint64_t>(m);
        std::uint64_t threshold = (0 - static_cast<std::uint64_t>(alphabet.size())) % alphabet.size();
        if (low < threshold) continue;
        out += alphabet[static_cast<std::size_t>(m >> 64)];
    }
    return out;
}

std::string HostController::makeGroupPass(const std::string& caller, const std::shared_ptr<ControlledSession>& session,
                                          bool shortForm, std::optional<std::string> callerKey,
                                          std::chrono::seconds lifetime) {
    std::string token = shortForm ? newShortPass() : text::newUuidText();
    groupPasses[token] = GroupPass{caller, dispatch::wallNow() + lifetime, session, std::move(callerKey)};
    return token;
}

std::string HostController::makeScreenPass(const std::string& name, bool present) {
    auto token = text::newUuidText();
    TechnicianIdentity who;
    who.name = name;
    // A follow-up pass stays a bearer pass: whoever brings it within 120 s is the expected technician.
    resumeGrants[token] = ResumeGrant{dispatch::wallNow() + std::chrono::seconds(120), who, false, ControlledSession::Mode::screen, ""};
    if (present) presentTokens.insert(token);
    return token;
}

std::string HostController::makeAccountPass(const std::string& name, const std::string& company, const std::string& userName) {
    auto token = text::newUuidText();
    TechnicianIdentity who;
    who.name = name.empty() ? "Technician" : name;
    who.company = company;
    resumeGrants[token] = ResumeGrant{dispatch::wallNow() + std::chrono::seconds(120), who, true, ControlledSession::Mode::screen, ""};
    accountPasses[token] = userName;
    return token;
}

std::optional<std::pair<std::string, std::string>> HostController::passForOtherUserSession(const std::string& name,
                                                                                          const std::string& company,
                                                                                          const std::string& userName) {
    if (dormant && !(services_.loginWindowConfigWritable && services_.loginWindowConfigWritable())) setDormant(false, "");
    if (id.empty() || status != Status::online) return std::nullopt;
    return std::make_pair(id, makeAccountPass(name, company, userName));
}

void HostController::keepUnfinishedSend(const std::string& token, Json unfinished) {
    bool known = resumeGrants.contains(token) ||
                 std::any_of(sessions.begin(), sessions.end(), [&](auto& s) { return s->resumeToken == token; });
    if (!known) return;
    unfinishedSends[token].push_back(std::move(unfinished));
}

void HostController::dropSuccessorRole(const std::string& reason) {
    successorPlan.reset();
    successorOf.reset();
    successorToken.reset();
    hubLostSince.reset();
    if (services_.stopBackupVoice) services_.stopBackupVoice();
    log::write("host", "no longer the group call's successor (" + reason + ")");
}

void HostController::setInvite(const std::string& code, const std::string& secret, std::int64_t until,
                               const std::string& origin, int attempt) {
    std::weak_ptr<bool> alive = alive_;
    auto outcome = [this, alive, code, secret, until, origin, attempt](bool ok) {
        if (alive.expired()) return;
        log::write("group call", std::string("invite ") + (ok ? "in" : "not in (an older server, or no connection)") +
                                     " the server's directory");
        if (ok || attempt >= 3) return;
        static constexpr int delays[] = {5, 30, 120};
        dispatch::mainQueue().asyncAfter(std::chrono::seconds(delays[attempt]), [this, alive, code, secret, until, origin, attempt] {
            if (!alive.expired()) setInvite(code, secret, until, origin, attempt + 1);
        });
    };
    if (!signaling.isOpen() || !signaling.cid() || !signaling.key()) return outcome(false);
    Json body = {{"a", "invite_set"}, {"cid", *signaling.cid()}, {"key", *signaling.key()}, {"token", code},
                 {"secret", secret}, {"until", until}, {"origin", origin}};
    signaling.postJSON(body, std::chrono::seconds(15), [outcome](Result<Json> answer) mutable {
        outcome(answer.has_value() && answer->is_object());
    });
}

std::map<std::string, double> HostController::knownTechnicians() const {
    std::map<std::string, double> out;
    auto stored = defaults_->dictionary("knownTechnicianAccounts");
    if (!stored) return out;
    for (auto& [account, when] : stored->items()) {
        if (!when.is_number()) return {};
        out[account] = when.get<double>();
    }
    return out;
}

void HostController::rememberTechnician(const std::string& accountID) {
    if (accountID.empty()) return;
    auto known = knownTechnicians();
    known[accountID] = std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count();
    if (known.size() > 500) {
        std::vector<std::pair<std::string, double>> byDate(known.begin(), known.end());
        std::sort(byDate.begin(), byDate.end(), [](auto& a, auto& b) { return a.second > b.second; });
        byDate.resize(500);
        known = std::map<std::string, double>(byDate.begin(), byDate.end());
    }
    Json out = Json::object();
    for (auto& [account, when] : known) out[account] = when;
    (void)defaults_->set("knownTechnicianAccounts", out);
}

}  // namespace kn
