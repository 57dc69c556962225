#include "host/session/host_session.h"
#include "connect/host_far_relay.h"
#include "picture/lanes/screen_lanes_host.h"

#include "host/controller/host_controller.h"

#include <fmt/format.h>

#include <charconv>

#include "account/account_store.h"
#include "app/foundation/connection_events.h"
#include "app/foundation/feature_usage.h"
#include "connect/ice_candidate_lines.h"
#include "connect/own/own_session_link.h"
#include "connect/rtc/host_first.h"
#include "connect/rtc/peer_connection_factory.h"
#include "connect/rtc/sdp_rewrite.h"
#include "platform/log/log.h"
#include "platform/text/uuid.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr std::string_view kArea = "host";

void hostLog(const std::string& sentence) { log::write(kArea, sentence); }

// One serial queue for the whole process: making peer connections must not wait on the main thread.
dispatch::Queue& setupQueue() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.host.setup");
    return *queue;
}

const char* connectionStateName(int state) {
    static constexpr const char* names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    return state >= 0 && state <= 5 ? names[state] : nullptr;
}

double millisecondsSince(dispatch::TimePoint at) {
    return std::chrono::duration<double, std::milli>(dispatch::now() - at).count();
}

std::optional<int> wholeNumber(std::string_view text) {
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

SignalMessage signalFor(const std::string& sessionID, SignalData data) {
    SignalMessage message;
    message.t = "signal";
    message.sid = sessionID;
    message.data = std::move(data);
    return message;
}

}  // namespace

bool isLocalAddress(std::string_view address) {
    if (address.empty()) return false;
    if (address.find(':') != std::string_view::npos) {
        std::string lower(address);
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return lower.starts_with("fe80") || lower.starts_with("fd") || lower.starts_with("fc");
    }
    std::vector<int> parts;
    std::size_t start = 0;
    while (start <= address.size()) {
        auto dot = address.find('.', start);
        auto part = address.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (auto n = wholeNumber(part)) parts.push_back(*n);  // parts that are not numbers are left out
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return false;
    auto a = parts[0], b = parts[1];
    return a == 127 || a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 169 && b == 254);
}

HostSession::HostSession(std::string sessionID, TechnicianIdentity technician, Mode mode, bool control,
                         std::weak_ptr<HostSessionOwner> owner)
    : ControlledSession(std::move(sessionID), std::move(technician), mode, control),
      host(std::move(owner)),
      madeAt(dispatch::now()) {
    linkSince = madeAt;
    auto h = host.lock();
    allowControl = control && (mode != Mode::screen || !(h && h->remoteControlForbidden()));
    allowControlSnapshot = allowControl;
    heard = dispatch::wallNow();
    seen = heard;
    inputQueue = dispatch::makeSerialQueue("Kestrelon.input.order");
}

std::shared_ptr<HostSession> HostSession::make(std::string id, Mode mode, bool control, std::weak_ptr<HostSessionOwner> host,
                                               TechnicianIdentity technician) {
    return std::shared_ptr<HostSession>(
        new HostSession(std::move(id), std::move(technician), mode, control, std::move(host)));
}

HostSession::~HostSession() {
    restartWork.cancel();
    webrtcWait.cancel();
}

// --- Set-up ---

void HostSession::setUp(std::vector<IceServerConfig> servers, bool videoTrack, bool hevc) {
    std::shared_ptr<webrtc::VideoSource> source;
    if (auto h = owner(); h && videoTrack) source = h->screenVideoSource();
    setUp(std::move(servers), std::move(source), hevc);
}

void HostSession::permissionsChanged() {
    auto h = owner();
    // A switch the organisation forbids goes back at once.
    auto clamped = HostController::clampPermissions(h ? h->defaults() : UserDefaults::standard(), permissions);
    if (clamped != permissions) permissions = clamped;
    auto& snap = permissionsSnapshot;
    snap.files = permissions.files, snap.clipboard = permissions.clipboard, snap.terminal = permissions.terminal;
    snap.tunnel = permissions.tunnel, snap.restart = permissions.restart, snap.annotate = permissions.annotate;
    if (h) h->applyPermissions(*this);
}

