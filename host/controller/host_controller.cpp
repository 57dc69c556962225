#include "host/controller/host_controller.h"

#include <algorithm>

#include <fmt/format.h>

#include "connect/host_token.h"
#include "connect/network_reach.h"
#include "host/controller/data_limits.h"
#include "platform/crypto/crypto.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

namespace {
HostController* currentController = nullptr;
constexpr double kMaxBackoff = 30;

void hostLog(const std::string& sentence) { log::write("host", sentence); }

const char* lanModeWord(HostController::LANMode m) {
    switch (m) {
        case HostController::LANMode::on: return "on";
        case HostController::LANMode::only: return "only";
        default: return "off";
    }
}

HostController::LANMode readLANMode(const UserDefaults& d) {
    auto v = d.string("lanMode").value_or("off");
    if (!ManagedSettings::managedValue(d, ManagedSettings::lanConnections)) return HostController::LANMode::off;
    if (v == "on") return HostController::LANMode::on;
    if (v == "only") return HostController::LANMode::only;
    return HostController::LANMode::off;
}
}  // namespace

std::optional<HostRegistration>& hostRegistration() {
    static std::optional<HostRegistration> value;
    return value;
}

std::optional<std::uint32_t> decimalDisplayID(std::string_view text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

const char* modeLogName(ControlledSession::Mode mode) {
    switch (mode) {
        case ControlledSession::Mode::files: return "Files";
        case ControlledSession::Mode::terminal: return "Terminal";
        case ControlledSession::Mode::call: return "Call";
        default: return "Screen";
    }
}

HostController* HostController::current() { return currentController; }

HostController::HostController() : HostController(Services()) {}

HostController::HostController(Services services)
    : services_(std::move(services)),
      defaults_(services_.defaults ? services_.defaults : &UserDefaults::standard()),
      keychain_(services_.keychain ? services_.keychain : &Keychain::shared()),
      ownLog_(services_.sessionLog ? nullptr : std::make_unique<SessionLog>(*defaults_)),
      sessionLog_(services_.sessionLog ? services_.sessionLog : ownLog_.get()),
      ownSupporters_(services_.supporters ? nullptr : std::make_unique<SupporterStore>()),
      supporters_(services_.supporters ? services_.supporters : ownSupporters_.get()),
      unattended_(*defaults_, *keychain_),
      access_(*defaults_) {
    lastActivity = dispatch::now();
    if (services_.screenCaptureWorks) hasScreenPermission = services_.screenCaptureWorks();
    hasAccessibilityPermission = inputPostable();
    {
        // The caret is read only while input may be posted here, as the accessibility permission asks.
        auto sources = services_.focusSources ? *services_.focusSources : FocusTracker::thisDisplay();
        sources.trusted = [this, also = std::move(sources.trusted)] { return hasAccessibilityPermission && (!also || also()); };
        focus.setSources(std::move(sources));
    }
    unattendedEnabled = unattended_.isAvailable();
    quickPassword = newAccessPassword();
    currentController = this;
    id = defaults_->string("hostID").value_or("");
    // Technicians of the sessions before the program's own restart may come back without a new question.
    resumePassesAfterUpdate();
    // Nothing reports a change of what the display allows: it is looked at every few seconds.
    startPermissionPoll(2);
    signaling.role = "host";
    SignalingClient::setRideClient(&signaling);
    std::weak_ptr<bool> alive = alive_;
    // Farewells the link carried need not be kept any more.
    signaling.onSent = [this, alive](const std::vector<SignalMessage>& sent) {
        if (alive.expired()) return;
        for (auto& m : sent)
            if (m.t == "bye" && m.sid && m.stats) pendingFigures.drop(*m.sid, "host");
    };
    // Figures an earlier run could not send (a failed send, a quit without link, a crash) wait on disk.
    if (services_.pendingFiguresFile) pendingFigures.setFile(services_.pendingFiguresFile());
    pendingFigures.identity = [this]() -> std::optional<std::pair<std::string, std::string>> {
        auto hostID = defaults_->string("hostID");
        if (!hostID || !signaling.hostToken) return std::nullopt;
        return std::pair(*hostID, *signaling.hostToken);
    };
    pendingFigures.post = [this, alive](const Json& body, std::function<void(int)> answered) {
        signaling.postJSON(body, std::chrono::seconds(30), [alive, answered = std::move(answered)](Result<Json> r) {
            if (alive.expired()) return;
            if (r) answered(200);
            else answered(r.error().httpStatus ? r.error().httpStatus : (r.error().code >= 100 && r.error().code < 600 ? r.error().code : 0));
        });
    };

    // Hello facts: the network cards' addresses (kept ones first) and that this side takes calls.
    auto kept = defaults_->stringArray("wakeOnLANMACs").value_or(std::vector<std::string>{});
    if (kept.empty() && services_.readMACs) {
        kept = services_.readMACs();
        if (!kept.empty()) (void)defaults_->set("wakeOnLANMACs", Json(kept));
    } else if (services_.readMACs) {
        // The kept list went out at once; the cards are read again off the main thread.
        background_ = dispatch::makeSerialQueue("kestrelon.host.cards");
        background_->async([this, read = services_.readMACs, alive] {
            auto macs = read();
            dispatch::mainQueue().async([this, macs = std::move(macs), alive]() mutable {
                if (!alive.expired()) wakeMACsRead(std::move(macs));
            });
        });
    }
    signaling.helloExtras["macs"] = Json(kept);
    signaling.helloExtras["calls"] = 1;
    updateHelloFacts();
    helloFactsObserver_ = defaults_->observe("allowedTeamDomains", [this, alive] {
        if (!alive.expired()) helloFactsChanged();
    });
    onlineStatusObserver_ = defaults_->observe("showOnlineStatus", [this, alive] {
        if (!alive.expired()) helloFactsChanged();
    });
    if (!id.empty()) signaling.hostID = id;
    unattended_.prepareKeys(id, quickPasswordDigests());
    signaling.hostToken = loadHostToken(*defaults_, *keychain_);
    signaling.onOpen = [this, alive] {
        if (!alive.expired()) linkOpened();
    };
    signaling.onMessage = [this, alive](const SignalMessage& m) {
        if (!alive.expired()) handleServerMessage(m);
    };
    signaling.onClose = [this, alive] {
        if (!alive.expired()) linkClosed();
    };
    signaling.onRouteChange = [this, alive] {
        if (!alive.expired()) routeChanged();
    };

    lanMode = readLANMode(*defaults_);
    lanVisible = lanMode != LANMode::off && defaults_->boolean("lanVisible");
    lanOnly = lanMode == LANMode::only;
    if (lanOnly && id.empty()) id = lanLocalID();
    lanModeObserver_ = defaults_->observe("lanMode", [this, alive] {
        if (!alive.expired()) lanModeChanged();
    });
    dispatch::mainQueue().async([this, alive] {
        if (alive.expired()) return;
        if (services_.lanUpdate) services_.lanUpdate(dormant);
        updateLANOnlyStatus();
    });
    if (services_.pushRegistration)
        if (auto push = services_.pushRegistration()) signaling.helloExtras["push"] = *push;
    if (!lanOnly) signaling.sendHello();

    dataLimitObserver_ = NotificationCenter::shared().observe(dataLimitChangedNotification, [this, alive](const Json&) {
        if (!alive.expired()) dataLimitChanged();
    });
    // Health values: the first report 30 s after start, then every 900 s.
    firstHealth_ = dispatch::mainQueue().asyncAfter(std::chrono::seconds(30), [this, alive] {
        if (alive.expired()) return;
        reportHealth();
        healthTimer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(900), [this, alive] {
            if (!alive.expired()) reportHealth();
        });
    });
    restTimer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(10), [this, alive] {
        if (!alive.expired()) restTick();
    });
    setUpSound();
    watchHub();
}

