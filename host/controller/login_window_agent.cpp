#include "host/controller/login_window_agent.h"

#include "host/controller/host_controller.h"
#include "platform/power/session_actions.h"

namespace kn {

LoginWindowAgent::Probe LoginWindowAgent::logindProbe() {
    return []() -> std::optional<Screen> {
        auto own = power::ownSession();
        if (!own || own->kind != "greeter") return std::nullopt;
        return Screen{own->active, !own->active};
    };
}

void LoginWindowAgent::run(HostController& host, Probe probe) {
    host.mayRegister = [probe] {
        auto screen = probe();
        return screen && screen->loginWindowShows;
    };
    if (auto screen = probe(); screen && screen->userSignedIn) host.setDormant(true, "The user signed in.");
}

}  // namespace kn
