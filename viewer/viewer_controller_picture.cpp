// The remote picture: the own screen codec's receiving end and its hooks to the window, Zovuz Irev on
// and off with its watchdog and first-picture measurement, the automatic choice between the codec and
// video, the host's video for the window, and the tile store's client and summary.
//
// The host's "activity", "store-ledger" and "codec-diag" messages are peer input: a field of the wrong
// type refuses the message with one log line and changes nothing.

#include <algorithm>
#include <array>
#include <cstdio>

#include "picture/coders/piece_decoder.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

double monoNow() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

template <class... Values>
std::string printed(const char* format, Values... values) {
    std::array<char, 512> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, values...);
    return buffer.data();
}

// Counts the host's video frames for the automatic choice, on the library's rendering thread.
struct FrameCounter final : webrtc::VideoRenderer {
    explicit FrameCounter(std::shared_ptr<std::atomic<std::int64_t>> c) : count(std::move(c)) {}
    void setSize(double, double) override {}
    void renderFrame(const webrtc::VideoFrame&) override { count->fetch_add(1); }
    std::shared_ptr<std::atomic<std::int64_t>> count;
};

constexpr std::array<std::string_view, 4> kPictureKinds{"auto", "video", "zovuzIrev", "editing"};

std::string knownKind(const std::optional<std::string>& kind) {
    return kind && std::ranges::find(kPictureKinds, *kind) != kPictureKinds.end() ? *kind : "auto";
}

}  // namespace

bool ViewerController::operatorLogs() const { return services.operatorLogging && services.operatorLogging(); }

void ViewerController::pictureLog(const std::string& line, bool always) const {
    if (always || operatorLogs()) log::write("viewer", line);
}

void ViewerController::sendStraight(const Json& message) {
    if (!channels.input || !channels.input->isOpen()) return;
    channels.input->send({message.dump(), false});
}

// ---- The codec's receiving end and the window's hooks ----

void ViewerController::wirePictureCodec() {
    if (!picture.codec) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    auto& decoder = picture.codec->decoder();
    // The decoder runs these on the main queue.
    decoder.present = [weak](std::shared_ptr<SharedSurface> surface, std::int64_t width, std::int64_t height, bool complete,
                             std::optional<std::vector<ScreenCodec::Rect>> changed) {
        if (auto v = weak.lock()) v->codecPicturePresented({std::move(surface), width, height, complete, std::move(changed)});
    };
    decoder.onReduction = [weak](std::uint8_t flags) {
        if (auto v = weak.lock()) v->codecReduced(flags);
    };
    decoder.onStreamBroken = [weak] {
        if (auto v = weak.lock()) v->codecStreamBroken();
    };
    decoder.detailedLogging = services.operatorLogging;
    // The piece decoder's pictures reach the window the same way.
    auto& pieces = picture.codec->pieceDecoder();
    pieces.present = [weak](std::shared_ptr<SharedSurface> surface, std::int64_t width, std::int64_t height, bool complete,
                            std::optional<std::vector<piece::Rect>> changed) {
        std::optional<std::vector<ScreenCodec::Rect>> rects;
        if (changed) {
            rects.emplace();
            rects->reserve(changed->size());
            for (const auto& r : *changed) rects->push_back({r.x, r.y, r.w, r.h});
        }
        if (auto v = weak.lock()) v->codecPicturePresented({std::move(surface), width, height, complete, std::move(rects)});
    };
    pieces.detailedLogging = services.operatorLogging;
    // The lanes call these on the receiving thread: the controller is reached on the main queue.
    auto& lanes = picture.codec->lanes();
    lanes.askCodecAnew = [weak] {
        dispatch::mainQueue().async([weak] {
            auto v = weak.lock();
            if (!v || !v->picture.screenCodec) return;
            v->setScreenCodec(false);
            if (v->session.phase.kind == Phase::Kind::connected) v->setScreenCodec(true);
        });
    };
    lanes.signal = [weak](Json message) {
        dispatch::mainQueue().async([weak, message = std::move(message)]() mutable {
            if (auto v = weak.lock()) v->sendToRemote(std::move(message));
        });
    };
}

