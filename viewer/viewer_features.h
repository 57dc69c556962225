#pragma once
// The viewer controller's other half as the program runs it: the peer connection made on "accepted",
// the host's signals, the in-session message dispatch and the server's status question. Each hook hands
// over to the controller's own methods (viewer_controller_offer.cpp, _peer.cpp, _dispatch.cpp,
// _link_messages.cpp); this class only joins them to the hooks the controller calls. It holds no state,
// so one instance serves every session.

#include "viewer/viewer_controller.h"

namespace kn {

class ViewerFeatures final : public ViewerSessionHalf {
public:
    void handleChannelMessage(ViewerController& viewer, const Json& message, const std::string& type) override;
    void endSession(ViewerController& viewer, const std::string& text, const std::string& code) override;
    void dropConnection(ViewerController& viewer) override;
    void startOwnLink(ViewerController& viewer) override;
    void ownTransportSwitched(ViewerController& viewer, bool on) override;
    bool mayUpdateCredentials(const ViewerController& viewer) override;
    void installUpdate(ViewerController& viewer, const std::string& label, bool askCredentials) override;
    bool connectionLive(ViewerController& viewer) override;
    void resetConnection(ViewerController& viewer) override;
    void makeConnection(ViewerController& viewer, const std::vector<IceServerConfig>& ice) override;
    void takeSignal(ViewerController& viewer, const SignalData& data) override;
    void offerCheck(ViewerController& viewer, std::uint64_t connectionNumber) override;
    void askStatus(ViewerController& viewer) override;
    void notificationReceived(ViewerController& viewer, const std::string& name, const Json& userInfo) override;
};

// The server's status question as the program asks it: a POST of {"a": "status", "ids": [id]} to the
// server's API address with an 8-s time-out on the process's shared server session; the answer's body
// (none after a failure) goes to the completion. Without a usable server address nothing is asked.
std::function<void(const std::string&, std::function<void(std::optional<std::string>)>)> serverStatusQuestion(
    const UserDefaults& defaults);

}  // namespace kn