void HostSession::allowControlChanged() {
    auto h = owner();
    if (allowControl && HostController::controlForbidden(h ? h->defaults() : UserDefaults::standard(), mode))
        allowControl = false;
    allowControlSnapshot = allowControl;
    if (h) h->applyControlPermission();
}

void HostSession::applyRequestedView(const SignalData::View& view) { (void)applyViewSize(view); }

void HostSession::setUp(std::vector<IceServerConfig> servers, std::shared_ptr<webrtc::VideoSource> screenTrack,
                        bool hevc, SetUpDone done) {
    prefersHEVC = hevc;
    auto bounds = estimateBounds();
    std::weak_ptr<HostSession> weak = weak_from_this();
    setupQueue().async([weak, servers = std::move(servers), screenTrack = std::move(screenTrack), hevc, bounds,
                        done = std::move(done)]() mutable {
        auto session = weak.lock();
        if (!session) return;
        session.reset();  // the work must not keep the session alive while the library works
        auto connection = makePeerConnection(servers, /*gatherOnce=*/true, /*lane=*/0, /*useSharedFactory=*/true,
                                             /*weakCheck=*/true, /*relayOnly=*/false);
        if (!connection) {
            dispatch::mainQueue().async([weak, done = std::move(done)]() mutable {
                auto s = weak.lock();
                if (!s) return;
                std::optional<Error> error = Error{"Kestrelon", 2, "Could not create connection"};
                if (done) done(error);
                if (auto h = s->owner()) h->sessionSetUpFinished(*s, error);
            });
            return;
        }
        // The slots are set before anything can raise an event on this connection.
        if (auto s = weak.lock()) s->attachConnectionEvents(connection);
        (void)connection->setBitrate(bitrateSettings(bounds));
        std::shared_ptr<webrtc::VideoTransceiver> transceiver;
        if (screenTrack) {
            if (auto made = connection->addVideoTransceiver(webrtc::TransceiverDirection::sendOnly, screenTrack, {"screen"})) {
                transceiver = *made;
                setVideoCodecPreferences(*transceiver, hevc, false);
                enablePlayoutDelay(*transceiver);
            }
        }
        auto channels = openDataChannels(*connection);
        dispatch::mainQueue().async([weak, connection, channels = std::move(channels), transceiver, servers,
                                     bounds, done = std::move(done)]() mutable {
            auto s = weak.lock();
            if (!s || s->closedBeforeSetup) {
                setupQueue().async([connection] { connection->close(); });
                return;
            }
            s->iceServers = servers;
            s->estimateStart = bounds.startBps;
            s->installPeerConnection(connection, std::move(channels), transceiver);
            if (done) done(std::nullopt);
            if (auto h = s->owner()) h->sessionSetUpFinished(*s, std::nullopt);
            s->setupDone = true;
            if (std::exchange(s->offerWanted, false)) s->makeOffer(s->pc);
        });
    });
}

void HostSession::attachConnectionEvents(const std::shared_ptr<webrtc::PeerConnection>& connection) {
    std::weak_ptr<HostSession> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = connection;
    connection->onNegotiationNeeded = [weak, weakPC] {
        auto s = weak.lock();
        auto c = weakPC.lock();
        if (s && c) s->makeOffer(c);
    };
    connection->onIceCandidate = [weak, weakPC](const webrtc::IceCandidate& candidate) {
        if (connect::isPrivateNetworkCandidate(candidate.candidate)) return;
        auto s = weak.lock();
        auto c = weakPC.lock();
        if (s && c) s->localCandidate(c, candidate);
    };
    connection->onVideoTransceiver = [weak](std::shared_ptr<webrtc::VideoTransceiver> transceiver) {
        if (auto s = weak.lock()) s->receiverAdded(transceiver);
    };
    connection->onConnectionState = [weak, weakPC](webrtc::ConnectionState state) {
        auto s = weak.lock();
        auto c = weakPC.lock();
        if (s && c) s->connectionStateChanged(c, state);
    };
}