namespace {

// The codec's answers: over the own link when it takes them (so that they travel beside the pictures
// they answer), else on the "screen" channel. Holds the channel, and the controller's route only weakly.
class ScreenAnswers final : public ViewerChannel {
public:
    ScreenAnswers(std::shared_ptr<ViewerChannel> screen, std::weak_ptr<OwnScreenRoute> route)
        : screen_(std::move(screen)), route_(std::move(route)) {}
    std::string label() const override { return screen_->label(); }
    bool isOpen() const override { return screen_->isOpen(); }
    std::uint64_t bufferedAmount() const override { return screen_->bufferedAmount(); }
    bool send(const webrtc::DataBuffer& buffer) override {
        std::shared_ptr<ViewerOwnLink> link;
        if (auto route = route_.lock()) {
            std::lock_guard g(route->lock);
            link = route->link;
        }
        if (link && buffer.binary && link->sendInput(buffer.data, true, false, ViewerOwnLink::kScreenLane)) return true;
        return screen_->send(buffer);
    }

private:
    std::shared_ptr<ViewerChannel> screen_;
    std::weak_ptr<OwnScreenRoute> route_;
};

}  // namespace

void ViewerController::screenChannelArrived(std::shared_ptr<ViewerChannel> screen) {
    if (picture.codec && screen) picture.codec->setChannel(std::make_shared<ScreenAnswers>(std::move(screen), own.screenRoute));
}

bool ViewerController::takeLaneSignal(const Json& message) {
    return picture.codec && picture.codec->lanes().receiveSignal(message);
}

void ViewerController::addVideoRenderer(std::shared_ptr<webrtc::VideoRenderer> renderer) {
    if (!renderer || std::ranges::find(picture.videoRenderers, renderer) != picture.videoRenderers.end()) return;
    picture.videoRenderers.push_back(renderer);
    if (picture.videoTransceiver) picture.videoTransceiver->addRenderer(renderer);
}

void ViewerController::removeVideoRenderer(const std::shared_ptr<webrtc::VideoRenderer>& renderer) {
    std::erase(picture.videoRenderers, renderer);
    if (picture.videoTransceiver) picture.videoTransceiver->removeRenderer(renderer);
}

void ViewerController::videoTransceiverArrived(std::shared_ptr<webrtc::VideoTransceiver> transceiver) {
    if (picture.videoTransceiver && picture.videoTransceiver != transceiver) {
        for (auto& r : picture.videoRenderers) picture.videoTransceiver->removeRenderer(r);
        if (picture.frameCounter) picture.videoTransceiver->removeRenderer(picture.frameCounter);
    }
    picture.videoTransceiver = std::move(transceiver);
    if (!picture.videoTransceiver) return;
    if (!picture.frameCounter) picture.frameCounter = std::make_shared<FrameCounter>(picture.videoFrames);
    picture.videoTransceiver->addRenderer(picture.frameCounter);
    for (auto& r : picture.videoRenderers) picture.videoTransceiver->addRenderer(r);
}

// ---- Zovuz Irev on and off ----

bool ViewerController::remoteOffers(const std::string& name) const {
    auto it = session.remotePermissions.find(name);
    return it != session.remotePermissions.end() && it->second;
}

bool ViewerController::pieceCodecAllowed() const { return picture.codecPieces && remoteOffers("pieceCodec"); }

std::vector<std::string> ViewerController::pictureFormats() const {
    // Without a decoder of our own nothing could draw an intra picture: announcing a format then would
    // leave holes in the picture.
    return picture.codec ? ViewerScreenCodec::intraFormats() : std::vector<std::string>{};
}

Json ViewerController::codecOptions(bool on) const {
    const bool store = !picture.watch.withoutStore &&
                       (tiles.storeClient != nullptr || (session.mode == Mode::screen && services.tileStoreClient != nullptr));
    const double linkKbps = services.memory ? services.memory->linkRate(session.remoteID) : 0;
    return Json{{"t", "codec"},         {"on", on},
                {"lanes", 4},           {"colors", 2},
                {"quarters", true},     {"intra", pictureFormats()},
                {"blocks", true},       {"store", store},
                {"half", true},         {"scrollBack", true},
                {"laneRestart", true},  {"videoFlush", true},
                {"linkKbps", linkKbps}, {"train", true},
                {"zstd", true},         {"columns", true},
                {"stream", !picture.codecStreamOff},
                {"laneThreads", true},  {"diag", operatorLogs()},
                {"pieces", pieceCodecAllowed()},
                {"piecesFormat", 7}};
}