HostController::~HostController() {
    *alive_ = false;
    alive_.reset();
    retryWork_.cancel();
    firstHealth_.cancel();
    healthSoon_.cancel();
    micOff.cancel();
    if (SignalingClient::rideClient() == &signaling) SignalingClient::setRideClient(nullptr);
    if (currentController == this) currentController = nullptr;
}

// ---- the link -----------------------------------------------------------------------------------

void HostController::setStatus(Status s) {
    auto old = status;
    status = s;
    statusChanged(old);
}

void HostController::statusChanged(Status old) {
    if (status == old) return;
    changed();
}

void HostController::sayHello() {
    setStatus(Status::connecting);
    signaling.sendHello();
}

void HostController::linkOpened() { backoff = 1; }

void HostController::linkClosed() {
    if (lanOnly) return;
    setStatus(Status::offline);
    if (dormant || !mayRegister()) return;
    std::weak_ptr<bool> alive = alive_;
    retryWork_.cancel();
    retryWork_ = dispatch::mainQueue().asyncAfter(
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(backoff)), [this, alive] {
            if (!alive.expired()) retryHello();
        });
    backoff = std::min(backoff * 2, kMaxBackoff);
}

void HostController::retryHello() {
    if (signaling.isOpen() || dormant || !mayRegister()) return;
    sayHello();
}

