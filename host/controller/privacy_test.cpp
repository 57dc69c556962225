// The customer's banner text, the hidden screen, privacy mode and input blocking with the take-over.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"
#include "platform/log/log.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;
using Notice = ControlledSession::Notice;

std::shared_ptr<RecordingSession> tech(const std::string& id, const std::string& name, Mode mode = Mode::screen) {
    auto s = std::make_shared<RecordingSession>(id, TechnicianIdentity{}, mode, true);
    s->technician.name = name;
    s->connected = true;
    return s;
}

std::vector<Json> of(const RecordingSession& s, const std::string& type) {
    std::vector<Json> out;
    for (auto& m : s.controls)
        if (m["t"] == type) out.push_back(m);
    return out;
}

TEST(Banner, TextsForTheSessionsShown) {
    using List = std::vector<std::shared_ptr<ControlledSession>>;
    auto ada = tech("1", "Ada"), ada2 = tech("2", "Ada"), bo = tech("3", "Bo"), cy = tech("4", "Cy");
    auto term = tech("5", "Di", Mode::terminal), files = tech("6", "Ed", Mode::files), call = tech("7", "Fay", Mode::call);
    auto held = tech("8", "Gus"), sender = tech("9", "Hal", Mode::files);
    held->noticeState = Notice::held;
    sender->sendOffer = SendOffer{};
    auto recording = tech("10", "Cy");
    recording->recording = true;
    struct Case {
        List list;
        bool blocked;
        std::string text;
        bool highlight, viewing;
        int count;
    };
    const std::vector<Case> cases{
        {{ada, ada2}, false, "Ada is viewing your screen", false, true, 2},
        {{ada, bo, cy}, false, "Ada, Bo and Cy are viewing your screen", false, true, 3},
        {{ada, bo, recording}, false, "\u25CF Recording \u00B7 Ada, Bo and Cy are viewing your screen", true, true, 3},
        {{term}, false, "Di is working in a terminal", false, false, 1},
        {{term, files}, false, "Di and Ed are exchanging files", false, false, 2},
        {{sender}, false, "Hal is sending you files", false, false, 1},
        {{term, sender}, false, "Di and Hal are exchanging files", false, false, 2},
        {{files}, true, "Ed is working \u00B7 your input is paused (Esc \u00D73 to take over)", true, false, 1},
        {{held, call}, false, "", false, false, 0},
    };
    for (auto& c : cases) {
        auto b = HostController::bannerState(c.list, c.blocked, false);
        EXPECT_EQ(b.text, c.text);
        EXPECT_EQ(b.highlight, c.highlight) << c.text;
        EXPECT_EQ(b.viewing, c.viewing) << c.text;
        EXPECT_EQ(b.count, c.count) << c.text;
    }
}

struct PrivacyFixture : ControllerFixture {
    PrivacyFixture() {
        services.showCurtain = [this](const std::string& name) { steps.push_back("curtain " + name); };
        services.hideCurtain = [this] { steps.push_back("curtain down"); };
        services.startBlockingInput = [this] {
            steps.push_back("block");
            return blockerWorks;
        };
        services.stopBlockingInput = [this] { steps.push_back("unblock"); };
        services.muteOutput = [this] { steps.push_back("mute"); };
        services.restoreOutput = [this] { steps.push_back("unmute"); };
        services.releaseAllInput = [this] { steps.push_back("release"); };
    }
    std::vector<std::string> take() { return std::exchange(steps, {}); }
    std::vector<std::string> steps;
    bool blockerWorks = true;
};

TEST(Privacy, CurtainAndBlockingFollowTheControllingSessions) {
    PrivacyFixture f;
    auto& host = f.start();
    auto ada = tech("a", "Ada"), bo = tech("b", "Bo"), files = tech("f", "Fi", Mode::files);
    host.setSessions({files, ada, bo});
    files->wantsPrivacy = true;  // a files session counts for nothing
    host.applyPrivacyState();
    EXPECT_TRUE(f.take().empty());
    EXPECT_EQ(of(*files, "privacy-state").back(), (Json{{"t", "privacy-state"}, {"privacy", false}, {"block", false}, {"viewonly", false}}));

    ada->wantsPrivacy = true;
    bo->wantsBlockInput = true;
    bo->viewOnly = true;
    host.applyPrivacyState();
    EXPECT_EQ(f.take(), (std::vector<std::string>{"curtain Ada", "mute", "block"}));
    EXPECT_TRUE(host.privacyActive);
    EXPECT_TRUE(host.inputBlocked);
    EXPECT_EQ(of(*bo, "privacy-state").back(), (Json{{"t", "privacy-state"}, {"privacy", true}, {"block", true}, {"viewonly", true}}));

    // Ada leaves: the curtain goes, blocking stays for Bo.
    host.endSession(ada, true, std::nullopt, std::nullopt, true);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"curtain down", "unmute"}));
    EXPECT_FALSE(host.privacyActive);
    EXPECT_TRUE(host.inputBlocked);

    // Three Escapes: every wish goes and the technicians shown the session hear it.
    f.take();
    host.takeBackControl();
    EXPECT_EQ(f.take(), (std::vector<std::string>{"unblock"}));
    EXPECT_FALSE(host.inputBlocked);
    auto chat = of(*bo, "chat");
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0]["text"], "(I took back control of the keyboard and mouse.)");
    EXPECT_EQ(chat[0]["role"], "customer");
    EXPECT_FALSE(bo->wantsBlockInput);
}

