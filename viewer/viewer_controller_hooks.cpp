// What the session lends to objects that know nothing of it (the speed test, the management window),
// the session log's entry, the clipboard count a session leaves behind, typing a saved password on the
// remote computer, a new pass from the remote computer, the remote computer's address in this network
// and the own transport's bytes in the session's traffic.

#include <algorithm>
#include <cctype>

#include "app/settings/session_settings.h"
#include "host/session/host_session.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

bool live(const ViewerController& v) { return v.session.phase.kind != ViewerController::Phase::Kind::ended; }

// The other live sessions of the process (the manager's list), without `self`.
std::vector<std::shared_ptr<ViewerController>> othersOf(
    const std::function<std::vector<std::shared_ptr<ViewerController>>()>& viewers, const ViewerController* self) {
    std::vector<std::shared_ptr<ViewerController>> out;
    if (!viewers) return out;
    for (auto& v : viewers())
        if (v && v.get() != self && live(*v)) out.push_back(std::move(v));
    return out;
}

void addWireSources(ViewerController& v, ViewerController::WireSources& sources) {
    if (v.rtc.pc) sources.connections.push_back(v.rtc.pc);
    if (v.services.lanes)
        for (auto& pc : v.services.lanes->connections()) sources.connections.push_back(std::move(pc));
    if (v.own.ownLink) sources.own.push_back(v.own.ownLink->traffic());
}

std::string modeName(ViewerController::Mode mode) {
    switch (mode) {
    case ViewerController::Mode::screen: return "Screen";
    case ViewerController::Mode::files: return "Files";
    case ViewerController::Mode::terminal: return "Terminal";
    case ViewerController::Mode::call: return "Call";
    }
    return "Screen";
}

}  // namespace

// ---- The speed test and the management window ----

std::vector<std::shared_ptr<ViewerController>> ViewerController::liveSessions() {
    auto all = othersOf(services.liveViewers, this);
    all.insert(all.begin(), shared_from_this());
    return all;
}

std::string ViewerController::speedTestComputer() const {
    if (session.remoteInfo) return session.remoteInfo->computer;
    return groupedID(session.remoteID);
}

bool ViewerController::speedTestRemoteIsWindows() const { return session.remoteInfo && session.remoteInfo->isWindows(); }

void ViewerController::speedTestPing(const Json& message) {
    auto& pointer = channels.pointer;
    if (!pointer || !pointer->isOpen()) return;
    std::string text;
    try {
        text = message.dump();
    } catch (const Json::exception&) {
        return;  // text that is not UTF-8 cannot be written as JSON
    }
    pointer->send({std::move(text), false});
}

void ViewerController::speedTestStatistics(std::function<void(webrtc::StatsReport)> completion) {
    if (!rtc.pc || !completion) return;
    rtc.pc->getStats([completion = std::move(completion)](webrtc::StatsReport report) { completion(std::move(report)); });
}

ViewerController::WireSources ViewerController::speedTestWireSources() {
    WireSources sources;
    for (auto& v : liveSessions()) addWireSources(*v, sources);
    return sources;
}

std::pair<double, double> ViewerController::transportBytes(const webrtc::StatsReport& report) {
    double sent = 0, received = 0;
    for (const auto& entry : report.entries) {
        if (entry.type != "transport") continue;
        auto s = entry.number("bytesSent"), r = entry.number("bytesReceived");
        if (s && *s > 0) sent += *s;
        if (r && *r > 0) received += *r;
    }
    return {sent, received};
}

