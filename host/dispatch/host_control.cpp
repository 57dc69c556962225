#include "host/dispatch/host_control.h"

#include "host/controller/host_controller.h"
#include "platform/display/display.h"

namespace kn {

ControlFacts controlFacts(const HostSession& session, const HostController* controller) {
    ControlFacts facts;
    facts.mode = session.mode;
    facts.allowControl = session.allowControlSnapshot;
    facts.viewOnly = session.viewOnly;
    const auto& p = session.permissionsSnapshot;
    facts.permissions.files = p.files;
    facts.permissions.clipboard = p.clipboard;
    facts.permissions.terminal = p.terminal;
    facts.permissions.tunnel = p.tunnel;
    facts.permissions.restart = p.restart;
    facts.permissions.annotate = p.annotate;
    if (!controller) return facts;
    facts.screenHidden = controller->screenHiddenSnapshot;
    facts.loginWindowAgent = controller->services().loginWindowAgent;
    // Unattended access is read from settings and the keychain, which belong to the main queue; the
    // one message that needs it never comes numbered, so it arrives there.
    if (dispatch::mainQueue().isCurrent())
        facts.unattendedAvailable = const_cast<HostController*>(controller)->unattended().isAvailable();
    return facts;
}

ControlDispatcher::Services injectorServices(InputInjector* injector) {
    ControlDispatcher::Services services;
    if (!injector) return services;
    services.inject = [injector](Json message) { injector->enqueue(std::move(message)); };
    services.pressKey = [injector](std::uint16_t code, std::uint64_t flags) { injector->pressKey(code, flags); };
    return services;
}

HostControl::HostControl(ControlDispatcher::Services services, Parts parts)
    : dispatcher(std::move(services)),
      parts(std::move(parts.controller)),
      preferences(std::move(parts.preferences)),
      terminals(std::move(parts.terminals)) {
    picture.install(dispatcher);
    preferences.install(dispatcher);
    terminals.install(dispatcher);
}

std::shared_ptr<HostControl> makeHostControl(InputInjector* injector) {
    HostControl::Parts all;
    auto& parts = all.controller;
    parts.displayID = [] { return static_cast<std::uint32_t>(display::mainDisplayID()); };
    parts.activeDisplayIDs = [] {
        std::vector<std::uint32_t> ids;
        for (auto id : display::activeDisplayIDs()) ids.push_back(static_cast<std::uint32_t>(id));
        return ids;
    };
    parts.screenHidden = [] {
        auto* c = HostController::current();
        return c && c->screenHidden;
    };
    // Switching the captured display waits for the capture: until then the technician keeps the main one.
    all.preferences.sessions = [] {
        auto* c = HostController::current();
        return c ? c->sessions : std::vector<std::shared_ptr<ControlledSession>>{};
    };
    // A new stream for a terminal's output starts with a fresh packer.
    all.terminals.restartPacker = [](ControlledSession& session, const std::string& key) {
        auto* s = dynamic_cast<HostSession*>(&session);
        if (!s) return;
        std::lock_guard lock(s->termLock);
        if (auto it = s->termPackers.find(key); it != s->termPackers.end())
            it->second = std::make_unique<connect::TerminalPacker>();
    };
    return std::make_shared<HostControl>(injectorServices(injector), std::move(all));
}

ControlMessageRoute controlRoute(std::shared_ptr<HostControl> control) {
    return [control](const Json& message, HostSession& session) {
        control->dispatcher.handleControlMessage(message, session.shared_from_this(),
                                                 controlFacts(session, HostController::current()));
    };
}

}  // namespace kn
