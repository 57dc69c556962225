#include "app/lifecycle/routing.h"

#include <gtest/gtest.h>

#include "app/lifecycle/test_support.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

TEST(AppUrl, ParsesTheParts) {
    auto u = AppUrl::parse("kestrelon://join/tok%20en?hub=h1&x=2#frag");
    EXPECT_EQ(u.scheme, "kestrelon");
    EXPECT_EQ(u.host, "join");
    EXPECT_EQ(u.path, "/tok en");
    EXPECT_EQ(u.queryItem("hub"), "h1");
    EXPECT_FALSE(u.queryItem("none"));
    EXPECT_FALSE(AppUrl::parse("kestrelon:connect").host);
    EXPECT_FALSE(AppUrl::parse("kestrelon:///x").host);
    EXPECT_EQ(AppUrl::parse("https://u@Example.org:8443/a").host, "Example.org");
    auto f = AppUrl::parse("FILE:///home/a/My%20Macs.KestrelonDevices/");
    EXPECT_TRUE(f.isFile);
    EXPECT_EQ(f.pathExtension(), "KestrelonDevices");
    EXPECT_EQ(AppUrl::parse("file:///a/.hidden").pathExtension(), "");
}

TEST(OpenedItems, TakesDocumentsAndLinksButNotOptions) {
    auto items = openedItems({"-startedBy", "update", "--login-x", "kestrelon://connect?id=1", "my file.kestrelonsettings",
                              "/abs/x.kestrelonscripts"},
                             "/home/a");
    EXPECT_EQ(items, (std::vector<std::string>{"kestrelon://connect?id=1", "file:///home/a/my%20file.kestrelonsettings",
                                               "file:///abs/x.kestrelonscripts"}));
}

class Routing : public ::testing::Test {
protected:
    Routing() {
        auto record = [this](const char* who) { return [this, who](const std::string& url) { calls.push_back(std::string(who) + " " + url); }; };
        router.handlers.openSettingsFile = record("settings");
        router.handlers.importScriptsFile = record("scripts");
        router.handlers.openDevicesFile = record("devices");
        router.handlers.applyBrandLink = record("brand");
        router.handlers.openInvitation = record("invitation");
        router.handlers.ssoCallback = [this](const std::string& url) {
            calls.push_back("sso " + url);
            return true;
        };
        router.handlers.isCallInvite = [](const std::string& url) { return AppUrl::parse(url).queryItem("hub").has_value(); };
        hooks.handleConnectLink = record("connect");
        hooks.showMain = [this] { calls.push_back("showMain"); };
    }
    dispatch::ManualClock clock;
    testing::TestDefaults settings;
    AppHooks hooks;
    Router router{hooks, *settings.defaults};
    std::vector<std::string> calls;
};

TEST_F(Routing, EachUrlReachesItsHandler) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const Case cases[] = {
        {"file:///d/a.kestrelonsettings", "settings file:///d/a.kestrelonsettings"},
        {"file:///d/a.kestrelonscripts", "scripts file:///d/a.kestrelonscripts"},
        {"file:///d/a.kestrelondevices", "devices file:///d/a.kestrelondevices"},
        {"file:///d/a.KESTRELONDEVICES", "devices file:///d/a.KESTRELONDEVICES"},
        // Settings and scripts compare the extension exactly: in capitals they fall through to links.
        {"file:///d/a.KestrelonSettings", "invitation file:///d/a.KestrelonSettings"},
        {"file:///d/a.KESTRELONSCRIPTS", "invitation file:///d/a.KESTRELONSCRIPTS"},
        {"kestrelon://connect?id=123456789", "connect kestrelon://connect?id=123456789"},
        {"kestrelon://join/abc?hub=h", "connect kestrelon://join/abc?hub=h"},
        {"kestrelon://join/token", "invitation kestrelon://join/token"},
        {"kestrelon://other/x", "invitation kestrelon://other/x"},
        {"kestrelon://sso?state=s&code=c", "sso kestrelon://sso?state=s&code=c"},
        {"kestrelon://SSO?state=s", "invitation kestrelon://SSO?state=s"},  // hosts compare exactly
        {"kestrelon:nohost", "invitation kestrelon:nohost"},
        {"https://connect/x", "connect https://connect/x"},  // the scheme is not looked at
    };
    for (const auto& c : cases) {
        calls.clear();
        router.routeOpenedURLs({c.url});
        clock.runUntilIdle();
        EXPECT_EQ(calls, std::vector<std::string>{c.expected}) << c.url;
    }
}

TEST_F(Routing, LinksGoAtOnceAndDocumentsAfterThem) {
    router.routeOpenedURLs({"file:///d/a.kestrelonsettings", "kestrelon://connect?id=1", "kestrelon://brand/b"});
    EXPECT_EQ(calls, (std::vector<std::string>{"connect kestrelon://connect?id=1", "brand kestrelon://brand/b"}));
    clock.runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"connect kestrelon://connect?id=1", "brand kestrelon://brand/b",
                                               "settings file:///d/a.kestrelonsettings", "showMain"}));
}

TEST_F(Routing, ConnectLinkBeforeTheSlotIsFilledIsDropped) {
    hooks.handleConnectLink = nullptr;
    router.openAppLink("kestrelon://connect?id=1");
    clock.runUntilIdle();
    EXPECT_TRUE(calls.empty());
}

TEST_F(Routing, OpenSettingsStoresTheTabOnlyWhenGiven) {
    int opened = 0;
    hooks.openSettingsWindow = [&] { ++opened; };
    router.openSettings("keyboard");
    EXPECT_EQ(settings.defaults->string("settingsTab"), "keyboard");
    router.openSettings(std::nullopt);
    EXPECT_EQ(settings.defaults->string("settingsTab"), "keyboard");
    EXPECT_EQ(opened, 2);
}

}  // namespace
}  // namespace kn