void ViewerController::speedTestCarried(std::function<void(CarriedBytes)> completion) {
    struct Group {
        CarriedBytes result;
        std::size_t waiting = 0;
        std::function<void(CarriedBytes)> completion;
        void leave() {
            if (waiting > 0) --waiting;
            if (waiting == 0) answer();
        }
        void answer() {
            if (!completion) return;
            auto done = std::move(completion);
            completion = nullptr;
            done(std::move(result));
        }
    };
    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    std::vector<std::shared_ptr<ViewerController>> sessions;
    for (auto& v : liveSessions())
        if (v->session.remoteID == session.remoteID && (v.get() == this || live(*v))) sessions.push_back(v);
    group->waiting = sessions.size();
    for (auto& v : sessions) {
        const std::int64_t arrived = v->picture.codec ? v->picture.codec->decoder().arrival().arrivedBytes : 0;
        const ViewerController* key = v.get();
        if (!v->rtc.pc) {
            dispatch::mainQueue().async([group, key, arrived] {
                group->result[key] = {arrived, 0};
                group->leave();
            });
            continue;
        }
        v->rtc.pc->getStats([group, key, arrived](webrtc::StatsReport report) {
            auto [sent, received] = transportBytes(report);
            dispatch::mainQueue().async([group, key, arrived, sent, received] {
                if (!group->completion) return;
                group->result[key] = {static_cast<std::int64_t>(received) + arrived, static_cast<std::int64_t>(sent)};
                group->leave();
            });
        });
    }
    if (sessions.empty()) return group->answer();
    // A report that never comes must not hold the speed test: what has come is answered.
    dispatch::mainQueue().asyncAfter(kCarriedWait, [group] { group->answer(); });
}

ViewerController::SpeedTestHooks ViewerController::speedTestHooks(const std::shared_ptr<ViewerController>& viewer) {
    std::weak_ptr<ViewerController> weak = viewer;
    auto viewers = viewer->services.liveViewers;
    SpeedTestHooks h;
    h.remoteID = viewer->session.remoteID;
    h.computer = [weak] {
        auto v = weak.lock();
        return v ? v->speedTestComputer() : std::string();
    };
    h.remoteIsWindows = [weak] {
        auto v = weak.lock();
        return v && v->speedTestRemoteIsWindows();
    };
    h.sendSignal = [weak](Json message) {
        if (auto v = weak.lock()) v->sendToRemote(std::move(message));
    };
    h.sendPing = [weak](Json message) {
        if (auto v = weak.lock()) v->speedTestPing(message);
    };
    h.statistics = [weak](std::function<void(webrtc::StatsReport)> completion) {
        if (auto v = weak.lock()) v->speedTestStatistics(std::move(completion));
    };
    h.wireSources = [weak, viewers] {
        if (auto v = weak.lock()) return v->speedTestWireSources();
        WireSources sources;
        for (auto& other : othersOf(viewers, nullptr)) addWireSources(*other, sources);
        return sources;
    };
    h.carried = [weak](std::function<void(CarriedBytes)> completion) {
        if (auto v = weak.lock()) return v->speedTestCarried(std::move(completion));
        if (completion) completion({});
    };
    return h;
}

ViewerController::ManageHooks ViewerController::manageHooks(const std::shared_ptr<ViewerController>& viewer) {
    std::weak_ptr<ViewerController> weak = viewer;
    return {[weak](Json message) {
                if (auto v = weak.lock()) v->sendToRemote(std::move(message));
            },
            [weak](std::string text) {
                if (auto v = weak.lock()) v->manageNoted(text);
            }};
}

void ViewerController::manageNoted(const std::string& text) { addLogAction(text); }

// ---- The session log and the customer's rating ----

void ViewerController::addLogAction(const std::string& action) {
    if (book.logID && services.sessionLog) services.sessionLog->addAction(*book.logID, action);
}

void ViewerController::beginLogEntry() {
    if (book.logID || !services.sessionLog) return;
    ViewerSessionLog::Entry entry;
    entry.remoteID = session.remoteID;
    entry.peer = session.remoteInfo ? session.remoteInfo->title() : std::string();
    entry.profile = session.profileName;
    entry.mode = modeName(session.mode);
    entry.access = session.lanWithholdsPassword || !session.accessKey ? "Accepted" : "Unattended";
    book.logID = services.sessionLog->begin(entry);
    askCustomerRating();
}

std::string ViewerController::logEndReason(const std::string& endText) {
    return endText == "Disconnected." ? "Ended by me" : endText;
}

void ViewerController::finishLogEntry(const std::string& endText) {
    if (book.logID && services.sessionLog) {
        auto names = services.files ? services.files->finishedNames()
                                    : std::pair<std::vector<std::string>, std::vector<std::string>>{};
        services.sessionLog->finish(*book.logID, logEndReason(endText), names.first, names.second);
    }
    // A monitor window leaves the clipboard to the session it belongs to.
    if (!connect.isMonitorViewer) {
        if (services.clipboard && session.defaults)
            (void)SessionSettings::clearClipboardIfUnchanged(*session.defaults, rememberedPasteboardCount(), *services.clipboard);
        rememberPasteboardCount(0, true);
    }
    book.logID.reset();
}

