#pragma once
// The connect section's starter on the session manager: a start from the connect field or a choice
// of the New Connection dialog becomes SessionManager::connect. A saved password or the digest of a
// typed one travels as the session's access key, byte for byte. The manager is looked up at each
// call, so the main view may exist before the manager is made; without one nothing starts and the
// log says so.

#include <functional>

#include "app/mainwindow/connect_model.h"
#include "app/mainwindow/new_connection.h"
#include "connect/session/session_manager.h"

namespace kn {

class ManagerSessionStarter final : public SessionStarter {
public:
    struct Services {
        // The manager; none: SessionManager::current().
        std::function<SessionManager*()> manager;
        // The technician profile for a profile ID (none: the default one).
        std::function<TechnicianProfile(const std::optional<std::string>& profileID)> profile;
        // The local-network probe; none: every probe fails with the text of an address that did not answer.
        std::function<void(const std::string& endpoint, std::function<void(std::expected<Probed, std::string>)> done)>
            probe;
        // Opens the New Connection dialog, which hands its choice to connectChoice.
        std::function<void()> showNewConnection;
    };
    explicit ManagerSessionStarter(Services services);

    void connect(const Start& start) override;
    void connectInLAN(const LANStart& start) override;
    std::optional<std::string> savedPassword(const std::string& id) override;
    bool isOwnID(const std::string& id) override;
    void probe(const std::string& endpoint, std::function<void(std::expected<Probed, std::string>)> done) override;
    void showNewConnection() override;
    // What the New Connection dialog chose.
    void connectChoice(const NewConnectionChoice& choice);

    static ViewerController::Mode viewerMode(ConnectMode mode);
    // The technician profile for a profile ID (none: the default one).
    TechnicianProfile profileFor(const std::optional<std::string>& profileID) const;

private:
    void start(const std::string& id, const std::optional<std::string>& profileID, ConnectMode mode,
               const std::optional<std::string>& password, bool call, bool video);
    SessionManager* manager() const;

    Services services_;
};

}  // namespace kn
