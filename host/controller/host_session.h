#pragma once
// The host side of one technician's connection, as the host controller sees it.
//
// The controller makes sessions through a factory slot; until the real session takes its place, the
// default factory makes this record, which keeps what the controller gave it and records setUp().

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"
#include "host/controller/technician_identity.h"
#include "host/permissions/permission_profile.h"

namespace kn {

class HostController;

class HostSession {
public:
    enum class Mode { screen = 0, files = 1, terminal = 2, call = 3 };
    enum class Notice { shown, held, quietUpdate };
    struct SetUpCall {
        std::vector<IceServerConfig> iceServers;
        bool videoTrack = false;
        bool prefersHEVC = false;
    };

    HostSession(std::string id, TechnicianIdentity technician, Mode mode, bool control)
        : id(std::move(id)), technician(std::move(technician)), mode(mode), allowControl(control) {}
    virtual ~HostSession() = default;

    // Starts the peer connection with these ICE servers (none over the LAN).
    virtual void setUp(std::vector<IceServerConfig> iceServers, bool videoTrack, bool prefersHEVC) {
        setUpCalls.push_back({std::move(iceServers), videoTrack, prefersHEVC});
    }
    virtual void permissionsChanged() {}
    virtual void allowControlChanged() {}
    virtual void handleSignal(const SignalData& data) { signals.push_back(data); }
    virtual void applyRequestedView(const SignalData::View& view) { requestedView = view; }
    // A control message to the technician over the session's channel.
    virtual void sendControl(const Json& message) { controls.push_back(message); }
    virtual void applyDataLimit() {}

    std::string id;
    TechnicianIdentity technician;
    Mode mode;
    bool allowControl;
    SessionPermissions permissions;
    std::string remoteID;
    std::optional<std::string> accountID, supporterID;
    bool viaLAN = false;
    bool connected = false;
    std::optional<std::string> logID;
    std::optional<std::string> resumeToken;
    std::weak_ptr<HostSession> extraOf;
    bool resumed = false, cameWithPass = false, unattended = false, browserBinds = false, accountPassword = false;
    std::optional<std::string> passwordKey;
    std::optional<std::string> profileName;
    std::string lockOnEnd = "default";
    bool screenWasLocked = false;
    bool waitsForScreenPermission = false, holdsVideoUntilCodec = false, quietNotices = false, sharesPicture = false;
    Notice noticeState = Notice::shown;
    std::optional<SendOffer> sendOffer;
    std::optional<std::string> groupCall, callBack;
    bool groupAgreed = false, held = false;

    // What the stand-in recorded.
    std::vector<SetUpCall> setUpCalls;
    std::vector<SignalData> signals;
    std::optional<SignalData::View> requestedView;
    std::vector<Json> controls;
};

const char* modeLogName(HostSession::Mode mode);  // "Screen", "Files", "Terminal", "Call"

}  // namespace kn