void HostSession::installPeerConnection(std::shared_ptr<webrtc::PeerConnection> connection, Channels channels,
                                        std::shared_ptr<webrtc::VideoTransceiver> transceiver) {
    pc = std::move(connection);
    if (checksFirstHere()) {
        hostFirst = true;
        hostLog(fmt::format("{} checks first from the start (this network took its mapped port before)", id));
    }
    std::weak_ptr<HostSession> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = pc;
    dispatch::mainQueue().asyncAfter(15s, [weak, weakPC] {
        if (auto s = weak.lock()) s->checkOffer(weakPC, true);
    });
    if (operatorLogging())
        hostLog(fmt::format("{} estimate from {:.0f} kbit/s{}", id, estimateStart / 1000,
                            onLAN ? " (LAN)" : privateRoute ? " (private addresses)" : ""));
    videoTransceiver = std::move(transceiver);
    if (videoTransceiver && holdsVideoUntilCodec) holdVideoForCodec();
    inputChannel = channels.input;
    pointerChannel = channels.pointer;
    audioChannel = channels.audio;
    voiceChannel = channels.voice;  // only sent on
    filesChannel = channels.files;  // the file transfer's
    screenChannel = channels.screen;
    for (auto* channel : {&inputChannel, &pointerChannel, &audioChannel, &screenChannel})
        if (*channel) attachChannel(*channel);
    if (screenChannel) {
        auto made = ScreenLanesHost::make(LaneOutlet::of(screenChannel), [weak](Json message) {
            dispatch::mainQueue().async([weak, message = std::move(message)] {
                if (auto s = weak.lock()) s->sendControl(message);
            });
        });
        {
            std::lock_guard guard(lanesLock);
            lanes = made;
        }
        // The lanes' confirmations and requests arrive on "screen" before anything for the codec.
        if (!screenLanes)
            screenLanes = [weakLanes = std::weak_ptr<ScreenLanesHost>(lanes)](const webrtc::DataBuffer& buffer) {
                auto l = weakLanes.lock();
                return l && l->receive(CodecView(reinterpret_cast<const std::uint8_t*>(buffer.data.data()), buffer.data.size()));
            };
        if (!restartLanesAfterNetworkChange)
            restartLanesAfterNetworkChange = [weak] {
                if (auto s = weak.lock(); s && s->lanes) s->lanes->restartAfterNetworkChange();
            };
        if (!restartRelayedLanes)
            restartRelayedLanes = [weak] {
                if (auto s = weak.lock(); s && s->lanes) s->lanes->laneStatistics();
            };
        lanes->setHostFirst(hostFirst);
    }
    makeFarRelay();
    installSpeedTest();
    attachFiles();
}

void HostSession::attachFiles() {
    if (!files || !filesChannel) return;
    std::weak_ptr<HostSession> weak = weak_from_this();
    SessionFileTransfer::Hooks hooks;
    hooks.acceptsItem = [weak](std::string_view name, std::int64_t size) {
        auto s = weak.lock();
        return !s || s->acceptsOfferedItem(name, size);
    };
    hooks.probeChannel = [weak]() -> std::shared_ptr<webrtc::DataChannel> {
        auto s = weak.lock();
        return s ? s->pointerChannel : nullptr;
    };
    hooks.tag = [weak](const std::string& tag, const std::string& transferID) {
        if (auto s = weak.lock()) s->takeFileTag(tag, transferID);
    };
    files->attach(filesChannel, std::move(hooks), iceServers, hostFirst);
}

void HostSession::takeFileTag(const std::string& tag, const std::string& transferID) {
    if (!tag.starts_with("up:")) return;
    if (auto h = owner()) h->addTerminalUploadTransfer(*this, tag.substr(3), transferID);
}

