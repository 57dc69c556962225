// The customer's camera and share on their own send transceivers.

#include <fmt/format.h>

#include "host/session/host_session.h"
#include "host/session/picture_feed.h"
#include "platform/log/log.h"

namespace kn {

namespace {

// Maximum bitrate and frame rate on the sender's first encoding, set only when they differ.
void limitSender(webrtc::VideoTransceiver& transceiver, int bitrate, double fps) {
    auto parameters = transceiver.senderParameters();
    if (parameters.encodings.empty()) return;
    auto& first = parameters.encodings.front();
    if (first.maxBitrateBps == bitrate && first.maxFramerate == fps) return;
    first.maxBitrateBps = bitrate;
    first.maxFramerate = fps;
    (void)transceiver.setSenderParameters(parameters);
}

}  // namespace

void HostSession::addCameraTransceiver(std::shared_ptr<webrtc::VideoSource> track) {
    if (!pc) return;
    if (!cameraTransceiver) {
        auto made = pc->addVideoTransceiver(webrtc::TransceiverDirection::sendRecv, nullptr, {"camera"});
        log::write("host", fmt::format("camera transceiver added for session {}", shortID()));
        if (!made) return;
        cameraTransceiver = *made;
    }
    (void)cameraTransceiver->setSenderSource(std::move(track));
    limitPictureSenders();
}

void HostSession::limitPictureSenders() {
    // A sender has its encodings once a negotiation settled it: the answer applies the limits again.
    if (cameraTransceiver) {
        int bitrate = 2'500'000;
        double fps = 30;
        if (cameraWant && *cameraWant >= 1 && *cameraWant <= 1200 && cameraPreset)
            std::tie(bitrate, fps) = cameraPreset(*cameraWant);
        limitSender(*cameraTransceiver, bitrate, fps);
    }
    if (shareTransceiver && shareTransceiver->senderSource()) {
        // Sharing keeps the resolution: every encoding at most 4 Mbit/s and 30 frames a second.
        auto parameters = shareTransceiver->senderParameters();
        auto wanted = parameters;
        for (auto& encoding : wanted.encodings) {
            encoding.maxBitrateBps = 4'000'000;
            encoding.maxFramerate = 30;
        }
        wanted.degradationPreference = webrtc::DegradationPreference::maintainResolution;
        if (!(wanted == parameters)) (void)shareTransceiver->setSenderParameters(wanted);
    }
}

void HostSession::addShareTransceiver(std::shared_ptr<webrtc::VideoSource> track) {
    if (!pc) return;
    if (!shareTransceiver) {
        auto made = pc->addVideoTransceiver(webrtc::TransceiverDirection::sendRecv, nullptr, {"share"});
        log::write("host", fmt::format("share transceiver added for session {}", shortID()));
        if (!made) return;
        shareTransceiver = *made;
    }
    if (track == shareTransceiver->senderSource()) return;
    if (!track) {
        (void)shareTransceiver->setSenderSource(nullptr);
        return;
    }
    if (!shareTransceiver->setSenderSource(std::move(track))) return;
    limitPictureSenders();
}

std::shared_ptr<PictureFeed> HostSession::swapFeed(std::shared_ptr<PictureFeed>& current, std::shared_ptr<PictureFeed> feed,
                                                   std::shared_ptr<webrtc::VideoSource>& source) {
    if (current && current != feed) current->stop();
    if (!feed) {
        current.reset();
        return nullptr;
    }
    if (current == feed) return feed;
    current = feed;
    source = std::make_shared<webrtc::VideoSource>();
    // The source outlives the feed's last frame: the feed holds it, not the session.
    feed->start([source](const webrtc::VideoFrame& frame) { (void)source->push(frame); });
    return feed;
}

void HostSession::sendCamera(std::shared_ptr<PictureFeed> feed) {
    if (feed == cameraFeed_) return;
    std::shared_ptr<webrtc::VideoSource> source;
    if (!swapFeed(cameraFeed_, std::move(feed), source)) {
        if (cameraTransceiver) addCameraTransceiver(nullptr);
        return;
    }
    addCameraTransceiver(std::move(source));
}

void HostSession::sendShare(std::shared_ptr<PictureFeed> feed) {
    if (feed == shareFeed_) return;
    std::shared_ptr<webrtc::VideoSource> source;
    if (!swapFeed(shareFeed_, std::move(feed), source)) {
        if (shareTransceiver) addShareTransceiver(nullptr);
        return;
    }
    addShareTransceiver(std::move(source));
}

}  // namespace kn
