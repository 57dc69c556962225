// The controller's start (its state, the settings it reads, the link it chooses and the observers it
// keeps) and the read-only facts about the remote computer.

#include "viewer/viewer_controller.h"

#include <algorithm>
#include <array>

#include "platform/log/log.h"
#include "viewer/remote_clip_files.h"

namespace kn {

namespace {

constexpr std::array kSoundQualities{"k8", "k16", "k24", "low", "k48", "medium", "k96", "high", "k160", "k192",
                                     "highest", "k320"};

// Notifications every viewer follows from its start; their handlers belong to the other half.
constexpr std::array kObservedNotifications{"Kestrelon.ownLinkServerOff", "Kestrelon.networkRestrictionChanged",
                                            "Kestrelon.networkBridgeNeeded", "KestrelonAV1HardwareFailed"};

// The settings the session reads; a change of any of them reaches the settings handler.
constexpr std::array kObservedSettings{
    "sessionPriority", "hideRemoteWallpaper", "transmitAudio", "audioQuality", "transmitResolution",
    "transmitResolutionRelay", "transmitResolutionTeamRelay", "debugCodecPieces", "textCodecChosen", "drawingsFade",
    "customerVoiceGain", "customerEchoCancel", "twoWayTalk", "ownEchoCancel", "dataLimitUp", "dataLimitDown",
    "voiceQuality", "followKeyboardFocus", "fitRemoteResolutionAutomatically", "ownLinkServerOff"};

bool allowedResolution(double value) { return value == 2.0 || value == 1.5 || value == 1.0 || value == 0.5; }

}  // namespace

ViewerStartSettings ViewerStartSettings::read(const UserDefaults& defaults) {
    ViewerStartSettings s;
    auto priority = defaults.integer("sessionPriority");
    s.quality = priority <= 0 ? "quality" : priority <= 3 ? "balanced" : "speed";
    s.hideWallpaper = defaults.boolean("hideRemoteWallpaper");
    s.hearsRemoteSound = defaults.boolean("transmitAudio");
    auto sound = defaults.string("audioQuality");
    if (sound && std::ranges::find(kSoundQualities, *sound) != kSoundQualities.end()) s.remoteSoundQuality = *sound;
    auto resolution = defaults.doubleValue("transmitResolution");
    s.resolution = allowedResolution(resolution) ? resolution : 2.0;
    s.codecPieces = defaults.boolean("debugCodecPieces") || defaults.boolean("textCodecChosen");
    s.annotationsFade = defaults.boolean("drawingsFade");
    s.customerVoiceGain = std::clamp(defaults.doubleValue("customerVoiceGain"), 1.0, 4.0);
    return s;
}

std::optional<std::string> WebRtcSessionPeer::localDescription() const {
    auto d = pc_->localDescription();
    return d ? std::optional<std::string>(d->sdp) : std::nullopt;
}

std::optional<std::string> WebRtcSessionPeer::remoteDescription() const {
    auto d = pc_->remoteDescription();
    return d ? std::optional<std::string>(d->sdp) : std::nullopt;
}

std::shared_ptr<ViewerController> ViewerController::make(std::string remoteID, TechnicianProfile profile, Mode mode,
                                                         std::optional<std::vector<std::uint8_t>> accessKey,
                                                         ViewerServices services, UserDefaults& defaults) {
    std::shared_ptr<ViewerController> viewer(new ViewerController());
    auto& s = viewer->session;
    s.settings = ViewerStartSettings::read(defaults);
    s.defaults = &defaults;
    s.lastActivity = dispatch::now();
    s.remoteID = std::move(remoteID);
    s.profileName = profile.name.empty() ? profile.company : profile.name;
    s.profile = std::move(profile);
    s.mode = mode;
    s.accessKey = std::move(accessKey);
    viewer->services = std::move(services);
    viewer->proofKeys = viewer->services.proofKeys;
    if (s.accessKey && viewer->services.prepareAccessKey) viewer->services.prepareAccessKey(s.remoteID, *s.accessKey);
    viewer->senderQueue = dispatch::makeSerialQueue("kestrelon.viewer.senders");
    viewer->ownInputQueue = dispatch::makeSerialQueue("kestrelon.own.input");
    // The own-transport rule with nothing known of the host yet; the host's "limits" may change it.
    auto& wanted = viewer->services.ownTransportWanted;
    viewer->own.ownWanted = wanted && wanted(false, false, false);
    std::weak_ptr<ViewerController> weak = viewer;

    // The LAN channel when the computer was found on the local network, else the server link.
    if (auto& links = viewer->services.links) {
        s.signaling = links->lanLink(s.remoteID);
        s.signalingIsLAN = s.signaling != nullptr;
        if (!s.signaling) s.signaling = links->serverLink();
    }
    if (!s.signaling) log::write("viewer", "no server link is joined, so the connect request cannot go out.");

    for (const char* name : kObservedNotifications) {
        viewer->observations_.push_back(NotificationCenter::shared().observe(name, [weak, name](const Json& info) {
            auto v = weak.lock();
            if (v && v->services.half) v->services.half->notificationReceived(*v, name, info);
        }));
    }
    // The windows that show a viewer ask for this too; once per viewer, so asking here first is the same.
    viewer->observeTeamPolicy();
    for (const char* key : kObservedSettings) {
        viewer->settingsObservations_.push_back(defaults.observe(key, [weak] {
            auto v = weak.lock();
            if (v) v->settingsChanged();
            if (v && v->services.half) v->services.half->settingsChanged(*v);
        }));
    }

    if (viewer->services.chat) viewer->services.chat->setMe(s.profileName, "technician");
    viewer->remoteSound.hearsRemoteSound = s.settings.hearsRemoteSound;
    viewer->remoteSound.remoteSoundQuality = s.settings.remoteSoundQuality;
    // What was on the clipboard before the session began is never sent by itself.
    if (viewer->services.clipboard) viewer->clip.clipboardAtStart = viewer->services.clipboard->changeCount();

    // The own screen codec's receiving end, and the tile store's client for this computer.
    viewer->picture.codecPieces = s.settings.codecPieces;
    viewer->view.resolution = s.settings.resolution;
    viewer->view.quality = s.settings.quality;
    viewer->view.hideWallpaper = s.settings.hideWallpaper;
    viewer->view.resolutionSettings = resolutionSettingsKey(&defaults);
    viewer->view.lastSentSettings = defaults.boolean("followKeyboardFocus") ? "true" : "false";
    if (mode == Mode::screen && !viewer->services.lanes) {
        viewer->picture.codec = ViewerScreenCodec::make();
        viewer->wirePictureCodec();
    }
    if (mode == Mode::screen && viewer->services.tileStoreClient) {
        viewer->services.tileStoreClient(s.remoteID, [weak](std::shared_ptr<TileClient> client) {
            if (auto v = weak.lock()) v->tileStoreClientReady(std::move(client));
        });
    }

    if (s.signaling) {
        s.signaling->onOpen = [weak] {
            auto v = weak.lock();
            if (!v) return;
            v->sendConnectRequest();
            if (v->services.half) v->services.half->signalingOpened(*v);
        };
        s.signaling->onMessage = [weak](const SignalMessage& message) {
            auto v = weak.lock();
            if (!v) return;
            v->handleServerMessage(message);
            if (v->services.half) v->services.half->serverMessage(*v, message);
        };
        s.signaling->onClose = [weak] {
            auto v = weak.lock();
            if (!v) return;
            v->signalingClosed();
            if (v->services.half) v->services.half->signalingClosed(*v);
        };
    }
    return viewer;
}

ViewerController::~ViewerController() {
    if (countsAsVideo) --videoSessions();
    security.authTimer.cancel();
    if (clip.remoteClip && services.clipboard) clip.remoteClip->retire(*services.clipboard);
    if (picture.codec) picture.codec->end();
    if (picture.videoTransceiver) {
        for (auto& r : picture.videoRenderers) picture.videoTransceiver->removeRenderer(r);
        if (picture.frameCounter) picture.videoTransceiver->removeRenderer(picture.frameCounter);
    }
    for (auto& c : adopted_) c->channel().setMessageHandlerOnNetworkThread(nullptr);
    if (session.signaling) {
        session.signaling->onOpen = nullptr;
        session.signaling->onMessage = nullptr;
        session.signaling->onClose = nullptr;
    }
}

void ViewerController::changed(const std::string& property) {
    if (onChange) onChange(property);
}

void ViewerController::setPhase(Phase phase) {
    session.phase = std::move(phase);
    updateVideoCount();
    changed("phase");
}

void ViewerController::setNotice(std::optional<std::string> text) {
    session.notice = std::move(text);
    changed("notice");
}

void ViewerController::countFeature(const std::string& name) {
    if (services.features) services.features->count(name);
}

std::optional<std::string> ViewerController::remoteSystemSummary(
    const std::function<std::optional<std::string>(const std::string&)>& marketingName) const {
    if (!session.remoteInfo) return std::nullopt;
    const auto& info = *session.remoteInfo;
    if (info.model.empty()) return info.os;
    auto name = marketingName ? marketingName(info.model) : std::nullopt;
    return info.os + " (" + name.value_or(info.model) + ")";
}

std::optional<std::string> ViewerController::remoteRouter() const {
    if (features.systemInfo) {
        for (const auto& section : *features.systemInfo) {
            if (section.title != "Connection") continue;
            for (const auto& [label, value] : section.rows)
                if (label == "Router") return value;
            break;
        }
    }
    return features.tunnelRouter;
}

bool ViewerController::remoteAllows(const std::string& name) const {
    auto it = session.remotePermissions.find(name);
    return it == session.remotePermissions.end() || it->second;
}

}  // namespace kn
