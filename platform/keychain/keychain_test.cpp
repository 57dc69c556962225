#include "platform/keychain/keychain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace fs = std::filesystem;

TEST(Keychain, WithoutAKeyringTheSharedKeychainIsTheFileStoreInTheDataFolder) {
    if (auto service = kn::makeSecretServiceKeychain()) GTEST_SKIP() << "a keyring answers here";
    fs::path data = fs::temp_directory_path() / ("kn_keychain_shared_" + std::to_string(::getpid()));
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto& keychain = kn::Keychain::shared();
    ASSERT_TRUE(keychain.write("account-token", "t"));
    EXPECT_TRUE(fs::exists(data / "Kestrelon" / "keychain" / "items.json"));
    EXPECT_EQ(keychain.read("account-token").value(), "t");
    ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(data);
}

// Runs only where a keyring answers on the session bus (for example under dbus-run-session with
// gnome-keyring-daemon); elsewhere it is skipped.
TEST(Keychain, SecretServiceRoundTripWhenAKeyringAnswers) {
    auto keychain = kn::makeSecretServiceKeychain();
    if (!keychain) GTEST_SKIP() << "no keyring answers on the session bus";
    const std::string service = "ch.halverstrand.kestrelon.test-" + std::to_string(::getpid());
    const std::string binary("\x00\xff\x01 secret\n\x80", 12);
    ASSERT_TRUE(keychain->write("device-identity-p256", binary, service));
    ASSERT_TRUE(keychain->write("account-token", "tok-1", service));
    ASSERT_TRUE(keychain->write("account-token", "tok-2", service));
    EXPECT_EQ(keychain->read("device-identity-p256", service).value(), binary);
    EXPECT_EQ(keychain->read("account-token", service).value(), "tok-2");
    EXPECT_EQ(keychain->read("account-token", service + ".other").value(), std::nullopt);
    EXPECT_EQ(keychain->loadAll(service).value(),
              (std::map<std::string, std::string>{{"account-token", "tok-2"}, {"device-identity-p256", binary}}));
    ASSERT_TRUE(keychain->remove("account-token", service));
    ASSERT_TRUE(keychain->remove("account-token", service));
    ASSERT_TRUE(keychain->remove("device-identity-p256", service));
    EXPECT_TRUE(keychain->loadAll(service).value().empty());
}
