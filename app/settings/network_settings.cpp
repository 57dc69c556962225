#include "app/settings/network_settings.h"

#include "platform/text/localized.h"

namespace kn::NetworkSettings {

std::string scopeTitle(RelayState::Scope scope) {
    switch (scope) {
        case RelayState::Scope::off: return text::localized("Off");
        case RelayState::Scope::me: return text::localized("My computers");
        case RelayState::Scope::team: return text::localized("My team");
    }
    return {};
}

std::string relayStatusText(const RelayState& s, const std::optional<std::string>& lanAddress) {
    using P = RelayState::Phase;
    switch (s.phase) {
        case P::off: return {};
        case P::preparing: return text::localized("Getting the relay ready…");
        case P::failed: return s.failure;
        case P::running: break;
    }
    if (!s.server || !s.server->checked) return text::localized("Running – checking whether it can be reached from outside…");
    if (s.server->reachable) {
        std::string how = s.mode == "mapped" ? text::localized("the router forwards its ports")
                                             : text::localized("its ports are forwarded");
        if (s.server->sessions <= 0) return text::localized("Ready – reachable from outside (") + how + ").";
        return text::localized("Relaying ") + std::to_string(s.server->sessions) +
               text::localized(" sessions – reachable from outside (") + how + ").";
    }
    std::string text = text::localized("Not reachable from outside. On your router, forward UDP and TCP port ") +
                       "3479" + text::localized(" and UDP ports ") + "50000" + "–" + "50063" + text::localized(" to ") +
                       lanAddress.value_or(text::localized("this computer")) + ".";
    if (s.mapError)
        text += " " + text::localized("On a FRITZ!Box you can instead turn on “Permit independent port sharing for this "
                                      "device” for this computer (Internet › Permit Access).");
    return text;
}

bool relayStatusIsWarning(const RelayState& s) {
    if (s.phase == RelayState::Phase::failed) return true;
    return s.server && s.server->checked && !s.server->reachable;
}

int relayMostStart(long long stored) { return stored < 1 ? 3 : stored > 20 ? 20 : static_cast<int>(stored); }
int relayMostStored(long long value) { return value < 1 ? 1 : value > 20 ? 20 : static_cast<int>(value); }

}  // namespace kn::NetworkSettings
