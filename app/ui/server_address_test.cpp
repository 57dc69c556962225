#include "app/ui/server_address.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/defaults/user_defaults.h"

using namespace kn::ui;

TEST(ServerAddress, AcceptsHttpsAnywhereAndHttpOnlyOnThisComputer) {
    struct Case {
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {
        {"https://support.example.com", true},
        {"HTTPS://support.example.com:8443/base", true},
        {"https://[2001:db8::5]/", true},
        {"http://localhost:8080", true},
        {"http://LOCALHOST", true},
        {"http://127.0.0.1:9000/api", true},
        {"http://127.255.3.4", true},
        {"http://[::1]:8080", true},
        {"", true},
        {" \t ", true},
        {"http://support.example.com", false},
        {"http://128.0.0.1", false},
        {"http://127.0.0.1.example.com", false},  // a name that merely begins like a loopback address
        {"http://127.0.0.1@example.com", false},  // the host is what follows the user name
        {"http://localhost.example.com", false},
        {"http://127.1", false},
        {"http://[::ffff:7f00:1]", false},
        {"http://10.0.0.5", false},
        {"ftp://localhost", false},
        {"support.example.com", false},
        {"https://", false},
        {"https://exa mple.com", false},
        {"ws://127.0.0.1", false},
    };
    for (const auto& c : cases) {
        auto result = checkServerAddress(c.typed);
        EXPECT_EQ(result.has_value(), c.accepted) << c.typed;
        if (!c.accepted && !result) {
            EXPECT_FALSE(result.error().message.empty()) << c.typed;
        }
    }
    auto insecure = checkServerAddress("http://support.example.com");
    ASSERT_FALSE(insecure);
    EXPECT_NE(insecure.error().message.find("https://"), std::string::npos);
}

TEST(ServerAddress, ApplyTrimsStoresAndRestartsOnlyWhenAccepted) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-server-address-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    kn::UserDefaults defaults(dir / "defaults.json", dir / "managed");
    int restarts = 0;
    auto restart = [&] { ++restarts; };

    auto stored = applyServerAddress("  https://support.example.com\t", defaults, restart);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*defaults.string("serverURL"), "https://support.example.com");
    EXPECT_EQ(restarts, 1);

    EXPECT_FALSE(applyServerAddress("http://support.example.org", defaults, restart));
    EXPECT_EQ(*defaults.string("serverURL"), "https://support.example.com");
    EXPECT_EQ(restarts, 1);

    ASSERT_TRUE(applyServerAddress("   ", defaults, restart));
    EXPECT_EQ(*defaults.string("serverURL"), "");
    EXPECT_EQ(restarts, 2);
    std::filesystem::remove_all(dir);
}