void HostController::routeChanged() {
    backoff = 1;
    signaling.disconnect();
}

void HostController::networkChanged() {
    if (signaling.isOpen()) {
        signaling.renewSession();
    } else if (!dormant && mayRegister() && !lanOnly) {
        backoff = 1;
        sayHello();
    }
}

bool HostController::updateHelloFacts() {
    auto domains = access_.allowedTeamDomains();
    if (domains.empty()) signaling.helloExtras.erase("team_domains");
    else signaling.helloExtras["team_domains"] = Json(domains);
    bool hide = !access_.showOnlineStatus();
    if (hide) signaling.helloExtras["hide_online"] = 1;
    else signaling.helloExtras.erase("hide_online");
    if (!signaling.isOpen()) return false;
    auto& last = signaling.lastHelloExtras();
    std::vector<std::string> lastDomains;
    if (auto it = last.find("team_domains"); it != last.end() && it->second.is_array())
        for (auto& d : it->second)
            if (d.is_string()) lastDomains.push_back(d);
    auto lastHide = last.find("hide_online");
    bool hidLast = lastHide != last.end() && lastHide->second == Json(1);
    return lastDomains != domains || hidLast != hide;
}

void HostController::helloFactsChanged() {
    if (!updateHelloFacts()) return;
    helloPending = true;
    sendPendingHello();
}

void HostController::wakeMACsRead(std::vector<std::string> macs) {
    auto kept = defaults_->stringArray("wakeOnLANMACs").value_or(std::vector<std::string>{});
    bool differs = macs != kept;
    if (differs && !macs.empty()) (void)defaults_->set("wakeOnLANMACs", Json(macs));
    signaling.helloExtras["macs"] = Json(macs);
    auto& last = signaling.lastHelloExtras();
    auto sent = last.find("macs");
    if (differs && !macs.empty() && sent != last.end() && sent->second.is_array() && sent->second != Json(macs)) {
        helloPending = true;
        sendPendingHello();
    }
}

void HostController::sendPendingHello() {
    if (!helloPending || !signaling.isOpen() || !sessions.empty() || consentShowing) return;
    helloPending = false;
    hostLog(fmt::format("a new hello for the verified companies allowed ({}), the online status ({}) and the network cards",
                        access_.allowedTeamDomains().size(), access_.showOnlineStatus() ? "shown" : "hidden"));
    signaling.sendHello();
}

void HostController::setDormant(bool value, const std::string& reason) {
    if (dormant == value) return;
    dormant = value;
    if (services_.lanUpdate) services_.lanUpdate(dormant);
    if (!value) {
        backoff = 1;
        if (signaling.isOpen() || lanOnly) return;
        sayHello();
        return;
    }
    auto list = sessions;
    for (auto& s : list)
        endSession(s, true, reason, std::string(atLoginWindow() ? "user-signed-in" : "user-switched"), false);
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().asyncAfter(std::chrono::seconds(1), [this, alive] {
        if (!alive.expired()) closeWhenDormant();
    });
}

void HostController::closeWhenDormant() {
    if (!dormant) return;
    signaling.close(std::vector<SignalMessage>{}, std::move_only_function<void(bool)>{});
    setStatus(Status::offline);
}

std::string HostController::lanLocalID() {
    auto kept = defaults_->string("lanLocalID");
    if (kept && kept->size() == 9) return *kept;
    // Uniform over 100 000 000 ... 999 999 999: draws past the last whole multiple of 900 000 000 are redrawn.
    constexpr std::uint64_t range = 900000000ull, limit = (1ull << 32) - ((1ull << 32) % range);
    std::uint64_t n = limit;
    while (n >= limit) {
        auto r = crypto::randomBytes(4);
        if (r) n = std::uint64_t((*r)[0]) << 24 | std::uint64_t((*r)[1]) << 16 | std::uint64_t((*r)[2]) << 8 | (*r)[3];
    }
    n %= range;
    auto text = std::to_string(100000000u + n);
    (void)defaults_->set("lanLocalID", text);
    return text;
}

void HostController::updateLANOnlyStatus() {
    if (!lanOnly) return;
    setStatus(services_.lanListening && services_.lanListening() ? Status::online : Status::offline);
}

