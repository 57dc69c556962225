// The dispatcher of the host's in-session messages on the main queue. The router (on the delivering
// thread) has already answered the probes and dropped what a call session does not take; every other
// message arrives here in its channel's order and goes to the handler of its type. Types compare exactly
// and in the table's order; an unknown type is dropped without a word. Rows whose handlers belong to
// other parts of the program go to the services' `otherMessages`.

#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "connect/far_relay_check.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

enum class Row {
    other,  // handled by another part of the program (otherMessages)
    speedtest,
    lanes,
    farProbe,
    farRelay,
    chatFile,
    auth,
    resume,
    limits,
    ownSignal,
    ownReady,
    ownLost,
    restartRefused,
    permissions,
    storeLedger,
    sync,
    connReport,
};

struct Entry {
    std::string_view type;
    Row row;
};

// Every type this side understands, in the order they are compared.
constexpr std::array kTable{
    Entry{"speedtest", Row::speedtest},
    Entry{"lane-offer", Row::lanes}, Entry{"lane-ice", Row::lanes}, Entry{"lane-go", Row::lanes},
    Entry{"far-probe-answer", Row::farProbe}, Entry{"far-probe-ice", Row::farProbe}, Entry{"far-relay", Row::farRelay},
    Entry{"info", Row::other}, Entry{"wallpaper", Row::other},
    Entry{"chat", Row::other},
    Entry{"call-hand", Row::other}, Entry{"call-reaction", Row::other}, Entry{"call-control", Row::other},
    Entry{"call-vote", Row::other}, Entry{"call-poll-new", Row::other}, Entry{"call-poll-close", Row::other},
    Entry{"call-ask", Row::other}, Entry{"call-upvote", Row::other}, Entry{"call-answered", Row::other},
    Entry{"call-link", Row::other}, Entry{"call-pass", Row::other}, Entry{"call-takeover-done", Row::other},
    Entry{"call-backup", Row::other}, Entry{"call-view", Row::other},
    Entry{"chat-react", Row::other}, Entry{"chat-file", Row::chatFile}, Entry{"chat-chunk", Row::chatFile},
    Entry{"chat-file-end", Row::chatFile}, Entry{"chat-preview", Row::other}, Entry{"chat-people", Row::other},
    Entry{"health", Row::other}, Entry{"sysinfo", Row::other}, Entry{"cursor", Row::other}, Entry{"cpos", Row::other},
    Entry{"focus", Row::other},
    Entry{"auth", Row::auth}, Entry{"resume", Row::resume},
    Entry{"login-window", Row::other},
    Entry{"print-result", Row::other}, Entry{"vpn-state", Row::other},
    Entry{"user-session", Row::other}, Entry{"capture-trouble", Row::other}, Entry{"video-scale", Row::other},
    Entry{"limits", Row::limits}, Entry{"own", Row::ownSignal}, Entry{"own-cand", Row::ownSignal},
    Entry{"own-tunnel", Row::ownSignal}, Entry{"own-ready", Row::ownReady}, Entry{"own-lost", Row::ownLost},
    Entry{"voice-report", Row::other},
    Entry{"tunnel-refused", Row::other}, Entry{"tunnel-connected", Row::other},
    Entry{"restart-refused", Row::restartRefused},
    Entry{"tunnel-devices", Row::other}, Entry{"vpn-devices", Row::other}, Entry{"updates", Row::other},
    Entry{"updates-progress", Row::other}, Entry{"updates-installed", Row::other},
    Entry{"space-off", Row::other},
    Entry{"printer", Row::other},
    Entry{"camera", Row::other}, Entry{"call-hold", Row::other}, Entry{"device-camera", Row::other},
    Entry{"device-mic", Row::other},
    Entry{"share", Row::other},
    Entry{"ask-files", Row::other},
    Entry{"customer-mic", Row::other},
    Entry{"permissions", Row::permissions}, Entry{"store-ledger", Row::storeLedger},
    Entry{"term-out", Row::other},
    Entry{"color-test", Row::other}, Entry{"color-measure", Row::other}, Entry{"activity", Row::other},
    Entry{"codec-diag", Row::other},
    Entry{"color-test-sample", Row::other},
    Entry{"diag-sent", Row::other},
    Entry{"term-exit", Row::other}, Entry{"term-opened", Row::other}, Entry{"term-cwd", Row::other},
    Entry{"term-history", Row::other}, Entry{"term-people", Row::other}, Entry{"term-fda", Row::other},
    Entry{"term-upload", Row::other}, Entry{"term-upload-end", Row::other}, Entry{"term-list", Row::other},
    Entry{"term-typing", Row::other},
    Entry{"force-quit-window", Row::other}, Entry{"apps", Row::other},
    Entry{"drag-files", Row::other},
    Entry{"privacy-state", Row::other}, Entry{"privacy", Row::other}, Entry{"control-permission", Row::other},
    Entry{"screen-permission", Row::other},
    Entry{"auth-prompt", Row::other}, Entry{"auth-answer", Row::other},
    Entry{"sync", Row::sync}, Entry{"video-p3", Row::other},
    Entry{"conn-report", Row::connReport},
    Entry{"voice-status", Row::other},
    Entry{"manage", Row::other}, Entry{"task-unlocked", Row::other},
    Entry{"script-start", Row::other}, Entry{"script-out", Row::other}, Entry{"script-exit", Row::other},
    Entry{"script-refused", Row::other},
    Entry{"virtual-display", Row::other}, Entry{"video-limit", Row::other}, Entry{"displays", Row::other},
    Entry{"clipfiles", Row::other}, Entry{"clipboard", Row::other},
};
static_assert(kTable.size() == 110);