void ViewerController::askCustomerRating() {
    if (!session.defaults || !session.defaults->boolean("askCustomerRating")) return;
    if (session.mode != Mode::screen || book.hidesWindow || !book.logID) return;
    sendToRemote({{"t", "rating-ask"}, {"session", *book.logID}});
}

std::optional<std::int64_t> ViewerController::rememberedPasteboardCount() const {
    auto& counts = clipboardWrittenFor();
    auto it = counts.find(session.remoteID);
    if (it == counts.end()) return std::nullopt;
    return it->second;
}

void ViewerController::rememberPasteboardCount(std::int64_t count, bool forget) {
    if (forget) clipboardWrittenFor().erase(session.remoteID);
    else clipboardWrittenFor()[session.remoteID] = count;
}

std::string ViewerController::printerName() const {
    return "Kestrelon – " + (session.remoteInfo ? session.remoteInfo->computer : groupedID(session.remoteID));
}

// ---- The remote computer in this network ----

std::optional<std::string> ViewerController::remoteLANAddress() const {
    if (rtc.routeLANAddress) return rtc.routeLANAddress;
    if (!session.signaling || !session.signalingIsLAN || !services.links) return std::nullopt;
    auto address = services.links->lanRemoteAddress(*session.signaling);
    if (!address) return std::nullopt;
    std::string lowered = *address;
    std::ranges::transform(lowered, lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lowered.starts_with("fe80") || !isLocalAddress(lowered)) return std::nullopt;
    return address;
}

// ---- Typing a saved password, a new pass ----

void ViewerController::typeRemotePassword() {
    const std::string account = session.remoteInfo ? session.remoteInfo->account : std::string();
    const std::string title = session.remoteInfo ? session.remoteInfo->computer : groupedID(session.remoteID);
    auto control = session.remotePermissions.find("control");
    if (control != session.remotePermissions.end() && !control->second) return chooseRemotePassword();
    auto& passwords = services.remotePasswords;
    if (passwords && !account.empty() && passwords->has(session.remoteID, account))
        return passwords->typeSaved(account, title, *this);
    chooseRemotePassword();
}

void ViewerController::chooseRemotePassword() {
    auto passwords = services.remotePasswords;
    if (!passwords) return;
    const std::string account = session.remoteInfo ? session.remoteInfo->account : std::string();
    const std::string title = session.remoteInfo ? session.remoteInfo->computer : groupedID(session.remoteID);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    passwords->askPassword(title, account, [weak, passwords, account](RemotePasswords::Answer answer) {
        if (auto v = weak.lock()) passwords->typeAnswer(answer, account, v->session.remoteID, *v);
    });
}

void ViewerController::connectWithNewPass(const std::string& pass) {
    connect.resumeToken = pass;
    const auto kind = session.phase.kind;
    if (kind != Phase::Kind::waitingForConsent && kind != Phase::Kind::reconnecting) return;
    log::write("viewer", "a new pass – connecting again with it");
    if (services.half) services.half->dropConnection(*this);
    movePhase({Phase::Kind::reconnecting});
    connect.hostOffline = false;
    if (session.signaling) session.signaling->open();
}

// ---- The own transport's bytes ----

void ViewerController::countOwnTraffic() {
    auto link = own.ownLink;
    if (!link) return;
    if (book.ownCountedLink.lock() != link) {
        book.ownCountedLink = link;
        book.ownCounted = {0, 0};
        if (services.figures) services.figures->resetOwn();
    }
    const auto [sentNow, receivedNow] = link->traffic();
    const double sent = static_cast<double>(sentNow), received = static_cast<double>(receivedNow);
    view.dataTotals.first += std::max(0.0, sent - book.ownCounted.first);
    view.dataTotals.second += std::max(0.0, received - book.ownCounted.second);
    book.ownCounted = {sent, received};
    const bool relayed = connect.ownOutcome == "relay" || connect.ownOutcome == "tunnel";
    if (services.figures) services.figures->countOwn(received, sent, relayed);
}

}  // namespace kn
