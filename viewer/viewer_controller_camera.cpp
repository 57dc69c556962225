// The technician's camera in a call (and as the remote computer's virtual camera), its transceiver and
// send limits, the width wishes both ways, and a group call's legs: voice mixing, picture slots, the
// forwarded share and the hub's camera. Sender changes run in call order on the senders' queue.

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/text/uuid.h"
#include "viewer/call_devices.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

bool sameOptional(const std::optional<std::int64_t>& a, const std::optional<std::int64_t>& b) { return a == b; }

}  // namespace

std::string ViewerController::newCameraTrackID() {
    auto uuid = text::newUuidText();
    std::string head = uuid.substr(0, 8);
    for (auto& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "camera-" + head;
}

std::shared_ptr<CallMedia> ViewerController::callMediaNow() {
    if (services.callMedia) return services.callMedia;
    return rtc.pc ? std::make_shared<RtcCallMedia>(rtc.pc) : nullptr;
}

void ViewerController::sendCameraWish() {
    if (session.mode != Mode::call || !(media.callCameraAvailable || talk.callCameraAvailable)) return;
    Json message = {{"t", "camera"}, {"on", call.cameraOn}};
    auto group = call.group.lock();
    if (media.videoCall || (group && group->videoCall())) message["video"] = true;
    sendToRemote(std::move(message));
}

std::pair<std::int64_t, int> ViewerController::cameraSendLimits(std::optional<int> width) const {
    if (width && *width >= 1 && *width <= 1200 && services.cameraLadder) return services.cameraLadder(*width);
    return {2'500'000, 30};
}

void ViewerController::applyCameraLimits() {
    if (call.group.lock() || !media.cameraSender) return;
    auto [bits, fps] = cameraSendLimits(media.cameraShownWidth);
    media.cameraSender->limit(bits, fps);
}

void ViewerController::cameraAccessAnswered(bool granted, const std::optional<std::string>& device) {
    if (!granted) {
        voice.cameraStarting = false;
        media.cameraProblem = kCameraRefused;
        changed("cameraProblem");
        return;
    }
    if (!media.camera && services.makeCamera) media.camera = services.makeCamera(newCameraTrackID());
    if (!media.camera) {
        voice.cameraStarting = false;
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    media.camera->start(device, [weak](std::optional<std::string> error) {
        dispatch::mainQueue().async([weak, error] {
            if (auto v = weak.lock()) v->cameraStarted(error);
        });
    });
}

void ViewerController::cameraStarted(const std::optional<std::string>& error) {
    voice.cameraStarting = false;
    if (!error && session.phase.kind != Phase::Kind::ended) {
        call.cameraOn = true;
        changed("cameraOn");
        if (!std::exchange(media.cameraCounted, true)) countFeature("camera_on");
        if (media.cameraSender) media.cameraSender->setTrack(cameraTrackToSend());
        applyCameraLimits();
        sendCameraWish();
        return;
    }
    media.cameraProblem = error;
    changed("cameraProblem");
    if (!error && media.camera) media.camera->stop();
}

void ViewerController::deviceCameraAccessAnswered(bool granted, const std::optional<std::string>& device) {
    if (!granted) {
        voice.cameraStarting = false;
        media.cameraProblem = kCameraRefused;
        changed("cameraProblem");
        setNotice(std::string(kCameraRefused));
        return;
    }
    if (!media.camera && services.makeCamera) media.camera = services.makeCamera(newCameraTrackID());
    if (!media.camera) {
        voice.cameraStarting = false;
        return;
    }
    std::weak_ptr<ViewerController> weak = weak_from_this();
    media.camera->start(device, [weak](std::optional<std::string> error) {
        dispatch::mainQueue().async([weak, error] {
            if (auto v = weak.lock()) v->deviceCameraStarted(error);
        });
    });
}

void ViewerController::deviceCameraStarted(const std::optional<std::string>& error) {
    voice.cameraStarting = false;
    if (!error && session.phase.kind != Phase::Kind::ended) {
        voice.deviceCameraOn = true;
        voice.deviceCameraState = "asked";
        changed("deviceCameraOn");
        changed("deviceCameraState");
        if (!std::exchange(media.cameraCounted, true)) countFeature("camera_on");
        if (media.cameraSender && media.camera) media.cameraSender->setTrack(media.camera->track());
        applyCameraLimits();
        sendToRemote({{"t", "device-camera"}, {"on", true}});
        return;
    }
    if (error) {
        media.cameraProblem = error;
        setNotice(*error);
    } else {
        media.cameraProblem.reset();
        if (media.camera) media.camera->stop();
    }
    changed("cameraProblem");
}

std::shared_ptr<OutgoingVideo> ViewerController::cameraTrackToSend() {
    if (!call.cameraOn || !media.camera) return nullptr;
    return media.camera->trackForWidth(media.cameraShownWidth);
}

void ViewerController::attachCallSenders(const std::string& offer) {
    attachCameraTransceiver(offer);
    attachShareTransceiver(offer);
    attachSlotTransceivers(offer);
}

void ViewerController::attachCameraTransceiver(const std::string& offer) {
    if (session.mode != Mode::screen && session.mode != Mode::call) return;
    auto callMedia = callMediaNow();
    if (!callMedia) return;
    auto sender = callMedia->senderFor(offer, "camera");
    if (!sender) return;
    sender->prepare("camera");
    const bool sends = (call.cameraOn || voice.deviceCameraOn) && media.camera;
    sender->setTrack(sends ? media.camera->track() : nullptr);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().async([weak, sender] {
        if (auto v = weak.lock()) v->setCameraTransceiver(sender);
    });
}

void ViewerController::setCameraTransceiver(std::shared_ptr<CallSender> sender) {
    media.cameraSender = std::move(sender);
    applyCameraLimits();
}

void ViewerController::callSendersNegotiated() {
    applyCameraLimits();
    std::shared_ptr<CallSender> sender;
    std::shared_ptr<OutgoingVideo> picture;
    {
        std::lock_guard lock(media.shareLock);
        sender = media.shareSender;
        picture = media.sharePicture;
    }
    if (sender && picture && media.callShare) media.callShare->configureSender(*sender);
}

void ViewerController::scheduleCameraWant() {
    if (call.group.lock() || session.mode != Mode::call || !media.remotePictureWidth) return;
    media.remoteWantWork.cancel();
    std::weak_ptr<ViewerController> weak = weak_from_this();
    media.remoteWantWork = dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(300), [weak] {
        if (auto v = weak.lock()) v->sendCameraWant();
    });
}

void ViewerController::sendCameraWant() {
    if (call.group.lock() || !media.remotePictureWidth || !channels.input || !channels.input->isOpen()) return;
    const int w = media.remoteWindowVisible ? *media.remotePictureWidth : 0;
    if (media.remoteWantSent == w) return;
    media.remoteWantSent = w;
    sendToRemote({{"t", "camera-want"}, {"w", w}});
}

int ViewerController::readCallView(const Json& message) {
    auto tiles = message.find("tiles");
    if (tiles == message.end() || !tiles->is_object()) return 0;
    auto first = tiles->find("0");
    if (first == tiles->end() || !first->is_number()) return 0;
    // Saturated before it is cut to an integer: a width is never beyond what an int holds.
    const double width = first->get<double>();
    if (!std::isfinite(width)) return 0;
    return static_cast<int>(std::clamp(width, -1e9, 1e9));
}

void ViewerController::callViewReceived(const Json& message) {
    media.cameraShownWidth = readCallView(message);
    if (!media.cameraSender) return;
    media.cameraSender->setTrack(cameraTrackToSend());
    applyCameraLimits();
}

void ViewerController::attachSlotTransceivers(const std::string& offer) {
    auto callMedia = callMediaNow();
    if (session.mode != Mode::call || !call.group.lock() || !callMedia) return;
    for (int n = 1; n <= kCallSlots; ++n) {
        const auto stream = "camera." + std::to_string(n);
        auto sender = callMedia->senderFor(offer, stream);
        if (!sender) continue;
        sender->prepare(stream);
        std::lock_guard lock(media.slotLock);
        auto track = media.slotTracks.find(n);
        sender->setTrack(track == media.slotTracks.end() ? nullptr : track->second);
        media.slotSenders[n] = sender;
    }
}

void ViewerController::applySlotSender(int slot, bool skipTrack, const std::shared_ptr<CallSender>& sender,
                                       bool skipLimits, std::optional<int> fps) {
    std::shared_ptr<OutgoingVideo> track;
    std::optional<std::int64_t> bits;
    {
        std::lock_guard lock(media.slotLock);
        if (auto it = media.slotTracks.find(slot); it != media.slotTracks.end()) track = it->second;
        if (auto it = media.slotBits.find(slot); it != media.slotBits.end()) bits = it->second;
    }
    if (!skipTrack) sender->setTrack(track);
    if (!skipLimits) sender->limit(bits, fps);
}

void ViewerController::applySenderChange(bool setTrack, const std::shared_ptr<CallSender>& sender,
                                         const std::shared_ptr<OutgoingVideo>& track, bool setLimits,
                                         std::optional<std::int64_t> bits, std::optional<int> fps) {
    if (!sender) return;
    if (setTrack) sender->setTrack(track);
    if (setLimits) sender->limit(bits, fps);
}

void ViewerController::attachGroupVoice(const std::shared_ptr<GroupCall>& group) {
    if (!group) return;
    if (services.microphone) services.microphone->stop();
    if (services.microphone) services.microphone->setMuted(false);
    voice.micOn = true;
    changed("micOn");
    std::weak_ptr<ViewerController> weak = weak_from_this();
    // The leg's mix goes out like captured sound; the customer's voice goes into the others' mix.
    group->addVoiceLeg(*this, [weak](const std::vector<float>& samples, int rate) {
        if (auto v = weak.lock(); v && v->services.microphone) v->services.microphone->deliver(samples, rate);
    });
}

void ViewerController::detachGroupVoice() {
    if (auto group = call.group.lock()) group->removeVoiceLeg(*this);
    voice.micOn = false;
    changed("micOn");
}

void ViewerController::setLegSpeakerOff(bool off) {
    call.callSpeakerOff = off;
    changed("callSpeakerOff");
    if (services.customerVoice) services.customerVoice->setGain(off ? 0.0f : customerVoiceGain());
}

void ViewerController::setSlotTrack(int slot, std::shared_ptr<OutgoingVideo> track, std::optional<std::int64_t> bits,
                                    std::optional<int> fps) {
    std::shared_ptr<CallSender> sender;
    bool sameTrack = false, sameBits = false;
    {
        std::lock_guard lock(media.slotLock);
        auto previous = media.slotTracks.find(slot);
        sameTrack = previous == media.slotTracks.end() ? !track : previous->second == track;
        if (track) media.slotTracks[slot] = track;
        else media.slotTracks.erase(slot);
        if (auto it = media.slotSenders.find(slot); it != media.slotSenders.end()) {
            sender = it->second;
            auto before = media.slotBits.find(slot);
            sameBits = before != media.slotBits.end() && sameOptional(before->second, bits);
            media.slotBits[slot] = bits;
        }
    }
    if (!sender || (sameTrack && sameBits)) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    senderQueue->async([weak, slot, sameTrack, sender, sameBits, fps] {
        if (auto v = weak.lock()) v->applySlotSender(slot, sameTrack, sender, sameBits, fps);
    });
}

void ViewerController::setGroupCamera(std::shared_ptr<CallCamera> camera, bool on, std::shared_ptr<OutgoingVideo> track,
                                      std::optional<std::int64_t> bits, std::optional<int> fps) {
    if (!media.callCameraAvailable) return;
    on = on && camera;
    if (auto sender = media.cameraSender) {
        const bool here = media.groupCameraOn.lock() == sender;
        const bool trackChanged = !here || media.groupCameraTrack.lock() != track;
        const bool limitsChanged = !here || media.groupCameraBits != bits;
        if (trackChanged || limitsChanged)
            senderQueue->async([trackChanged, sender, track, limitsChanged, bits, fps] {
                applySenderChange(trackChanged, sender, track, limitsChanged, bits, fps);
            });
        media.groupCameraOn = sender;
        media.groupCameraTrack = track;
        media.groupCameraBits = bits;
    }
    if (call.cameraOn == on && media.camera == camera && media.groupCameraSent) return;
    media.camera = std::move(camera);
    call.cameraOn = on;
    changed("cameraOn");
    media.groupCameraSent = true;
    sendCameraWish();
}

void ViewerController::askCallSlots(int count) {
    if (count <= media.slotsAsked) return;
    auto group = session.remotePermissions.find("group");
    if (group == session.remotePermissions.end() || !group->second) return;
    media.slotsAsked = count;
    log::line(fmt::format("Kestrelon group call: {} picture slot(s) asked of {}", count, session.remoteID));
    sendToRemote({{"t", "call-slots"}, {"count", count}});
}

}  // namespace kn
