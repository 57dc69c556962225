// The own screen codec in the session (on, off, holding video for it, the viewer's kept tiles and their
// ledger, diagnostics) and the video sender's pause, stop and the hooks the coder sends through.

#include <fmt/format.h>

#include <charconv>

#include "account/account_store.h"
#include "connect/far_relay.h"
#include "connect/own/own_link.h"
#include "host/session/host_session.h"
#include "picture/lanes/screen_lanes_host.h"
#include "platform/crypto/base64.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/log/trace.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kMaxSummary = 8'000'000;

void operatorLog(const std::string& sentence) {
    if (operatorLogging()) log::write("host", sentence);
}

std::optional<std::int64_t> integerOf(const Json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || !it->is_number_integer()) return std::nullopt;
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return it->get<std::int64_t>();
}

bool isStoreID(const std::string& id) {
    if (id.size() < 16 || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) && c < 0x80; });
}

}  // namespace

void HostSession::setScreenCodec(std::uint32_t displayID, bool hidden) {
    if (ledgerLoading) {
        codecStartWaiting = {displayID, hidden};
        return;
    }
    holdsVideoUntilCodec = false;
    auto h = owner();
    if (mode != Mode::screen || !screenChannel || !h) return;
    if (viewerLanes > 0 && lanes && pc && !codecUsesLanes) {
        {
            std::lock_guard guard(lanesLock);
            codecUsesLanes = true;
        }
        startCodecLanes();
    }
    if (!codec) {
        std::weak_ptr<HostSession> weak = weak_from_this();
        PictureCodec::Hooks hooks;
        hooks.send = [weak](const compress::Bytes& bytes) {
            if (auto s = weak.lock()) s->sendCodecMessage(bytes);
        };
        hooks.queuedBytes = [weak] {
            auto s = weak.lock();
            return s ? s->codecQueuedBytes() : 0;
        };
        hooks.screenProbe = [weak](double ts) {
            if (auto s = weak.lock()) s->sendScreenProbe(ts);
        };
        hooks.captureTrouble = [weak](bool on) {
            if (auto s = weak.lock()) s->sendCaptureTrouble(on);
        };
        codec = h->makePictureCodec(*this, sharesPicture && !codecPieces, codecPieces ? codecPiecesFormat : 0, std::move(hooks));
        if (!codec) return;
        if (codecPieces) operatorLog("the text codec (pieces) instead of the tiles");
        codec->setSlowLink(link.slowLink);
        if (judge.linkSamples == 0) {
            if (connectionRTT) codec->setRoundTrip(*connectionRTT);
        } else {
            codec->setRoundTrip(judge.lastRTT);
        }
        if (link.lastOutgoingBitrate > 0 && std::fabs(link.lastOutgoingBitrate - estimateStart) > 0.01 * estimateStart)
            codec->setLinkRate(link.lastOutgoingBitrate);
        else if (viewerLinkBits > 0)
            codec->setLinkRate(viewerLinkBits);
    }
    codec->setHidden(hidden);
    codec->setLAN(link.onLAN);
    codec->setRelayed(route == "relay");
    codec->setLanes(codecUsesLanes);
    // A codec that starts while the own link already carries (the picture began as video) sends over it
    // from the start: the link's readiness came before this codec and will not come again.
    const bool ownOn = ownLinkCarries();
    codec->setOwnLink(ownOn);
    ownCarriesPicture = ownOn;
    codec->setOptions(codecOptions);
    codec->setStore(codecStore, tileSummary);
    if (!keptTiles.empty()) codec->setKeptTiles(keptTiles);
    codec->setPaused(!pictureWanted);
    double s = codecScale;
    bool half = codecHalf && ((s > 1 && s < 2) || s < 1);
    codec->setHalf(half);
    codec->setFrameRate(h->sessionFrameRate(*this));
    codec->start(displayID, viewSize, viewSizeReported, half && s > 1 && s < 2 ? 2 : half && s < 1 ? 1 : s);
    applyDataLimit();
    if (videoTransceiver) {
        auto parameters = videoTransceiver->senderParameters();
        bool active = std::ranges::any_of(parameters.encodings, [](auto& e) { return e.active; });
        auto stored = UserDefaults::standard().object("uplinkSlow");
        bool uplinkSlow = (link.lastOutgoingBitrate > 0 && link.lastOutgoingBitrate < 5'000'000) ||
                          (stored && stored->is_boolean() && stored->get<bool>());
        if (!(active && viewerFlushesVideo && uplinkSlow && stopVideoSender())) {
            for (auto& e : parameters.encodings) e.active = false;
            (void)videoTransceiver->setSenderParameters(parameters);
            if (!std::exchange(videoPaused, true)) h->updateCapture();
        }
    }
    updateDiagTimer();
    h->updateCapture();
    operatorLog("screen codec on");
}