void ViewerController::setScreenCodec(bool on) {
    const bool old = std::exchange(picture.screenCodec, on);
    if (old == on) return;
    changed("screenCodec");
    screenCodecChanged(old);
}

void ViewerController::screenCodecChanged(bool old) {
    const bool on = picture.screenCodec;
    if (on == old) return;
    updateVideoCount();
    if (on && !picture.colorMode.empty() && picture.colorMode != "32" && picture.colorMode != "16" && picture.colorMode != "8" &&
        std::ranges::all_of(picture.colorMode, [](unsigned char c) { return c >= '0' && c <= '9'; })) {
        picture.colorMode = "full";
        changed("colorMode");
        sendStraight({{"t", "color"}, {"mode", "full"}});
    }
    sendToRemote(codecOptions(on));
    if (on) {
        tiles.codecAsked = true;
        sendTileStoreRest();
        picture.watch.codecOn(monoNow(), codecCounters().bytesReceived);
        picture.linkProbe.reset();
        if (!picture.linkMeasured && picture.codec) picture.linkProbe = picture.codec->decoder().arrival();
        std::weak_ptr<ViewerController> weak = weak_from_this();
        picture.watchTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), 1s, [weak] {
            if (auto v = weak.lock()) v->watchZovuzIrev();
        });
        return;
    }
    picture.watchTimer.cancel();
    picture.linkProbe.reset();
    if (picture.codec) {
        picture.codec->decoder().reset();
        picture.codec->pieceDecoder().reset();
    }
    if (picture.codecReduction != 0) {
        picture.codecReduction = 0;
        changed("codecReduction");
    }
    if (onCodecOff) onCodecOff();
}

void ViewerController::setCodecPieces(bool on) {
    const bool old = std::exchange(picture.codecPieces, on);
    if (old != on) changed("codecPieces");
    codecPiecesChanged(old);
}

void ViewerController::codecPiecesChanged(bool old) {
    if (old == picture.codecPieces || !picture.screenCodec || picture.piecesQuiet) return;
    setScreenCodec(false);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().async([weak] {
        auto v = weak.lock();
        if (v && v->session.phase.kind == Phase::Kind::connected && !v->picture.screenCodec) v->setScreenCodec(true);
    });
}

void ViewerController::setShowTileUpdates(bool on) {
    if (std::exchange(picture.showTileUpdates, on) == on) return;
    changed("showTileUpdates");
    if (picture.codec) picture.codec->decoder().setReportTiles(on);
}

void ViewerController::codecPicturePresented(CodecFrame frame) {
    if (!picture.screenCodec) return;
    if (frame.surface) drawing.codecSurface = frame.surface;  // what a colour measurement reads
    picture.watch.presented(monoNow());
    if (frame.complete) {
        picture.watch.withoutStore = false;
        if (auto probe = std::exchange(picture.linkProbe, std::nullopt)) measureFirstPicture(*probe);
    }
    if (onCodecFrame) onCodecFrame(frame);
}

void ViewerController::measureFirstPicture(ScreenCodecDecoder::Arrival probe) {
    if (!picture.codec) return;
    const auto now = picture.codec->decoder().arrival();
    firstPictureMeasured(now.arrivedBytes - probe.arrivedBytes, now.arrivingSeconds - probe.arrivingSeconds);
}

void ViewerController::firstPictureMeasured(std::int64_t bytes, double seconds) {
    const auto kbps = firstPictureKbps(bytes, seconds);
    if (!kbps) return;
    picture.linkMeasured = true;
    pictureLog(printed("first picture %lld KB in %.1f s = %.0f kbit/s", static_cast<long long>(bytes / 1024), seconds, *kbps));
    if (!services.memory) return;
    if (*kbps < 2500 || *kbps > 6000) services.memory->setSlowLink(*kbps < 2500, session.remoteID);
    services.memory->setLinkRate(*kbps, session.remoteID);
}