TEST(Wallpaper, CoveredWhileAScreenSessionAsks) {
    PrivacyFixture f;
    f.services.coverWallpaper = [&f](bool on) { f.steps.push_back(on ? "cover" : "uncover"); };
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) {
        if (line.find("wallpaper") != std::string_view::npos) lines.emplace_back(line);
    });
    auto& host = f.start();
    auto ada = tech("a", "Ada"), bo = tech("b", "Bo"), files = tech("f", "Fi", Mode::files);
    host.setSessions({files, ada, bo});
    files->hidesWallpaper = true;  // only screen-watching sessions count
    host.applyWallpaperState();
    EXPECT_TRUE(f.take().empty());
    ada->hidesWallpaper = bo->hidesWallpaper = true;
    host.applyWallpaperState();
    host.applyWallpaperState();  // the same value again: nothing logged, nothing refreshed
    EXPECT_EQ(f.take(), std::vector<std::string>{"cover"});
    host.endSession(ada, true, std::nullopt, std::nullopt, true);
    EXPECT_TRUE(host.wallpaperHidden);  // Bo still asks
    host.endSession(bo, true, std::nullopt, std::nullopt, true);
    EXPECT_FALSE(host.wallpaperHidden);
    auto steps = f.take();
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "uncover"), 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Kestrelon host: wallpaper hidden in the picture",
                                               "Kestrelon host: wallpaper shown in the picture"}));
    log::setObserver(nullptr);
}

TEST(Privacy, LosingControlOrThePermissionDropsTheWish) {
    PrivacyFixture f;
    auto& host = f.start();
    auto ada = tech("a", "Ada"), bo = tech("b", "Bo");
    host.setSessions({ada, bo});
    ada->wantsPrivacy = true;
    bo->wantsBlockInput = true;
    host.applyPrivacyState();
    f.take();
    ada->allowControl = false;
    host.applyControlPermission();
    EXPECT_FALSE(host.privacyActive);
    EXPECT_TRUE(host.inputBlocked);
    bo->permissions.privacy = false;
    host.applyPermissions(bo);
    EXPECT_FALSE(bo->wantsBlockInput);
    EXPECT_FALSE(host.inputBlocked);
    EXPECT_EQ(f.take(), (std::vector<std::string>{"curtain down", "unmute", "unblock"}));
}

TEST(Privacy, ABlockerThatCannotHoldTheDevicesIsNotReportedAsABlock) {
    PrivacyFixture f;
    f.blockerWorks = false;
    auto& host = f.start();
    auto ada = tech("a", "Ada");
    host.setSessions({ada});
    ada->wantsBlockInput = true;
    host.applyPrivacyState();
    EXPECT_FALSE(host.inputBlocked);
    EXPECT_EQ(of(*ada, "privacy-state").back()["block"], false);
}

TEST(Privacy, TheLastSessionEndingLiftsEverything) {
    PrivacyFixture f;
    auto& host = f.start();
    auto ada = tech("a", "Ada");
    host.setSessions({ada});
    ada->wantsPrivacy = true;
    host.applyPrivacyState();
    host.setScreenHidden(true);
    f.take();
    host.endSession(ada, true, std::nullopt, std::nullopt, true);
    auto steps = f.take();
    ASSERT_GE(steps.size(), 4u);
    EXPECT_EQ(std::vector(steps.begin(), steps.begin() + 3), (std::vector<std::string>{"curtain down", "unmute", "unblock"}));
    EXPECT_EQ(steps.back(), "release");
    EXPECT_FALSE(host.screenHidden);
    EXPECT_FALSE(host.screenHiddenSnapshot);
}

TEST(HiddenScreen, OnlyWhileSomebodyIsConnectedAndOnlyOnChange) {
    PrivacyFixture f;
    auto& host = f.start();
    int changes = 0;
    host.onChange = [&] { ++changes; };
    host.setScreenHidden(true);
    EXPECT_FALSE(host.screenHidden);
    auto ada = tech("a", "Ada"), files = tech("f", "Fi", Mode::files);
    host.setSessions({ada, files});
    changes = 0;
    host.setScreenHidden(true);
    host.setScreenHidden(true);
    EXPECT_TRUE(host.screenHidden);
    EXPECT_TRUE(host.screenHiddenSnapshot);
    EXPECT_EQ(of(*ada, "privacy"), (std::vector<Json>{{{"t", "privacy"}, {"on", true}}}));
    EXPECT_TRUE(of(*files, "privacy").empty());
    EXPECT_EQ(ada->hiddenCalls, std::vector<bool>{true});
    EXPECT_EQ(f.take(), std::vector<std::string>{"release"});
    EXPECT_EQ(changes, 1);  // the published state is told
    host.setScreenHidden(false);
    EXPECT_EQ(of(*ada, "privacy").back()["on"], false);
}

}  // namespace
}  // namespace kn::testing
