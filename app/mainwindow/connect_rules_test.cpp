#include "app/mainwindow/connect_rules.h"

#include <gtest/gtest.h>

using namespace kn;

TEST(ConnectRules, EntryTidyingKeepsAddressesAndGroupsIDs) {
    struct Case {
        const char* typed;
        const char* shown;
        bool enabled;
    } cases[] = {
        {"123456789", "123 456 789", true},
        {"1234", "123 4", false},
        {"123-456-789-0", "123 456 789", true},  // ten digits with dashes: the first nine
        {"12345678", "123 456 78", false},
        {"192.168.1.20", "192.168.1.20", true},
        {"fe80::1", "fe80::1", true},
        {"[fe80::1]:5938", "[fe80::1]:5938", true},
        {"studio.local", "studio.local", true},
        {"host:8080", "host:8080", true},
        {"box12345678", "box12345678", false},  // letter-led with 8 digits: a name, not connectable
        {"box123456789", "123 456 789", true},  // letter-led with 9 digits: an ID
        {"pc1234567890", "123 456 789", true},
        {"", "", false},
        {"[fe80::1]", "[fe80::1]", false},
        {"a:b:c", "a:b:c", false},
        {"Übungsraum", "Übungsraum", false},  // a letter of any script leads a name
        {"büro12345678", "büro12345678", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::string shown = tidiedEntry(c.typed);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(tidiedEntry(shown), shown);  // the rule runs again on its own result and stays
        EXPECT_EQ(canConnect(shown, false), c.enabled);
        EXPECT_FALSE(canConnect(shown, true));
    }
}

TEST(ConnectRules, StatusLineFooterAndShownID) {
    EXPECT_EQ(statusLine(HostStatus::connecting, true).text, "Connecting…");
    EXPECT_EQ(statusLine(HostStatus::connecting, true).color, StatusColor::orange);
    EXPECT_EQ(statusLine(HostStatus::online, false).text, "Ready");
    EXPECT_EQ(statusLine(HostStatus::online, true).text, "Ready · this network only");
    EXPECT_EQ(statusLine(HostStatus::offline, false).text, "Offline — retrying");
    EXPECT_EQ(statusLine(HostStatus::offline, true).text, "Not reachable in this network");
    EXPECT_EQ(statusLine(HostStatus::offline, true).color, StatusColor::red);

    EXPECT_EQ(serverDisplayName("https://kn.example.org/base/"), "kn.example.org");
    EXPECT_EQ(serverDisplayName("http://user@[::1]:8080/"), "::1");
    EXPECT_EQ(serverDisplayName("kn.example.org"), "kn.example.org");
    EXPECT_EQ(serverDisplayName("https:///nohost"), "https:///nohost");

    EXPECT_EQ(shownID(""), "— — —");
    EXPECT_EQ(shownID("123456789"), "123 456 789");
}

TEST(ConnectRules, UnattendedSentenceAndBrandTones) {
    EXPECT_EQ(unattendedStatusText(true, true), "On: IT can connect with the password, no confirmation needed.");
    EXPECT_EQ(unattendedStatusText(true, false), "Off: every connection must be accepted here.");
    EXPECT_EQ(unattendedStatusText(false, true),
              "Switched off by your organization: every connection must be accepted here.");
    EXPECT_FALSE(brandTones(std::nullopt).primary);
    auto tones = brandTones(RGBA{0.2, 0.4, 0.6, 1});
    EXPECT_EQ(tones.primary, (RGBA{0.2, 0.4, 0.6, 1}));
    EXPECT_EQ(tones.secondary, (RGBA{0.2, 0.4, 0.6, 0.75}));
}

TEST(ConnectRules, UnattendedPasswordCheckCountsWhatTheUserSees) {
    struct Case {
        std::string password, repeated;
        std::optional<std::string> message;
    } cases[] = {
        {"", "", "Use at least 10 characters."},
        {"123456789", "123456789", "Use at least 10 characters."},
        {"1234567890", "1234567890", std::nullopt},
        {"1234567890", "1234567891", "The passwords do not match."},
        {"😀😀😀😀😀😀😀😀😀😀", "😀😀😀😀😀😀😀😀😀😀", std::nullopt},  // ten emoji: forty bytes, ten characters
        {"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧", "👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧", "Use at least 10 characters."},  // many code points, three characters
    };
    for (const auto& c : cases) EXPECT_EQ(unattendedPasswordCheck(c.password, c.repeated), c.message) << c.password;
}