void ViewerController::watchZovuzIrev() {
    // Only while the picture is wanted: a hidden window's picture is paused, not broken.
    if (!picture.watch.codecOnAt || !picture.screenCodec || session.phase.kind != Phase::Kind::connected ||
        !windowPicture.pictureOn)
        return;
    const auto outcome = picture.watch.tick(monoNow(), codecCounters().bytesReceived);
    if (outcome.action == CodecWatchdog::Action::none) return;
    pictureLog(outcome.line, true);
    setScreenCodec(false);
    if (outcome.action != CodecWatchdog::Action::restart) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(500ms, [weak] {
        auto v = weak.lock();
        if (v && v->session.phase.kind == Phase::Kind::connected && !v->picture.screenCodec) v->setScreenCodec(true);
    });
}

void ViewerController::codecStreamBroken() {
    if (std::exchange(picture.codecStreamOff, true)) return;
    pictureLog("Zovuz Irev's stream came damaged – the picture anew, each part alone");
}

void ViewerController::codecReduced(std::uint8_t flags) {
    if (!picture.screenCodec || flags == picture.codecReduction) return;
    const char* reason = flags == 0 ? "as chosen"
                         : (flags & 1) ? "reduced (slow link)"
                         : (flags & 2) ? "reduced (remote Mac busy)"
                                       : "reduced (the window's size)";
    pictureLog(std::string("codec picture ") + reason);
    picture.codecReduction = flags;
    changed("codecReduction");
    if ((flags & 1) && services.memory) services.memory->setSlowLink(true, session.remoteID);
}

void ViewerController::logRemoteCodecDiag(const Json& message) {
    if (!message.is_object()) return;
    auto line = message.find("line");
    if (line == message.end() || !line->is_string()) return;
    const auto shown = codecCounters().framesShown;
    const double now = monoNow();
    std::string suffix;
    if (const auto& d = picture.diagShown)
        suffix = printed(" · shown here %lld, pointer moves sent %lld, scroll steps sent %lld in %.1f s",
                         static_cast<long long>(shown - d->frames), static_cast<long long>(channels.pointerMovesSent - d->moves),
                         static_cast<long long>(channels.scrollStepsSent - d->scrolls), now - d->at);
    // The host's line is its own diagnostic text; it is only written for operators.
    if (operatorLogs()) log::write("viewer " + session.remoteID, "remote codec " + line->get<std::string>() + suffix);
    picture.diagShown = Picture::DiagShown{shown, channels.pointerMovesSent, channels.scrollStepsSent, now};
}

// ---- The automatic choice ----

void ViewerController::takePictureChoice() {
    std::string kind = monitorNeedsZovuzIrev() || view.watchesPresentation ? "zovuzIrev"
                       : services.memory                                    ? knownKind(services.memory->picture(session.remoteID))
                                                                            : connect.picture;
    if (kind == "editing" && !connect.monitorOf.expired()) kind = "video";
    const bool codecOffered = remoteOffers("screenCodec");
    if (codecOffered && kind == "auto") {
        const bool uplinkSlow = remoteOffers("uplinkSlow");
        const bool slowLastTime = services.memory && services.memory->slowLink(session.remoteID);
        if ((uplinkSlow || slowLastTime) && !picture.screenCodec) {
            log::write("viewer", std::string("Automatic starts with Zovuz Irev (") +
                                     (uplinkSlow ? "the remote computer's upload is slow" : "the link was slow last time") + ")");
            if (uplinkSlow && services.memory) services.memory->setSlowLink(true, session.remoteID);
            setScreenCodec(true);
        }
    }
    if (kind == "editing" || (codecOffered && kind != "video" && (kind != "zovuzIrev" || !picture.screenCodec))) {
        applyPictureChoice(kind);
    } else if (connect.picture != kind) {
        connect.picture = kind;
        changed("picture");
    }
}

std::string ViewerController::requestedPicture() const {
    // A session that asks for the codec at once has the host hold its video back until the codec starts.
    if (picture.screenCodec || startsWithZovuzIrev()) return "zovuzIrev";
    return services.memory ? knownKind(services.memory->picture(session.remoteID)) : connect.picture;
}

