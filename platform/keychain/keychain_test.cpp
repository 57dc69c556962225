#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;

// The Secret Service path itself is tested against a keyring daemon in secret_service_keychain_test.cpp.
TEST(Keychain, WithoutAKeyringTheSharedKeychainIsTheFileStoreInTheDataFolder) {
    fs::path data = fs::temp_directory_path() / ("kn_keychain_shared_" + std::to_string(::getpid()));
    // No session bus here, whatever the user's session offers: no address, and a runtime folder without
    // the bus socket.
    fs::create_directories(data / "run");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", (data / "run").c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto& keychain = kn::Keychain::shared();
    ASSERT_TRUE(keychain.write("account-token", "t"));
    EXPECT_TRUE(fs::exists(data / "Kestrelon" / "keychain" / "items.json"));
    EXPECT_EQ(keychain.read("account-token").value(), "t");
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(data);
}