void HostSession::installSpeedTest() {
    if (!speedTest) return;
    std::weak_ptr<HostSession> weak = weak_from_this();
    SpeedTestHost::Hooks hooks;
    hooks.pc = pc;
    hooks.ice = iceServers;
    hooks.signal = [weak](const Json& message) {
        if (auto s = weak.lock()) s->sendControl(message);
    };
    hooks.probe = [weak](const Json& probe) {
        if (auto s = weak.lock()) s->sendSpeedProbe(probe);
    };
    hooks.wireSources = [weak] {
        auto s = weak.lock();
        return s ? s->speedWireSources() : SpeedWireSources{};
    };
    speedTest->install(std::move(hooks));
    std::weak_ptr<SpeedTestHost> test = speedTest;
    probeHandlers["speed-ping"] = [test](const Json& m, webrtc::DataChannel& c) {
        if (auto t = test.lock()) t->answerPing(m, c);
    };
    probeHandlers["speed-probe"] = [test](const Json& m, webrtc::DataChannel& c) {
        if (auto t = test.lock()) t->answerProbe(m, c);
    };
    probeHandlers["speed-probe-ack"] = [test](const Json& m, webrtc::DataChannel&) {
        if (auto t = test.lock()) t->probeAcked(m);
    };
}

// --- Offer ---

void HostSession::makeOffer(const std::shared_ptr<webrtc::PeerConnection>& connection) {
    if (!setupDone) {
        offerWanted = true;
        return;
    }
    if (!connection) return;
    if (auto state = connection->signalingState(); state != webrtc::SignalingState::stable) {
        hostLog(fmt::format("no offer made – signaling state {}", static_cast<int>(state)));
        return;
    }
    std::weak_ptr<HostSession> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = connection;
    connection->createOffer({}, [weak, weakPC](Result<webrtc::SessionDescription> offer) {
        auto c = weakPC.lock();
        if (!c) return;
        if (!offer) {
            hostLog(fmt::format("the offer failed: {}", offer.error().message.empty() ? "-" : offer.error().message));
            return;
        }
        webrtc::SessionDescription rewritten{webrtc::SdpType::offer, rewriteOfferFmtp(offer->sdp)};
        c->setLocalDescription(rewritten, [weak, weakPC, rewritten](Result<void> set) {
            if (!set) {
                hostLog(fmt::format("the offer wasn't taken: {}", set.error().message));
                return;
            }
            auto s = weak.lock();
            auto c = weakPC.lock();
            if (s && c && c == s->pc) s->offerSet(c, rewritten);
        });
    });
}

void HostSession::endGate() {
    if (firstGate) firstGate->close();
    firstGate.reset();
}

void HostSession::offerSet(const std::shared_ptr<webrtc::PeerConnection>& connection, const webrtc::SessionDescription& offer) {
    auto ufrag = connect::iceUfrag(offer.sdp);
    bool markHostFirst = false;
    if (ufrag != offeredUfrag) {
        endGate();
        if (hostFirst) {
            std::weak_ptr<HostSession> weak = weak_from_this();
            firstGate = HostFirstGate::create(std::weak_ptr<webrtc::PeerConnection>(connection), offer.sdp,
                                              [weak](const std::string& u) {
                                                  if (auto s = weak.lock()) s->sendGo(u);
                                              });
            markHostFirst = firstGate != nullptr;
        }
    }
    offeredUfrag = ufrag;
    if (std::exchange(pauseAfterFlushOffer, false)) setVideoPaused(codec || !pictureWanted);
    SignalData data;
    data.description = SignalData::Description{webrtc::sdpTypeText(offer.type), offer.sdp};
    if (markHostFirst) data.hostFirst = true;
    if (auto h = owner()) h->sendSignal(signalFor(id, std::move(data)));
    if (!std::exchange(startNoted.offer, true) && operatorLogging())
        hostLog(fmt::format("{} offer sent {:.0f} ms after the request", id, millisecondsSince(madeAt)));
}

void HostSession::sendGo(const std::string& ufrag) {
    if (!firstGate || firstGate->ufrag() != ufrag) return;
    firstGate.reset();
    SignalData data;
    data.go = ufrag;
    if (auto h = owner()) h->sendSignal(signalFor(id, std::move(data)));
}