void ViewerController::choosePicture(const std::string& name, bool remember) {
    const bool pieces = name == "text";
    std::string kind = pieces ? "zovuzIrev" : std::ranges::find(kPictureKinds, name) != kPictureKinds.end() ? name : "auto";
    const bool piecesActive = pieceCodecAllowed();
    const bool wasOn = picture.screenCodec;
    if (remember && session.defaults) (void)session.defaults->set("textCodecChosen", pieces);
    picture.piecesQuiet = true;
    setCodecPieces(pieces);
    picture.piecesQuiet = false;
    if (remember) {
        countFeature("pictureMode");
        if (services.memory) services.memory->setPicture(session.remoteID, kind);
    }
    applyPictureChoice(kind);
    if (!wasOn || pieceCodecAllowed() == piecesActive) return;
    if (picture.screenCodec) setScreenCodec(false);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().async([weak] {
        auto v = weak.lock();
        if (!v || v->session.phase.kind != Phase::Kind::connected || v->picture.screenCodec) return;
        if (v->connect.picture == "zovuzIrev" || v->connect.picture == "auto") v->setScreenCodec(true);
    });
}

void ViewerController::applyPictureChoice(const std::string& kind) {
    if (connect.picture != kind) {
        connect.picture = kind;
        changed("picture");
    }
    if (kind == "auto") {
        startAutomaticPicture();
    } else if (kind == "zovuzIrev") {
        setScreenCodec(true);
        startAutomaticPicture();
    } else {
        stopAutomaticPicture();
        setScreenCodec(false);
    }
    // Editing holds picture and sound to one clock; every other kind lets each go as it comes.
    setSyncClock(kind == "editing");
}

void ViewerController::startAutomaticPicture() {
    picture.automaticTimer.cancel();
    picture.automatic.start(monoNow(), picture.screenCodec, codecCounters().changedTiles);
    picture.hostActivity.clear();
    sendToRemote({{"t", "activity"}, {"on", true}});
    std::weak_ptr<ViewerController> weak = weak_from_this();
    picture.automaticTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), 250ms, [weak] {
        if (auto v = weak.lock()) v->automaticPictureTick();
    });
}

void ViewerController::stopAutomaticPicture() {
    if (!picture.automaticTimer.isRunning()) return;
    picture.automaticTimer.cancel();
    picture.automaticTimer = {};
    sendToRemote({{"t", "activity"}, {"on", false}});
}

void ViewerController::automaticPictureTick() {
    const auto& kind = connect.picture;
    if ((kind != "auto" && kind != "zovuzIrev") || session.phase.kind != Phase::Kind::connected || session.mode != Mode::screen ||
        session.remotePermissions.empty() || !remoteOffers("screenCodec") || monitorNeedsZovuzIrev())
        return;
    AutomaticPicture::Tick in;
    in.now = monoNow();
    in.zovuzIrevChosen = kind == "zovuzIrev";
    in.screenCodec = picture.screenCodec;
    in.loginWindow = remoteOffers("atLoginWindow") || picture.hostLoginScreen;
    in.codec = codecCounters();
    in.videoFrames = videoFrames();
    std::tie(in.width, in.height) = remotePictureSize();
    in.priority = session.defaults ? session.defaults->integer("sessionPriority") : 0;
    in.relayed = connect.route == "relay";
    in.videoMovingKbps = picture.videoMovingKbps;
    in.codecReduction = picture.codecReduction;
    const auto outcome = picture.automatic.tick(in, picture.hostActivity);
    if (!outcome.toZovuzIrev) return;
    pictureLog(outcome.line, outcome.always);
    switchAutomaticPicture(*outcome.toZovuzIrev);
}

void ViewerController::switchAutomaticPicture(bool toZovuzIrev) {
    picture.automatic.switched(monoNow(), toZovuzIrev, codecCounters().changedTiles);
    setScreenCodec(toZovuzIrev);
}

void ViewerController::noteHostActivity(const Json& message) {
    bool login = false;
    if (!picture.hostActivity.note(message, monoNow(), login)) {
        log::write("viewer", "refused an activity report (a field of the wrong type)");
        return;
    }
    picture.hostLoginScreen = login;
}

