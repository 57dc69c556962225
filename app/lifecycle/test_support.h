#pragma once
// Shared pieces of the lifecycle tests.

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "platform/defaults/user_defaults.h"

namespace kn::testing {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char pattern[] = "/tmp/kn-lifecycle-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// Settings of a test's own, in its own folder.
struct TestDefaults {
    TempFolder folder;
    std::unique_ptr<UserDefaults> defaults =
        std::make_unique<UserDefaults>(folder.path / "defaults.json", folder.path / "managed");
};

}  // namespace kn::testing