void HostSession::checkOffer(const std::weak_ptr<webrtc::PeerConnection>& weakPC, bool first) {
    auto connection = weakPC.lock();
    if (!connection || connection != pc || connection->localDescription()) return;
    hostLog(fmt::format("session {} has made no offer after {} s (signaling state {})", shortID(), first ? 15 : 25,
                        static_cast<int>(connection->signalingState())));
    if (first) {
        makeOffer(connection);
        std::weak_ptr<HostSession> weak = weak_from_this();
        dispatch::mainQueue().asyncAfter(10s, [weak, weakPC] {
            if (auto s = weak.lock()) s->checkOffer(weakPC, false);
        });
    } else if (auto h = owner()) {
        h->sessionMadeNoOffer(*this);
    }
}

// --- Candidates and the technician's description ---

void HostSession::localCandidate(const std::shared_ptr<webrtc::PeerConnection>& connection,
                                 const webrtc::IceCandidate& candidate) {
    if (connection != pc) return;
    if (auto line = connect::parseCandidate(candidate.candidate); line && line->type == "srflx" &&
                                                                   line->address.find(':') == std::string::npos) {
        auto mapped = fmt::format("{}:{}", line->address, line->port);
        mappedCandidates.insert(mapped);
        if (auto remembered = hostFirstAddress()) setChecksFirstHere(*remembered == mapped);
    }
    if (firstGate) firstGate->noteLocalCandidate(candidate.candidate);
    SignalData data;
    data.candidate = SignalData::Candidate{candidate.candidate, candidate.sdpMid, candidate.sdpMLineIndex};
    if (auto h = owner()) h->sendSignal(signalFor(id, std::move(data)));
}

void HostSession::handleSignal(const SignalData& data) {
    if (!pc) return;
    if (data.description) {
        auto type = webrtc::sdpTypeFromText(data.description->type);
        if (!type) {
            log::line("setRemoteDescription: unknown description type");
            return;
        }
        bool answer = *type == webrtc::SdpType::answer;
        auto sdp = answer ? rewriteAnswerFmtp(data.description->sdp) : data.description->sdp;
        if (answer && firstGate)
            if (auto viewerUfrag = connect::iceUfrag(sdp)) firstGate->setViewerUfrag(*viewerUfrag);
        if (answer && farRelay) farRelay->answerApplied(sdp);
        std::weak_ptr<HostSession> weak = weak_from_this();
        pc->setRemoteDescription({*type, std::move(sdp)}, [weak, answer](Result<void> set) {
            if (!set) {
                log::line("setRemoteDescription: " + set.error().message);
                return;
            }
            if (!answer) return;
            if (auto s = weak.lock()) {
                s->codecNegotiated();
                s->limitPictureSenders();
            }
        });
    }
    if (!data.description && !data.candidate && data.view && !viewSizeReported && owner()) {
        applyViewSize(*data.view);
        if (auto h = owner()) h->applyVideoQuality(*this);
    }
    if (data.candidate) {
        const auto& line = data.candidate->candidate;
        if (connect::isPrivateNetworkCandidate(line)) return;
        if (farRelay && farRelay->isStaleAtFarRelay(line)) return;
        pc->addIceCandidate({line, data.candidate->sdpMid.value_or(""), data.candidate->sdpMLineIndex.value_or(0)},
                            [](Result<void>) {});
        if (firstGate) firstGate->noteRemoteCandidate(line);
    }
    if (data.farRelay && *data.farRelay > 0 && farRelay) {
        shareWithFarRelay();
        farRelay->startAtFarRelay();
    }
}

// --- Connection states ---

