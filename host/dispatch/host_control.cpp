#include "host/dispatch/host_control.h"

namespace kn {

ControlDispatcher::Services injectorServices(InputInjector* injector) {
    ControlDispatcher::Services services;
    if (!injector) return services;
    services.inject = [injector](Json message) { injector->enqueue(std::move(message)); };
    services.pressKey = [injector](std::uint16_t code, std::uint64_t flags) { injector->pressKey(code, flags); };
    return services;
}

std::shared_ptr<ControlDispatcher> makeHostControl(InputInjector* injector) {
    return std::make_shared<ControlDispatcher>(injectorServices(injector));
}

}  // namespace kn