void HostController::lanModeChanged() {
    auto mode = readLANMode(*defaults_);
    bool visible = mode != LANMode::off && defaults_->boolean("lanVisible");
    if (mode == lanMode && visible == lanVisible) return;
    lanVisible = visible;
    if (services_.lanUpdate) services_.lanUpdate(dormant);
    if (mode == lanMode) return;
    bool wasOnly = lanMode == LANMode::only;
    lanMode = mode;
    lanOnly = mode == LANMode::only;
    log::write("LAN", fmt::format("connections in this network {}", lanModeWord(mode)));
    if (lanOnly) {
        auto list = sessions;
        for (auto& s : list)
            if (!s->viaLAN)
                endSession(s, true, std::string("This computer now takes connections only in its own network."),
                           std::string("remote-lan-only"), true);
        signaling.close(std::vector<SignalMessage>{}, std::move_only_function<void(bool)>{});
        if (id.empty()) id = lanLocalID();
        updateLANOnlyStatus();
    }
    if (wasOnly && !lanOnly && !dormant && mayRegister()) {
        backoff = 1;
        sayHello();
    }
}

void HostController::sendSignal(const SignalMessage& message) {
    if (message.sid && services_.lanHasPeer && services_.lanHasPeer(*message.sid)) {
        if (services_.lanSend) services_.lanSend(message);
        return;
    }
    keepByeStatistics(message);
    signaling.send(message);
}

// ---- messages from the server -------------------------------------------------------------------

void HostController::takeIce(const std::vector<IceServerConfig>& list) {
    ice = list;
    noteReachServers(list);
}

void HostController::handleServerMessage(const SignalMessage& m) {
    if (m.t != "registered") {
        lastActivity = dispatch::now();
        if (signaling.asleep()) wakeLink("a message");
    }
    if (m.t == "registered") {
        registered(m);
    } else if (m.t == "request") {
        if (m.ice && !m.ice->empty()) takeIce(*m.ice);
        checkRequest(m, std::nullopt);
    } else if (m.t == "invite-accepted") {
        inviteAccepted(m);
    } else if (m.t == "wake") {
        // Wake-on-LAN has no sender on this computer yet; the link was woken above all the same.
    } else if (m.t == "signal") {
        if (auto s = sessionWithOptionalID(m.sid); s && m.data) s->handleSignal(*m.data);
    } else if (m.t == "bye") {
        bye(m);
    }
}

void HostController::registered(const SignalMessage& m) {
    takeIce(m.ice.value_or(std::vector<IceServerConfig>{}));
    serverWakesWithAlert = m.wakeAlert.value_or(false);
    if (m.id && m.token) {
        id = *m.id;
        (void)defaults_->set("hostID", *m.id);
        (void)saveHostToken(*defaults_, *keychain_, *m.token);
        signaling.hostID = *m.id;
        signaling.hostToken = *m.token;
        if (services_.lanUpdate) services_.lanUpdate(dormant);
    }
    setStatus(Status::online);
    refreshUnattended();
    if (auto push = services_.pushRegistration ? services_.pushRegistration() : std::nullopt) {
        auto& last = signaling.lastHelloExtras();
        auto sent = last.find("push");
        bool same = sent != last.end() && sent->second.is_object() && push->is_object() &&
                    sent->second.value("token", Json()) == push->value("token", Json());
        if (!same) {
            signaling.helloExtras["push"] = *push;
            std::weak_ptr<bool> alive = alive_;
            dispatch::mainQueue().async([this, alive] {
                if (!alive.expired() && sessions.empty() && !consentShowing) signaling.sendHello();
            });
        }
    }
    if (signaling.hostID && signaling.hostToken) {
        hostRegistration() = HostRegistration{*signaling.hostID, *signaling.hostToken};
        NotificationCenter::shared().post("KestrelonHostRegistered");
        pendingFigures.sendPending();
    }
    changed();
}

void HostController::inviteAccepted(const SignalMessage& m) {
    if (!m.id) return;
    std::string name;
    bool hasUser = m.user && !m.user->empty(), hasComputer = m.computer && !m.computer->empty();
    if (hasUser && hasComputer) name = *m.user + " on " + *m.computer;
    else if (hasUser) name = *m.user;
    else if (hasComputer) name = *m.computer;
    else name = groupedID(*m.id);
    std::string title = name + " accepted your invitation";
    std::string body = m.access == "unattended" ? "Unattended access granted. Connecting…" : "One-time access granted. Connecting…";
    if (services_.postNotification) {
        services_.postNotification(text::newUuidText(), title, body, "invite");
    }
    NotificationCenter::shared().post("KestrelonInviteAccepted", Json{{"id", *m.id}});
}