void ViewerController::videoRateMeasured(double kbps, std::int64_t fps) {
    picture.automatic.noteVideoKbps(monoNow(), kbps);
    const auto moving = pictureMoving();
    if (moving == true || (!moving && fps >= 10 && kbps >= 1500))
        picture.videoMovingKbps = picture.videoMovingKbps ? 0.7 * *picture.videoMovingKbps + 0.3 * kbps : kbps;
}

std::optional<bool> ViewerController::pictureMoving() const {
    const auto host = picture.hostActivity.summary(1.0, monoNow());
    if (host.state == HostActivity::State::none) return std::nullopt;
    // The share of the screen below which the automatic choice counts the picture as calm.
    const auto row = priorityRow(session.defaults ? session.defaults->integer("sessionPriority") : 0);
    return host.areaPerSecond >= 0.5 / row.screenDivisor;
}

AutomaticPicture::Counters ViewerController::codecCounters() const {
    if (!picture.codec) return {};
    const auto t = picture.codec->decoder().totals();
    // What the piece codec drew counts with the screen codec's own figures.
    const auto p = picture.codec->pieceDecoder().sums();
    return {t.changedTiles + p.changedTiles, t.framesShown + p.frames, t.bytesReceived + p.bytes};
}

std::pair<std::int64_t, std::int64_t> ViewerController::remotePictureSize() const {
    if (!picture.codec) return {0, 0};
    // While pieces carry the picture, the piece decoder knows its size (none after its reset).
    if (const auto [w, h] = picture.codec->pieceDecoder().shownSize(); w > 0 && h > 0) return {w, h};
    const auto t = picture.codec->decoder().totals();
    return {t.width, t.height};
}

bool ViewerController::monitorNeedsZovuzIrev() const {
    auto parent = connect.monitorOf.lock();
    if (!parent) return false;
    const auto& info = session.remoteInfo ? session.remoteInfo : parent->session.remoteInfo;
    if (info && info->isWindows()) return false;
    const auto& permissions = session.remotePermissions.empty() ? parent->session.remotePermissions : session.remotePermissions;
    auto video = permissions.find("monitorVideo");
    return !(video != permissions.end() && video->second);
}

bool ViewerController::startsWithZovuzIrev() const {
    if (session.mode != Mode::screen || connect.observing) return false;
    if (monitorNeedsZovuzIrev() || view.watchesPresentation) return true;
    auto kind = services.memory ? services.memory->picture(session.remoteID) : std::nullopt;
    if (!kind || *kind == "auto") return services.memory && services.memory->slowLink(session.remoteID);
    return *kind == "zovuzIrev";
}

// ---- The tile store's client and summary ----

void ViewerController::tileStoreClientReady(std::shared_ptr<TileClient> client) {
    if (!client) return;
    tiles.storeClient = client;
    if (picture.codec) picture.codec->decoder().setStoreClient(client->decoderStore());
    summaryChannelOpened();
}

void ViewerController::summaryChannelArrived() {
    tiles.summarySent = false;
    tiles.rest.reset();
    tiles.codecAsked = false;
    tiles.ledgerAnswer.reset();
    tiles.holdUntil = 0;
    tiles.holdTimer = false;
    ++tiles.channelRun;
    summaryChannelOpened();
}

void ViewerController::summaryChannelOpened() {
    // Messages on a channel that is not open yet would be dropped while the summary counted as sent:
    // the summary waits for the channel to open.
    if (!tiles.storeClient || tiles.summarySent || !channels.input || !channels.input->isOpen()) return;
    if (tiles.storeClient->ownTiles() >= 1 || remoteOffers("tileStore")) sendTileStoreSummary();
}

Json ViewerController::summaryChunk(const TileClient::Summary& summary, std::int64_t at) {
    const auto of = std::int64_t(summary.bytes.size());
    const auto end = std::min(at + std::int64_t(kSummaryChunk), of);
    crypto::ByteView part(summary.bytes.data() + at, std::size_t(end - at));
    return Json{{"t", "codec-store"}, {"at", at}, {"of", of}, {"k", summary.probes}, {"d", crypto::base64Encode(part)}};
}

