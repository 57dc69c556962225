#include "app/mainwindow/manager_session_starter.h"

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {

namespace {

std::optional<AccessKey> accessKeyOf(const std::optional<std::string>& password) {
    if (!password) return std::nullopt;
    return AccessKey(password->begin(), password->end());
}

void notStarted() { log::write("app", "no session manager runs, so the connection was not started."); }

}  // namespace

ManagerSessionStarter::ManagerSessionStarter(Services services) : services_(std::move(services)) {}

SessionManager* ManagerSessionStarter::manager() const {
    return services_.manager ? services_.manager() : SessionManager::current();
}

TechnicianProfile ManagerSessionStarter::profileFor(const std::optional<std::string>& profileID) const {
    return services_.profile ? services_.profile(profileID) : TechnicianProfile{};
}

ViewerController::Mode ManagerSessionStarter::viewerMode(ConnectMode mode) {
    switch (mode) {
    case ConnectMode::files: return ViewerController::Mode::files;
    case ConnectMode::terminal: return ViewerController::Mode::terminal;
    case ConnectMode::screen: break;
    }
    return ViewerController::Mode::screen;
}

void ManagerSessionStarter::start(const std::string& id, const std::optional<std::string>& profileID, ConnectMode mode,
                                  const std::optional<std::string>& password, bool call, bool video) {
    auto* m = manager();
    if (!m) return notStarted();
    ConnectRequestArgs r;
    r.id = id;
    r.profile = profileFor(profileID);
    r.mode = viewerMode(mode);
    r.accessKey = accessKeyOf(password);
    r.call = call;
    r.video = video;
    m->connect(std::move(r));
}

void ManagerSessionStarter::connect(const Start& s) { start(s.id, s.profileID, s.mode, s.password, s.call, s.video); }

void ManagerSessionStarter::connectInLAN(const LANStart& s) {
    auto* m = manager();
    if (!m) return notStarted();
    // The field holds no password: the saved one, if any, is the manager's to add.
    m->connectInLAN(s.endpoint, s.id, profileFor(s.profileID), viewerMode(s.mode), std::nullopt, false, s.call,
                    s.video);
}

void ManagerSessionStarter::connectChoice(const NewConnectionChoice& choice) {
    start(choice.id, choice.profileID, choice.mode, choice.password, false, false);
}

std::optional<std::string> ManagerSessionStarter::savedPassword(const std::string& id) {
    auto* m = manager();
    if (!m) return std::nullopt;
    auto key = m->savedPassword(id);
    if (!key) return std::nullopt;
    return std::string(key->begin(), key->end());
}

bool ManagerSessionStarter::isOwnID(const std::string& id) {
    auto* m = manager();
    return m && m->isOwnID(id);
}

void ManagerSessionStarter::probe(const std::string& endpoint,
                                  std::function<void(std::expected<Probed, std::string>)> done) {
    if (services_.probe) return services_.probe(endpoint, std::move(done));
    dispatch::mainQueue().async([done = std::move(done)] {
        done(std::unexpected(std::string(
            "No Kestrelon answered at this address. On that computer, turn on Settings › Access › In this network.")));
    });
}

void ManagerSessionStarter::showNewConnection() {
    if (services_.showNewConnection) services_.showNewConnection();
}

}  // namespace kn