void HostController::bye(const SignalMessage& m) {
    if (m.sid)
        if (auto it = dismissConsent.find(*m.sid); it != dismissConsent.end()) {
            auto withdraw = it->second;  // the closure may take its own entry out
            withdraw();
        }
    std::optional<std::string> text;
    if (m.code == "technician-quit") text = "The technician quit Kestrelon.";
    bool final = m.final.value_or(false);
    hostLog(fmt::format("bye ({}{})", m.code.value_or("no reason"), final ? ", final" : ""));
    if (auto s = sessionWithOptionalID(m.sid)) {
        answerByeWithStatistics(s);
        endSession(s, false, text, std::nullopt, final);
    }
}

// ---- sessions -----------------------------------------------------------------------------------

void HostController::setSessions(std::vector<std::shared_ptr<ControlledSession>> list) {
    auto before = std::exchange(sessions, std::move(list));
    for (auto& s : before)
        if (!ending_.contains(s.get()) && std::find(sessions.begin(), sessions.end(), s) == sessions.end()) {
            parkTerminals(s);
            s->close();
        }
    applyControlPermission();
    updateCapture();
    updateWideColors();
    stopCaptureIfUnused();
    sendPendingHello();
    sendTerminalList();
    // Activity reports and the caret follow run only while a session in the list asks for them.
    activityFollowUp();
    updateFocusTracking();
    // The clipboard is watched while sessions are there, starting afresh each time.
    if (sessions.empty()) {
        clipboardTimer_.cancel();
    } else if (!clipboardTimer_.isRunning() && services_.readClipboard) {
        clipboardChangeCount = kClipboardReset;
        std::weak_ptr<bool> alive = alive_;
        clipboardTimer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::milliseconds(800), [this, alive] {
            if (alive.lock()) clipboardTick();
        });
    }
}

std::shared_ptr<ControlledSession> HostController::sessionWithID(const std::string& sid) const {
    for (auto& s : sessions)
        if (s->id == sid) return s;
    return nullptr;
}

std::shared_ptr<ControlledSession> HostController::sessionWithOptionalID(const std::optional<std::string>& sid) const {
    return sid ? sessionWithID(*sid) : nullptr;
}

std::vector<std::shared_ptr<ControlledSession>> HostController::connectedSessions(const std::vector<std::shared_ptr<ControlledSession>>& list) {
    std::vector<std::shared_ptr<ControlledSession>> out;
    for (auto& s : list)
        if (s->connected) out.push_back(s);
    return out;
}

bool HostController::anotherSessionConnected(const std::vector<std::shared_ptr<ControlledSession>>& list, const ControlledSession& one) {
    return std::any_of(list.begin(), list.end(), [&](auto& s) { return s.get() != &one && s->connected; });
}

bool HostController::someSessionNotCall(const std::vector<std::shared_ptr<ControlledSession>>& list) {
    return std::any_of(list.begin(), list.end(), [](auto& s) { return s->mode != ControlledSession::Mode::call; });
}

std::vector<std::shared_ptr<ControlledSession>> HostController::screenOrCallSessions(const std::vector<std::shared_ptr<ControlledSession>>& list) {
    std::vector<std::shared_ptr<ControlledSession>> out;
    for (auto& s : list)
        if (s->mode == ControlledSession::Mode::screen || s->mode == ControlledSession::Mode::call) out.push_back(s);
    return out;
}

std::vector<std::string> HostController::technicianAvatars(const std::vector<std::shared_ptr<ControlledSession>>& list) {
    std::vector<std::string> out;
    for (auto& s : list)
        if (s->technician.avatar) out.push_back(*s->technician.avatar);
    return out;
}

std::vector<SignalMessage> HostController::byesOfSessions(const std::vector<SignalMessage>& byes, const std::set<std::string>& sids) {
    std::vector<SignalMessage> out;
    for (auto& m : byes)
        if (m.sid && sids.contains(*m.sid)) out.push_back(m);
    return out;
}

std::optional<std::string> HostController::limitedData(const std::optional<std::string>& data) {
    if (!data || data->size() > 65536) return std::nullopt;
    return data;
}

std::vector<std::string> HostController::networkStrings(const std::vector<std::pair<std::uint32_t, int>>& routes) {
    std::vector<std::string> out;
    for (auto& [address, prefix] : routes)
        out.push_back(fmt::format("{}.{}.{}.{}/{}", address >> 24, (address >> 16) & 255, (address >> 8) & 255,
                                  address & 255, prefix));
    return out;
}

}  // namespace kn