void ViewerController::sendTileStoreSummary() {
    auto client = tiles.storeClient;
    if (!client || !channels.input || tiles.summarySent) return;
    tiles.summarySent = true;
    const auto id = client->storeID();
    const auto own = client->ownTiles();
    if (!id.empty()) {
        sendToRemote({{"t", "codec-store"}, {"id", id}, {"n", own}});
        tiles.holdUntil = monoNow() + 1.5;
    }
    auto sendAll = [this](const TileClient::Summary& summary) {
        for (std::int64_t at = 0; at < std::int64_t(summary.bytes.size()); at += std::int64_t(kSummaryChunk))
            sendToRemote(summaryChunk(summary, at));
    };
    if (auto whole = client->summary()) {
        if (auto quick = client->quick()) {
            sendAll(*quick);
            pictureLog(printed("tile store summary: the newest tiles ahead (%lld KB), the whole one (%lld KB, %lld tiles of this "
                               "remote Mac) once Zovuz Irev is asked for",
                               static_cast<long long>(quick->bytes.size() / 1024), static_cast<long long>(whole->bytes.size() / 1024),
                               static_cast<long long>(own)));
            tiles.rest = TileSummaryState::Rest{std::move(*whole), 0};
            if (tiles.codecAsked) sendTileStoreRest();
        } else {
            sendAll(*whole);
            pictureLog(printed("tile store summary sent (%lld KB, %lld tiles of this remote Mac)",
                               static_cast<long long>(whole->bytes.size() / 1024), static_cast<long long>(own)));
        }
    }
    client->rebuildSummaries();
}

void ViewerController::sendTileStoreRest() {
    if (!tiles.codecAsked || !tiles.rest) return;
    if (tiles.ledgerAnswer == true) {
        tiles.rest.reset();
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    const auto run = tiles.channelRun;
    if (!tiles.ledgerAnswer && (session.remotePermissions.empty() || remoteOffers("tileLedger"))) {
        const double now = monoNow();
        if (tiles.holdUntil > now) {
            if (!tiles.holdTimer) {
                tiles.holdTimer = true;
                auto wait = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(tiles.holdUntil + 0.01 - now));
                dispatch::mainQueue().asyncAfter(wait, [weak, run] {
                    auto v = weak.lock();
                    if (!v || v->tiles.channelRun != run) return;
                    v->tiles.holdTimer = false;
                    v->sendTileStoreRest();
                });
            }
            return;
        }
    }
    auto input = channels.input;
    if (!input || !input->isOpen()) return;
    auto& rest = *tiles.rest;
    const auto of = std::int64_t(rest.summary.bytes.size());
    while (rest.at < of && input->bufferedAmount() <= kSummaryBufferCap) {
        sendToRemote(summaryChunk(rest.summary, rest.at));
        rest.at = std::min(rest.at + std::int64_t(kSummaryChunk), of);
    }
    if (rest.at < of) {
        dispatch::mainQueue().asyncAfter(4ms, [weak, run] {
            auto v = weak.lock();
            if (v && v->tiles.channelRun == run) v->sendTileStoreRest();
        });
        return;
    }
    tiles.rest.reset();
    pictureLog(printed("tile store summary: the whole one sent (%lld KB)", static_cast<long long>(of / 1024)));
}

void ViewerController::storeLedgerAnswered(const Json& message) {
    if (!message.is_object()) return;
    auto n = message.find("n");
    if (n != message.end() && !n->is_null() && !n->is_number()) {
        log::write("viewer", "refused a store-ledger answer (field n)");
        return;
    }
    auto known = message.find("known");
    if (known != message.end() && known->is_boolean() && known->get<bool>()) {
        tiles.ledgerAnswer = true;
        if (tiles.rest) {
            const double count = n != message.end() && n->is_number() ? n->get<double>() : 0;
            pictureLog(printed("the remote computer knows the tiles kept here (%.0f): no summary sent", count));
            tiles.rest.reset();
        }
        return;
    }
    tiles.ledgerAnswer = false;
    sendTileStoreRest();
}

}  // namespace kn