void HostSession::screenCodecOff() {
    codecStartWaiting.reset();
    if (holdsVideoUntilCodec && !codec) {
        holdsVideoUntilCodec = false;
        setVideoPaused(!pictureWanted);
    }
    if (!codec) return;
    std::weak_ptr<HostSession> weak = weak_from_this();
    auto stopping = std::exchange(codec, nullptr);
    stopping->stop([weak](KeptTiles tiles, std::set<std::uint64_t> used) {
        dispatch::mainQueue().async([weak, tiles = std::move(tiles), used = std::move(used)]() mutable {
            auto s = weak.lock();
            if (!s) return;
            s->keptTiles = std::move(tiles);
            s->keptUsed.insert(used.begin(), used.end());
            s->saveLedger();
            if (!s->keptTiles.empty() && s->codec) s->codec->setKeptTiles(s->keptTiles);
        });
    });
    updateDiagTimer();
    setVideoPaused(!pictureWanted);
    if (auto h = owner()) h->updateCapture();
    operatorLog("screen codec off, video again");
}

std::uint32_t HostSession::aheadDisplay(std::optional<std::uint32_t> own, const std::vector<std::uint32_t>& active,
                                        std::uint32_t captureDisplay) {
    if (own && *own != 0 && std::find(active.begin(), active.end(), *own) != active.end()) return *own;
    if (own && *own == 0 && active.size() >= 2) return 0;
    return captureDisplay;
}

void HostSession::holdVideoForCodec() {
    if (videoTransceiver) {
        auto parameters = videoTransceiver->senderParameters();
        for (auto& e : parameters.encodings) e.active = false;
        (void)videoTransceiver->setSenderParameters(parameters);
        if (!std::exchange(videoPaused, true))
            if (auto h = owner()) h->updateCapture();
    }
    log::write("host", "no video until the viewer's Zovuz Irev");
    // The codec's capture starts now, so that its first picture is ready when the viewer asks.
    if (auto h = owner()) {
        HostSessionOwner::CaptureAhead ahead;
        ahead.display = aheadDisplay(ownDisplay, h->activeDisplays(), h->captureDisplay());
        ahead.viewSize = viewSize;
        ahead.slowLink = link.slowLink;
        ahead.requestSaidScale = requestSaidScale;
        ahead.scale = codecScale;
        h->startCodecCaptureAhead(*this, ahead);
    }
    std::weak_ptr<HostSession> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(4s, [weak] {
        if (auto s = weak.lock()) s->endVideoHold();
    });
}

void HostSession::setPictureWanted(bool on) {
    if (on == pictureWanted) return;
    pictureWanted = on;
    if (codec) codec->setPaused(!on);
    else setVideoPaused(!on);
    log::write("host", fmt::format("picture {} (the technician's window {})", on ? "on" : "paused", on ? "shows it" : "is hidden"));
}

void HostSession::takeTileSummary(const Json& message) {
    if (!message.is_object()) return;
    if (auto id = message.find("id"); id != message.end() && id->is_string()) return answerLedgerRequest(id->get<std::string>());
    auto at = integerOf(message, "at");
    auto of = integerOf(message, "of");
    auto d = message.find("d");
    if (!at || !of || d == message.end() || !d->is_string() || *of < 1 || *of > kMaxSummary || *at < 0) return;
    auto chunk = crypto::base64Decode(d->get_ref<const std::string&>());
    if (!chunk || *at > *of || static_cast<std::int64_t>(chunk->size()) > *of - *at) return;
    if (*at == 0 || summaryBytes.size() != static_cast<std::size_t>(*of)) {
        summaryBytes.assign(*of, 0);
        summaryArrived.assign(*of, false);
        summaryFilled = 0;
    }
    // A chunk sent twice fills nothing more: the summary completes only when every byte arrived.
    for (std::size_t i = 0; i < chunk->size(); ++i) {
        auto at_i = static_cast<std::size_t>(*at) + i;
        summaryBytes[at_i] = (*chunk)[i];
        if (!summaryArrived[at_i]) {
            summaryArrived[at_i] = true;
            ++summaryFilled;
        }
    }
    if (summaryFilled < static_cast<std::size_t>(*of)) return;
    auto k = message.contains("k") ? integerOf(message, "k") : std::optional<std::int64_t>(11);
    bool kGood = k && *k >= 1 && *k <= 16;
    if (summaryBytes.size() <= 7 || !kGood) tileSummary.reset();
    else tileSummary = hostside::TileSummary{static_cast<int>(*k), summaryBytes};
    summaryBytes.clear();
    summaryArrived.clear();
    summaryFilled = 0;
    operatorLog(fmt::format("the viewer keeps tiles on its disk (summary of {} KB)", *of / 1024));
    if (codec) codec->setStore(codecStore, tileSummary);
}

