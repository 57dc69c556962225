#include "viewer/viewer_features.h"

#include "connect/rtc/peer_connection_factory.h"
#include "connect/server_addresses.h"
#include "connect/server_session.h"
#include "platform/log/log.h"

namespace kn {

void ViewerFeatures::handleChannelMessage(ViewerController& viewer, const Json& message, const std::string&) {
    viewer.handleChannelMessage(message);
}

void ViewerFeatures::endSession(ViewerController& viewer, const std::string&, const std::string&) {
    // A carried call goes on by itself again. The clipboard watch and the tunnels are not kept on this
    // side yet; the connection itself goes with dropConnection right after the "bye".
    if (auto carried = viewer.book.carriedCall.lock()) carried->setCarrier(nullptr);
}

void ViewerFeatures::dropConnection(ViewerController& viewer) { viewer.resetConnection(); }

void ViewerFeatures::startOwnLink(ViewerController& viewer) { viewer.startOwnLink(viewer.rtc.sessionICE); }

void ViewerFeatures::ownTransportSwitched(ViewerController& viewer, bool on) {
    if (on) {
        viewer.sendToRemote(viewer.limitsMessage());
        viewer.startOwnLink(viewer.rtc.sessionICE);
        return;
    }
    viewer.drainOwnLink();
    viewer.sendToRemote(viewer.limitsMessage());
}

bool ViewerFeatures::mayUpdateCredentials(const ViewerController& viewer) { return viewer.remoteAllows("updateCredentials"); }

void ViewerFeatures::installUpdate(ViewerController&, const std::string&, bool) {
    // Remote updates are the tools' part of the controller, which does not run on this side yet.
}

bool ViewerFeatures::connectionLive(ViewerController& viewer) {
    return viewer.rtc.pc && viewer.rtc.pc->connectionState() == webrtc::ConnectionState::connected;
}

void ViewerFeatures::resetConnection(ViewerController& viewer) { viewer.resetConnection(); }

void ViewerFeatures::makeConnection(ViewerController& viewer, const std::vector<IceServerConfig>& ice) {
    // The server routes this side's signals by the session id of the acceptance, which the acceptance
    // just kept (the server link's only, and no longer than 64 characters).
    viewer.rtc.sid = viewer.connect.figuresSid;
    viewer.startConnection(ice);
}

void ViewerFeatures::takeSignal(ViewerController& viewer, const SignalData& data) { viewer.takeSignal(data); }

void ViewerFeatures::offerCheck(ViewerController& viewer, std::uint64_t connectionNumber) {
    viewer.checkOfferArrived(connectionNumber);
}

void ViewerFeatures::askStatus(ViewerController& viewer) {
    auto& ask = viewer.services.askStatus;
    if (!ask) return;
    std::weak_ptr<ViewerController> weak = viewer.weak_from_this();
    const auto id = viewer.remoteID();
    ask(id, [weak, id](std::optional<std::string> body) {
        const auto answer = ViewerController::readStatusAnswer(body, id);
        // Asynchronously on the main queue, whichever thread the answer came on.
        dispatch::mainQueue().async([weak, answer] {
            auto v = weak.lock();
            if (!v) return;
            using Answer = ViewerController::StatusAnswer;
            v->offlineAnswered(answer == Answer::unknown ? std::nullopt : std::optional<bool>(answer == Answer::reachable));
        });
    });
}

void ViewerFeatures::notificationReceived(ViewerController& viewer, const std::string& name, const Json&) {
    if (name == "Kestrelon.networkBridgeNeeded") {
        auto& pc = viewer.rtc.pc;
        if (!pc || viewer.rtc.farRelayOn) return;
        if (addBridgeServer(*pc, viewer.rtc.sessionICE))
            log::write("viewer", "WebRTC's connection takes the TURN bridge (the network lets only HTTPS out)");
        return;
    }
    if (name == "Kestrelon.networkRestrictionChanged") return viewer.networkRestrictionChanged();
    if (name == "Kestrelon.ownLinkServerOff") return viewer.ownSwitchChanged();
    if (name == "KestrelonAV1HardwareFailed") {
        if (viewer.mode() == ViewerController::Mode::screen &&
            viewer.session.phase.kind == ViewerController::Phase::Kind::connected)
            viewer.sendToRemote({{"t", "av1-failed"}});
    }
}

std::function<void(const std::string&, std::function<void(std::optional<std::string>)>)> serverStatusQuestion(
    const UserDefaults& defaults) {
    return [&defaults](const std::string& id, std::function<void(std::optional<std::string>)> answered) {
        auto url = apiURL(defaults);
        if (!url) return;
        net::HttpRequest request;
        request.method = "POST";
        request.url = *url;
        request.headers = {{"Content-Type", "application/json"}};
        request.body = Json{{"a", "status"}, {"ids", Json::array({id})}}.dump(-1, ' ', false, Json::error_handler_t::replace);
        request.timeout = std::chrono::seconds(8);
        // Only the body decides; a failed request leaves none.
        sharedServerSession().start(std::move(request), [answered = std::move(answered)](ServerReply reply) {
            answered(reply ? std::optional<std::string>(std::move(reply->body)) : std::nullopt);
        });
    };
}

}  // namespace kn
