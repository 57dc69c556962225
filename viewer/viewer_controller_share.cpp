// Sharing the technician's screen or one window in a call: the share's transceiver and picture, the
// note that says what is shared, and the customer's own share, which replaces the technician's.

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

Json ViewerController::shareInfoMessage(const ShareCandidate& candidate) {
    const bool screen = candidate.kind == ShareCandidate::Kind::screen;
    return {{"t", "share"},
            {"on", true},
            {"kind", screen ? "screen" : "window"},
            {"title", screen ? std::string("Entire Screen") : candidate.title}};
}

void ViewerController::setShareTrack(std::shared_ptr<OutgoingVideo> track) {
    std::shared_ptr<CallSender> sender;
    {
        std::lock_guard lock(media.shareLock);
        media.sharePicture = track;
        sender = media.shareSender;
    }
    if (!sender) return;
    auto current = sender->track();
    if (current == track) return;  // the same track, or none on a sender without one
    sender->setTrack(track);
    if (track && media.callShare) media.callShare->configureSender(*sender);
}

void ViewerController::setScreenShare(bool tell) {
    const bool shared = media.share.has_value();
    if (media.callShare) media.callShare->stop();
    media.share.reset();
    changed("share");
    setShareTrack(nullptr);
    if (services.sharingNote) services.sharingNote->hide();
    if (shared && tell) sendToRemote({{"t", "share"}, {"on", false}});
}

void ViewerController::shareStarted(const std::optional<std::string>& error, std::shared_ptr<CallShare> capture,
                                    const ShareCandidate& candidate) {
    if (!error && session.phase.kind != Phase::Kind::ended && capture) {
        media.callShare = capture;
        media.share = candidate;
        changed("share");
        if (!std::exchange(media.shareCounted, true)) countFeature("call_share");
        setShareTrack(capture->track());
        sendToRemote(shareInfoMessage(candidate));
        showSharingNote(candidate);
        media.remoteShare.reset();
        changed("remoteShare");
        return;
    }
    media.shareProblem = error;
    changed("shareProblem");
    if (!error && capture) capture->stop();
}

void ViewerController::shareEnded(const std::optional<std::string>& error) {
    setScreenShare(true);
    media.shareProblem = error;
    changed("shareProblem");
}

std::set<std::uint64_t> ViewerController::shareExcludedWindows() const {
    return services.ownShareWindows ? services.ownShareWindows() : std::set<std::uint64_t>{};
}

void ViewerController::showSharingNote(const ShareCandidate& candidate) {
    if (!services.sharingNote) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    const auto text = candidate.kind == ShareCandidate::Kind::screen ? std::string("You're sharing your screen")
                                                                     : "You're sharing “" + candidate.title + "”";
    services.sharingNote->show(text, [weak] {
        if (auto v = weak.lock()) v->sharingNoteStopped();
    });
}

void ViewerController::sharingNoteStopped() {
    if (session.mode != Mode::call) return;
    if (auto group = call.group.lock()) return group->updateShare();
    media.shareProblem.reset();
    changed("shareProblem");
    setScreenShare(true);
}

void ViewerController::attachShareTransceiver(const std::string& offer) {
    auto callMedia = callMediaNow();
    if (session.mode != Mode::call || !callMedia) return;
    auto sender = callMedia->senderFor(offer, "share");
    if (!sender) return;
    sender->prepare("share");
    std::shared_ptr<OutgoingVideo> picture;
    {
        std::lock_guard lock(media.shareLock);
        media.shareSender = sender;
        picture = media.sharePicture;
    }
    sender->setTrack(picture);
    if (picture && media.callShare) media.callShare->configureSender(*sender);
}

std::optional<ViewerController::CallMediaState::RemoteShare> ViewerController::readShareInfo(const Json& message,
                                                                                            bool* refused) {
    if (refused) *refused = false;
    if (!message.is_object()) {
        if (refused) *refused = true;
        return std::nullopt;
    }
    auto text = [&](const char* key, std::string& out) {
        auto it = message.find(key);
        if (it == message.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        // A title or a name is a line of text, not a document.
        out = it->get<std::string>().substr(0, 1'000);
        return true;
    };
    CallMediaState::RemoteShare share;
    auto on = message.find("on");
    const bool onKind = on == message.end() || on->is_boolean();
    if (!onKind || !text("kind", share.kind) || !text("title", share.title) || !text("name", share.name)) {
        if (refused) *refused = true;
        return std::nullopt;
    }
    if (on == message.end() || !on->get<bool>()) return std::nullopt;
    return share;
}

void ViewerController::remoteShareReceived(const Json& message) {
    if (session.mode != Mode::call) return;
    bool refused = false;
    auto share = readShareInfo(message, &refused);
    if (refused) {
        log::write("viewer", "a \"share\" message with a field of the wrong kind was refused");
        return;
    }
    auto group = call.group.lock();
    if (share) {
        media.remoteShare = std::move(share);
        // The customer's share replaces the technician's, without a message.
        if (!group && media.share) setScreenShare(false);
    } else {
        media.remoteShare.reset();
    }
    changed("remoteShare");
    if (group) group->forwardShare(*this);
}

}  // namespace kn
