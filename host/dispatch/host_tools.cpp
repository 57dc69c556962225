#include "host/dispatch/host_tools.h"

#include "platform/log/log.h"

namespace kn {

Json userSessionReply(const std::string& asked, const UserSessionAnswer& answer) {
    Json reply = {{"t", "user-session"}, {"user", asked}};
    switch (answer.kind) {
    case UserSessionAnswer::Kind::granted:
        reply["id"] = answer.id;
        reply["pass"] = answer.pass;
        reply["onConsole"] = answer.onConsole;
        reply["name"] = answer.user;
        break;
    case UserSessionAnswer::Kind::notRunning:
        reply["error"] = "not-running";
        reply["agent"] = answer.agent;
        reply["session"] = answer.session;
        reply["app"] = answer.app;
        break;
    case UserSessionAnswer::Kind::failed: reply["error"] = answer.reason; break;
    case UserSessionAnswer::Kind::own: reply["own"] = true; break;
    }
    return reply;
}

std::string HostTools::installNote(const std::string& label, const std::optional<std::string>& user) {
    return "Installing update \u201C" + label + "\u201D (technician" + (user ? ", as " + *user : std::string()) + ")";
}

Json HostTools::devicesJson(const std::vector<netwatch::Device>& devices) {
    Json list = Json::array();
    for (const auto& d : devices)
        list.push_back({{"ip", netwatch::ipv4Text(d.address)}, {"stand", netwatch::ipv4Text(d.mapped)}, {"name", d.name},
                        {"own", d.own}});
    return list;
}

void HostTools::listUpdates(const std::shared_ptr<ControlledSession>& session) {
    if (!parts_.listUpdates) {
        session->sendControl({{"t", "updates"}, {"error", "Updates can't be listed on this computer."}});
        return;
    }
    parts_.listUpdates([session](UpdateList list) {
        if (!list) {
            session->sendControl({{"t", "updates"}, {"error", list.error()}});
            return;
        }
        Json items = Json::array();
        for (const auto& u : *list)
            items.push_back({{"label", u.label}, {"title", u.title}, {"version", u.version}, {"restart", u.restart},
                             {"recommended", u.recommended}});
        session->sendControl({{"t", "updates"}, {"items", std::move(items)}});
    });
}

void HostTools::installUpdate(const ControlCall& call) {
    const std::string label = *call.values.string("label");
    auto user = call.values.string("user");
    auto password = call.values.string("password");
    if (parts_.addToNote) parts_.addToNote(*call.session, installNote(label, user));
    auto session = call.session;
    if (!parts_.installUpdate) {
        session->sendControl({{"t", "updates-installed"}, {"label", label}, {"ok", false}, {"restart", false},
                              {"error", "Updates can't be installed on this computer."}});
        return;
    }
    parts_.installUpdate(
        label, user, password,
        [session, label](std::string text) { session->sendControl({{"t", "updates-progress"}, {"label", label}, {"p", text}}); },
        [session, label](system::InstallResult result) {
            Json done = {{"t", "updates-installed"}, {"label", label}, {"ok", result.ok}, {"restart", result.restart}};
            if (result.error) done["error"] = *result.error;
            session->sendControl(done);
        });
}

void HostTools::privateNetwork(const ControlCall& call) {
    if (call.values.boolean("on").value_or(false)) {
        if (parts_.startPrivateNetwork)
            parts_.startPrivateNetwork(*call.session, call.values.boolean("network").value_or(false),
                                       call.values.integers("free").value_or(std::vector<std::int64_t>{}));
        else
            log::write("host", "a technician asked for a private network, which this computer does not offer");
        return;
    }
    if (!parts_.hasPrivateNetwork || !parts_.hasPrivateNetwork(*call.session)) return;
    if (parts_.endPrivateNetwork) parts_.endPrivateNetwork(*call.session);
    if (parts_.refreshPrivateNetworkSessions) parts_.refreshPrivateNetworkSessions();
}

void HostTools::vpnDevices(const std::shared_ptr<ControlledSession>& session) {
    auto networks = parts_.gatewayNetworks ? parts_.gatewayNetworks(*session) : std::nullopt;
    if (!networks || !parts_.listDevices) return;
    parts_.listDevices(std::move(*networks), [session](std::vector<netwatch::Device> devices) {
        session->sendControl({{"t", "vpn-devices"}, {"devices", devicesJson(devices)}});
    });
}

void HostTools::tunnelDevices(const std::shared_ptr<ControlledSession>& session) {
    std::string router;
    std::vector<netwatch::LocalNetwork> networks;
    if (!(parts_.tunnelsReachThisComputerOnly && parts_.tunnelsReachThisComputerOnly())) {
        if (parts_.router) router = parts_.router();
        if (parts_.ownNetworks) networks = parts_.ownNetworks({78, 79, 80, 81, 82, 83, 84, 85});
    }
    auto answer = [session, router](std::vector<netwatch::Device> devices) {
        session->sendControl({{"t", "tunnel-devices"}, {"devices", devicesJson(devices)}, {"router", router}});
    };
    if (networks.empty() || !parts_.listDevices) return answer({});
    parts_.listDevices(std::move(networks), std::move(answer));
}

void HostTools::install(ControlDispatcher& dispatcher) {
    // The dispatcher has answered "checking" already.
    dispatcher.on(ControlDispatcher::kUpdateCheck, [this](const ControlCall& c) { listUpdates(c.session); });
    dispatcher.on("updates-open", [this](const ControlCall&) {
        if (parts_.openUpdateSettings) parts_.openUpdateSettings();
    });
    dispatcher.on("updates-install", [this](const ControlCall& c) { installUpdate(c); });
    dispatcher.on("vpn", [this](const ControlCall& c) { privateNetwork(c); });
    dispatcher.on("vpn-devices", [this](const ControlCall& c) { vpnDevices(c.session); });
    dispatcher.on("tunnel-devices", [this](const ControlCall& c) { tunnelDevices(c.session); });
}

}  // namespace kn
