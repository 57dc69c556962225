#include "app/lifecycle/app_hooks.h"

namespace kn {

AppHooks& appHooks() {
    static AppHooks hooks;
    return hooks;
}

}  // namespace kn