void HostSession::answerLedgerRequest(const std::string& storeID) {
    if (!isStoreID(storeID)) return;
    if (storeID.size() < 40) {
        // An id this short names no store that a ledger is kept for: answered, nothing read.
        sendControl({{"t", "store-ledger"}, {"known", false}, {"n", 0}});
        return;
    }
    if (ledgerStore != storeID) {
        ledgerStore = storeID;
        ledgerAnswered = false;
        ledgerLoading = true;
        if (auto h = owner()) {
            std::weak_ptr<HostSession> weak = weak_from_this();
            h->loadTileLedger(remoteID, storeID, [weak, storeID](std::optional<KeptTiles> ledger) {
                dispatch::mainQueue().async([weak, storeID, ledger = std::move(ledger)]() mutable {
                    if (auto s = weak.lock()) s->ledgerLoaded(std::move(ledger), storeID);
                });
            });
        }
        return;
    }
    if (!ledgerAnswered) return;
    sendControl({{"t", "store-ledger"}, {"known", ledgerKnown ? true : tileSummary.has_value()}, {"n", ledgerKnown.value_or(0)}});
}

void HostSession::ledgerLoaded(std::optional<KeptTiles> ledger, const std::string& storeID) {
    if (ledgerStore != storeID) return;
    ledgerLoading = false;
    if (ledger) {
        for (auto& [key, stamp] : *ledger) keptTiles.emplace(key, stamp);  // entries held already stay
        if (codec) codec->setKeptTiles(*ledger);
        operatorLog(fmt::format("the viewer's kept tiles are known from the sessions before ({}): no summary needed",
                                ledger->size()));
        ledgerKnown = static_cast<std::int64_t>(ledger->size());
    } else {
        ledgerKnown.reset();
    }
    ledgerAnswered = true;
    sendControl({{"t", "store-ledger"}, {"known", ledger.has_value()}, {"n", ledger ? ledger->size() : 0}});
    if (auto waiting = std::exchange(codecStartWaiting, std::nullopt)) setScreenCodec(waiting->first, waiting->second);
}

void HostSession::saveLedger() {
    if (!ledgerStore || remoteID.empty() || keptTiles.empty()) return;
    if (auto h = owner()) h->saveTileLedger(remoteID, *ledgerStore, keptTiles, keptUsed);
}

void HostSession::updateDiagTimer() {
    bool wanted = viewerWantsDiag && codec;
    if (wanted == diagTimer.isRunning()) return;
    diagTimer.cancel();
    if (!wanted) return;
    (void)codec->diagnosticsLine();
    auto h = owner();
    diagChanges = h ? h->captureChangeCount() : 0;
    std::weak_ptr<HostSession> weak = weak_from_this();
    diagTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), 2s, [weak] {
        auto s = weak.lock();
        if (!s || !s->codec) return;
        auto line = s->codec->diagnosticsLine();
        if (line.empty()) return;
        std::int64_t applied, late, all, phased;
        {
            std::lock_guard lock(s->pointerLock);
            applied = std::exchange(s->pointerMoves.applied, 0);
            late = std::exchange(s->pointerMoves.late, 0);
            all = std::exchange(s->scrollSteps.all, 0);
            phased = std::exchange(s->scrollSteps.phased, 0);
        }
        auto h = s->owner();
        std::int64_t changes = h ? h->captureChangeCount() : 0;
        s->sendControl({{"t", "codec-diag"},
                        {"line", fmt::format("{} · pointer moves {} ({} late), screen changes {}, scroll steps {} ({} with phases)",
                                             line, applied, late, std::max<std::int64_t>(changes - s->diagChanges, 0), all, phased)}});
        s->diagChanges = changes;
    });
}

// --- The video sender ---

