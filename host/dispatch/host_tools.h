#pragma once
// System tools a technician asks for by message: the waiting software updates (their list, the update
// settings, installing one with progress), the private network's switch and the devices the private
// network or a tunnel could reach. Handlers run on the main queue; the slow work runs where the parts
// put it and each answer goes to the asking session.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"
#include "platform/netwatch/local_networks.h"
#include "platform/system/software_updates.h"

namespace kn {

// What opening another user's login session with that user's password gave.
struct UserSessionAnswer {
    enum class Kind { granted, notRunning, failed, own };
    Kind kind = Kind::failed;
    std::string id, pass, user;  // granted: that session's ID and pass, and the user's name
    bool onConsole = false;
    bool agent = false, session = false, app = false;  // notRunning: what is known of that user
    std::string reason;                                // failed
};

// The "user-session" answer for the user asked.
Json userSessionReply(const std::string& asked, const UserSessionAnswer& answer);

class HostTools {
public:
    using UpdateList = std::expected<std::vector<system::SoftwareUpdate>, std::string>;
    struct Parts {
        // Each completion may run on any queue; every part may be empty (then nothing is there).
        std::function<void(std::function<void(UpdateList)>)> listUpdates;
        std::function<void(const std::string& label, const std::optional<std::string>& user,
                           const std::optional<std::string>& password, std::function<void(std::string)> progress,
                           std::function<void(system::InstallResult)> done)>
            installUpdate;
        std::function<void()> openUpdateSettings;
        std::function<void(const ControlledSession&, const std::string&)> addToNote;

        // The private network of a session: starting it (the technician wants this computer's network too,
        // with the block numbers still free on the technician's side), whether it runs, ending it.
        std::function<void(ControlledSession&, bool network, const std::vector<std::int64_t>& free)> startPrivateNetwork;
        std::function<bool(const ControlledSession&)> hasPrivateNetwork;
        std::function<void(ControlledSession&)> endPrivateNetwork;
        std::function<void()> refreshPrivateNetworkSessions;
        // The networks of the session's private network gateway; none without a gateway.
        std::function<std::optional<std::vector<netwatch::LocalNetwork>>(const ControlledSession&)> gatewayNetworks;

        // Whether tunnels may reach this computer only, the default router, this computer's own networks.
        std::function<bool()> tunnelsReachThisComputerOnly;
        std::function<std::string()> router;
        std::function<std::vector<netwatch::LocalNetwork>(const std::vector<int>& blocks)> ownNetworks;
        // Lists the devices of the networks (slow), then calls back.
        std::function<void(std::vector<netwatch::LocalNetwork>, std::function<void(std::vector<netwatch::Device>)>)>
            listDevices;
    };

    explicit HostTools(Parts parts) : parts_(std::move(parts)) {}

    // The text a session's note gets for an installation.
    static std::string installNote(const std::string& label, const std::optional<std::string>& user);
    // The device records of a list.
    static Json devicesJson(const std::vector<netwatch::Device>& devices);

    void install(ControlDispatcher& dispatcher);

private:
    void listUpdates(const std::shared_ptr<ControlledSession>& session);
    void installUpdate(const ControlCall& call);
    void privateNetwork(const ControlCall& call);
    void vpnDevices(const std::shared_ptr<ControlledSession>& session);
    void tunnelDevices(const std::shared_ptr<ControlledSession>& session);

    Parts parts_;
};

}  // namespace kn