struct Found {
    int order = 0;
    Row row = Row::other;
};

// The first entry of each type, by type: the same choice as comparing in order, without 110 compares.
const std::unordered_map<std::string_view, Found>& index() {
    static const auto map = [] {
        std::unordered_map<std::string_view, Found> m;
        for (std::size_t i = 0; i < kTable.size(); ++i) m.try_emplace(kTable[i].type, Found{int(i) + 1, kTable[i].row});
        return m;
    }();
    return map;
}

}  // namespace

int ViewerController::channelMessageOrder(std::string_view type) {
    auto it = index().find(type);
    return it == index().end() ? 0 : it->second.order;
}

double ViewerController::messageNumber(const Json& message, const std::string& key) {
    if (!message.is_object()) return 0;
    auto it = message.find(key);
    if (it == message.end() || !it->is_number()) return 0;
    return it->get<double>();
}

std::int64_t ViewerController::messageCount(const Json& message, const std::string& key) {
    // Limited before it is cut to a whole number: 1e300 would not fit any integer.
    const double value = messageNumber(message, key);
    if (!(value >= 1)) return 0;
    if (value > 10000) return 10000;
    return static_cast<std::int64_t>(value);
}

void ViewerController::handleChannelMessage(const Json& message) {
    if (!message.is_object()) return;
    auto t = message.find("t");
    if (t == message.end() || !t->is_string()) return;
    const auto& type = t->get_ref<const std::string&>();
    auto it = index().find(type);
    if (it == index().end()) return;
    switch (it->second.row) {
        case Row::other:
            if (services.otherMessages) services.otherMessages->handle(*this, type, message);
            return;
        case Row::ownSignal:
        case Row::ownReady: return takeOwnSignal(message);
        case Row::speedtest:
        case Row::lanes:
            // The speed test and the screen lanes are services of their own;
            // until they run on this side the message reaches them through the same door as the rest.
            if (services.otherMessages) services.otherMessages->handle(*this, type, message);
            return;
        case Row::farProbe:
            if (rtc.farCheck) rtc.farCheck->receive(message);
            return;
        case Row::farRelay: return takeFarRelay(message);
        case Row::chatFile: return chatFileReceived(message);
        case Row::auth: return hostAuthReceived(message);
        case Row::resume: return takeResume(message);
        case Row::limits: return takeLimits(message);
        case Row::ownLost: return takeOwnLost(message);
        case Row::restartRefused: return restartRefused(message);
        case Row::permissions:
            if (session.mode == Mode::call && services.otherMessages) {
                // The call's part comes first and may end the session instead.
                const bool wasEnded = session.phase.kind == Phase::Kind::ended;
                services.otherMessages->handle(*this, type, message);
                if (!wasEnded && session.phase.kind == Phase::Kind::ended) return;
            }
            return takePermissions(message);
        case Row::storeLedger: return storeLedgerAnswered(message);
        case Row::sync: return takeSync(message);
        case Row::connReport: return takeConnReport(message);
    }
}

}  // namespace kn
