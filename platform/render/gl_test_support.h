#pragma once
// Tests only. Mesa unloads its DRI driver when Qt closes the X connection at exit, after which leak
// checking finds the driver's own allocations without the module that holds them. Keeping the driver
// loaded for the life of the process leaves them reachable.

#include <dlfcn.h>

namespace kn::render::testing {

inline void keepGlDriverLoaded() {
    for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"}) {
        if (dlopen(driver, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE)) return;
    }
}

}  // namespace kn::render::testing