void HostSession::setVideoPaused(bool paused) {
    if (!videoTransceiver) return;
    if (!paused && videoStopped) {
        if (auto r = videoTransceiver->setDirection(webrtc::TransceiverDirection::sendOnly); !r)
            log::write("host", fmt::format("the video's sender not started again: {}", r.error().message));
        videoStopped = false;
        operatorLog("the video's sender sends again (the video wanted)");
    }
    auto parameters = videoTransceiver->senderParameters();
    bool anyActive = std::ranges::any_of(parameters.encodings, [](auto& e) { return e.active; });
    for (auto& e : parameters.encodings) e.active = !paused;
    (void)videoTransceiver->setSenderParameters(parameters);
    auto h = owner();
    if (paused != videoPaused) {
        videoPaused = paused;
        if (h) h->updateCapture();
    }
    if (!paused && !anyActive && h) h->pushFrames(*this);
}

bool HostSession::stopVideoSender() {
    if (videoStopped || !videoTransceiver) return false;
    if (auto r = videoTransceiver->setDirection(webrtc::TransceiverDirection::inactive); !r) {
        log::write("host", fmt::format("the video's sender not stopped: {}", r.error().message));
        return false;
    }
    videoStopped = true;
    pauseAfterFlushOffer = true;
    operatorLog("the video's sender stopped – what it had queued and resends dropped (the screen codec on)");
    std::weak_ptr<HostSession> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(1s, [weak] {
        if (auto s = weak.lock()) s->pauseAfterFlush();
    });
    return true;
}

void HostSession::pauseAfterFlush() {
    if (!std::exchange(pauseAfterFlushOffer, false)) return;
    setVideoPaused(codec ? true : !pictureWanted);
}

void HostSession::endVideoHold() {
    if (!holdsVideoUntilCodec || codec) return;
    holdsVideoUntilCodec = false;
    log::write("host", "no Zovuz Irev from the viewer within 4 s – the video");
    setVideoPaused(!pictureWanted);
}

void HostSession::startCodecLanes() {
    if (!pc || !lanes) return;
    std::weak_ptr<HostSession> weak = weak_from_this();
    pc->getStats([weak](webrtc::StatsReport report) {
        auto path = RTCPath::fromStats(report);
        dispatch::mainQueue().async([weak, path] {
            auto s = weak.lock();
            if (!s || !s->lanes) return;
            bool far = s->farRelaySince.has_value();
            s->lanes->start(s->viewerLanes, far ? farRelayServers(s->iceServers) : s->iceServers, s->viewerRestartsLanes,
                            path, far);
        });
    });
}

bool HostSession::takeLaneSignal(const Json& message) { return lanes && lanes->handleSignal(message); }

void HostSession::sendCodecMessage(const compress::Bytes& bytes) {
    if (trace::on()) trace::write(fmt::format("codec-send {}{}", bytes.size(), ownCarriesPicture ? " own" : ""));
    if (ownCarriesPicture) {
        if (auto own = ownLinkForSending(); own && own->sendPicture(bytes)) return;
    }
    // With lanes each part is numbered and kept until the viewer confirms it.
    if (auto l = lanesForCodec()) {
        l->send(CodecView(bytes.data(), bytes.size()));
        return;
    }
    auto channel = screenChannel;
    if (!channel) return;
    if (!channel->send({std::string(bytes.begin(), bytes.end()), true}))
        operatorLog(fmt::format("codec message of {} bytes not sent (buffered {})", bytes.size(), channel->bufferedAmount()));
}

std::uint64_t HostSession::codecQueuedBytes() const {
    if (auto l = lanesForCodec()) {
        l->forgetBufferedReadings();  // the lanes read their channels afresh
        return static_cast<std::uint64_t>(std::max<std::int64_t>(0, l->queuedBytes()));
    }
    return screenChannel ? screenChannel->bufferedAmount() : 0;
}

void HostSession::sendScreenProbe(double ts) {
    const auto text = Json{{"t", "screen-probe"}, {"ts", ts}}.dump();
    // Over the own link when it takes it (the host's probes are their own kind there), else on "pointer".
    if (auto own = ownLinkForSending();
        own && own->sendInput(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), false, 4, false))
        return;
    if (pointerChannel && pointerChannel->state() == webrtc::DataChannelState::open) pointerChannel->send({text, false});
}

void HostSession::sendCaptureTrouble(bool on) { sendControl({{"t", "capture-trouble"}, {"on", on}}); }