void HostSession::connectionStateChanged(const std::shared_ptr<webrtc::PeerConnection>& connection,
                                         webrtc::ConnectionState state) {
    if (connection != pc) return;
    restartWork.cancel();
    int number = static_cast<int>(state);
    hostLog(fmt::format("{} connection state {}", id, number));
    auto name = connectionStateName(number);
    ConnectionEvents::shared().add(fmt::format("session {}: {}", shortID(), name ? name : std::to_string(number)));
    std::weak_ptr<HostSession> weak = weak_from_this();
    std::weak_ptr<webrtc::PeerConnection> weakPC = connection;
    auto staysDownCheck = [weak, weakPC] {
        auto s = weak.lock();
        auto c = weakPC.lock();
        if (s && c) s->webrtcStaysDown(c);
    };
    switch (state) {
    case webrtc::ConnectionState::failed:
        stalled = true;
        ownLinkTakesScreen();
        restartICE();
        restartWork = dispatch::mainQueue().asyncAfter(20s, staysDownCheck);
        break;
    case webrtc::ConnectionState::disconnected:
        stalled = true;
        ownLinkTakesScreen();
        restartWork = dispatch::mainQueue().asyncAfter(2s, [weak] {
            if (auto s = weak.lock()) s->restartICE();
        });
        ++downCount;
        watchOutage(connection, downCount, mediaNow(), 6);
        webrtcWait.cancel();
        webrtcWait = dispatch::mainQueue().asyncAfter(30s, staysDownCheck);
        break;
    case webrtc::ConnectionState::connected:
        if (std::exchange(stalled, false)) sendConnectionReport(60);
        if (webrtcWait) {
            // The lanes' connections went down with it: each takes a new offer.
            if (lanes) lanes->restartAfterNetworkChange();
            if (files) files->networkChanged();
            webrtcWait.cancel();
            webrtcWait = {};
        }
        webrtcWaitRestarts = 0;
        markConnected();
        break;
    default:
        break;
    }
}

void HostSession::sendConnectionReport(double seconds) {
    Json events = Json::array();
    for (auto& [time, text] : ConnectionEvents::shared().recentLines(seconds)) events.push_back(Json::array({time, text}));
    sendControl({{"t", "conn-report"}, {"events", std::move(events)}, {"network", ConnectionEvents::shared().wifiLine()}});
}

void HostSession::markConnected() {
    if (connected) return;
    connected = true;
    std::weak_ptr<HostSession> weak = weak_from_this();
    if (resumed)
        dispatch::mainQueue().asyncAfter(2s, [weak] {
            if (auto s = weak.lock()) s->sendConnectionReport(120);
        });
    if (pc) applyEstimateBounds();
    if (!connectedAt) {
        connectedAt = dispatch::wallNow();
        if (!resumed && !extraOf.lock()) {
            countFeature(Feature::hostSession);
            if (unattended) countFeature(Feature::hostSessionUnattended);
        }
    }
    if (mode == Mode::screen) {
        startLinkStatistics();
        startRouteReadings();
    }
    resumeToken = text::newUuidText();
    sendSessionFacts();
    if (auto h = owner()) h->sessionConnected(*this);
}

void HostSession::close() {
    closedBeforeSetup = !setupDone;
    restartWork.cancel();
    webrtcWait.cancel();
    webrtcWait = {};
    authTimer.cancel();
    if (farRelay) {
        farRelay->closeFarProbes();
        farRelay->changed = nullptr;
    }
    if (auto h = owner()) h->stopSessionFeeds(*this);
    if (speedTest) speedTest->stop();
    if (files) files->close();
    sendCamera(nullptr);
    sendShare(nullptr);
    for (auto& [key, tunnel] : std::exchange(tunnels, {})) tunnel->close();
    stopOwnLink(false);
    std::shared_ptr<ScreenLanesHost> stopping;
    {
        std::lock_guard guard(lanesLock);
        stopping = std::exchange(lanes, nullptr);
        codecUsesLanes = false;
    }
    if (stopping) stopping->stop();
    for (auto* channel : {&screenChannel, &inputChannel, &pointerChannel, &audioChannel, &voiceChannel})
        if (*channel) (*channel)->close();
    screenChannel.reset();
    voiceChannel.reset();
    linkTimer.cancel();
    routeTimer.cancel();
    endGate();
    if (pc) pc->close();
    pc.reset();
    videoTransceiver.reset();
    inputChannel.reset();
    pointerChannel.reset();
    connected = false;
}

}  // namespace kn