SpeedWireSources HostSession::speedWireSources() {
    SpeedWireSources sources;
    auto h = owner();
    auto sessions = h ? h->hostSessions() : std::vector<std::shared_ptr<HostSession>>{};
    auto self = shared_from_this();
    if (std::find(sessions.begin(), sessions.end(), self) == sessions.end()) sessions.push_back(self);
    for (const auto& s : sessions) {
        if (s->pc) sources.connections.push_back(s->pc);
        std::shared_ptr<ScreenLanesHost> lanes;
        {
            std::lock_guard guard(s->lanesLock);
            lanes = s->lanes;
        }
        if (lanes)
            for (auto& c : lanes->connections()) sources.connections.push_back(std::move(c));
        if (auto own = s->ownLink()) sources.own.push_back(ownLinkBytes(*own));
    }
    return sources;
}

void HostSession::takeSpeedTest(const Json& message) {
    if (speedTest) speedTest->handle(message);
}

void HostSession::sendSpeedProbe(const Json& probe) {
    if (!pointerChannel || pointerChannel->state() != webrtc::DataChannelState::open) return;
    std::string text;
    try {
        text = probe.dump();
    } catch (const Json::exception&) {
        return;  // not serialisable: nothing is sent
    }
    pointerChannel->send({text, false});
}

}  // namespace kn

namespace kn {

void HostSession::voiceHeard() {
    if (!speaking) {
        speaking = true;
        if (onSpeakingChange) onSpeakingChange();
    }
    speakingTimer.cancel();
    std::weak_ptr<HostSession> weak = weak_from_this();
    speakingTimer = dispatch::mainQueue().asyncAfter(600ms, [weak] {
        auto s = weak.lock();
        if (!s || !s->speaking) return;
        s->speaking = false;
        if (s->onSpeakingChange) s->onSpeakingChange();
    });
}

void HostSession::voiceStatus(const Json& status) {
    if (!status.is_object()) return;
    Json message = status;
    message["t"] = "voice-status";
    sendControl(message);
}

void HostSession::voiceReport(std::int64_t got, std::int64_t lost, std::int64_t late, std::int64_t ranOut) {
    if (!viewerVoiceAdapts) return;
    sendControl({{"t", "voice-report"}, {"got", got}, {"lost", lost}, {"late", late}, {"ranOut", ranOut}});
}

}  // namespace kn

namespace kn {

std::int64_t HostSession::addPictureSlots(std::int64_t count) {
    if (!pc) return count;
    int n = static_cast<int>(std::clamp<std::int64_t>(count, 1, 15));
    int attempted = 0;
    for (int c = 1; c <= n; ++c) {
        if (slotTransceivers.contains(c)) continue;
        ++attempted;
        auto made = pc->addVideoTransceiver(webrtc::TransceiverDirection::sendRecv, nullptr, {"camera." + std::to_string(c)});
        if (made) slotTransceivers[c] = *made;
    }
    if (attempted > 0)
        log::write("host", fmt::format("{} picture slot(s) added for session {} ({} now)", attempted, shortID(),
                                       slotTransceivers.size()));
    return count;
}

HostSession::StreamRole HostSession::streamRole(const std::vector<std::string>& streamIds) {
    StreamRole role;
    for (const auto& id : streamIds) {
        if (id == "share") role.share = true;
        if (role.slot || !id.starts_with("camera.")) continue;
        auto digits = std::string_view(id).substr(7);
        int slot = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
        if (error == std::errc{} && end == digits.data() + digits.size() && !digits.empty()) role.slot = slot;
    }
    return role;
}

void HostSession::receiverAdded(const std::shared_ptr<webrtc::VideoTransceiver>& transceiver) {
    if (!transceiver) return;
    std::weak_ptr<HostSession> weak = weak_from_this();
    if (mode == Mode::call)
        transceiver->onFrame = [weak](const webrtc::VideoFrame&) {
            if (auto s = weak.lock()) {
                std::lock_guard lock(s->heardLock);
                s->seen = dispatch::wallNow();
            }
        };
    auto role = streamRole(transceiver->streamIds());
    if (mode == Mode::call) {
        if (role.share) technicianShareTrack = transceiver;
        else if (role.slot) groupCameras[*role.slot] = transceiver;
        else technicianCamera = transceiver;
    } else if (!role.share && !role.slot) {
        technicianCamera = transceiver;
    } else {
        return;
    }
    if (auto h = owner()) {
        if (mode == Mode::call) h->refreshCallWindow(*this);
        else h->technicianCameraArrived(*this);
    }
    if (onCallPictures) onCallPictures();
}

}  // namespace kn
