#include "connect/session/waiting_password_sheet.h"

#include <gtest/gtest.h>

#include "connect/session/connect_request.h"

namespace kn {
namespace {

using Kind = ViewerController::Phase::Kind;

struct SheetWindow final : PasswordSheetWindow {
    bool visible = true, otherSheet = false;
    int begun = 0;
    std::vector<int> ended;
    std::function<void(int, const std::string&)> done;
    bool isVisible() const override { return visible; }
    bool hasSheet() const override { return otherSheet || done != nullptr; }
    void beginPasswordSheet(std::function<void(int, const std::string&)> d) override {
        ++begun;
        done = std::move(d);
    }
    void endPasswordSheet(int answer) override { answer_(answer, ""); }
    void answer_(int answer, const std::string& text) {
        ended.push_back(answer);
        if (auto d = std::exchange(done, nullptr)) d(answer, text);
    }
};

WaitingPasswordSheet::Wait waiting(bool key = false, bool lan = false, bool monitor = false) {
    return {Kind::waitingForConsent, key, lan, monitor};
}

TEST(WaitingPasswordSheet, ShownOnceOnlyWhileWaitingWithoutAKey) {
    SheetWindow window;
    WaitingPasswordSheet sheet;
    std::vector<std::string> typed;
    auto entered = [&](const std::string& t) { typed.push_back(t); };

    sheet.showIfWaiting(waiting(true), &window, entered);   // a saved access key
    sheet.showIfWaiting(waiting(false, true), &window, entered);  // the LAN path holds it back
    sheet.showIfWaiting(waiting(false, false, true), &window, entered);  // a monitor window
    EXPECT_EQ(window.begun, 0);

    window.visible = false;
    sheet.showIfWaiting(waiting(), &window, entered);
    EXPECT_EQ(window.begun, 0);
    window.visible = true;
    window.otherSheet = true;
    sheet.showIfWaiting(waiting(), &window, entered);
    EXPECT_EQ(window.begun, 0);
    window.otherSheet = false;
    sheet.showIfWaiting(waiting(), &window, entered);
    EXPECT_EQ(window.begun, 1);

    window.answer_(WaitingPasswordSheet::kConnect, "");  // empty: nothing
    window.answer_(WaitingPasswordSheet::kConnect, "x");  // already ended
    EXPECT_TRUE(typed.empty());
    sheet.showIfWaiting(waiting(), &window, entered);  // back to waiting: never asks again
    EXPECT_EQ(window.begun, 1);
}

TEST(WaitingPasswordSheet, AnswersAndTheEndOfTheWait) {
    std::vector<std::string> typed;
    auto entered = [&](const std::string& t) { typed.push_back(t); };
    {
        SheetWindow window;
        WaitingPasswordSheet sheet;
        sheet.showIfWaiting(waiting(), &window, entered);
        window.answer_(WaitingPasswordSheet::kConnect, "secret");
        EXPECT_EQ(typed, std::vector<std::string>{"secret"});
        EXPECT_FALSE(sheet.showing());
    }
    {
        SheetWindow window;
        WaitingPasswordSheet sheet;
        sheet.showIfWaiting(waiting(), &window, entered);
        window.answer_(WaitingPasswordSheet::kKeepWaiting, "typed");
        EXPECT_EQ(typed.size(), 1u);
    }
    for (auto change : {WaitingPasswordSheet::Wait{Kind::connected, false, false, false}, waiting(false, false, true)}) {
        SheetWindow window;
        WaitingPasswordSheet sheet;
        sheet.showIfWaiting(waiting(), &window, entered);
        sheet.showIfWaiting(change, &window, entered);  // accepted, or a monitor window: the sheet goes
        EXPECT_EQ(window.ended, std::vector<int>{WaitingPasswordSheet::kKeepWaiting});
        EXPECT_FALSE(sheet.showing());
        EXPECT_EQ(typed.size(), 1u);
    }
}

TEST(ConnectSection, OpenedAndConnectedOutBefore) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-connect-section-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    UserDefaults defaults(dir / "defaults.json", dir / "managed");

    SessionLogEntry in, out;
    out.incoming = false;
    EXPECT_FALSE(ConnectSection(defaults, {}).connectedOutBefore());
    EXPECT_FALSE(ConnectSection(defaults, {in, in}).connectedOutBefore());
    EXPECT_TRUE(ConnectSection(defaults, {in, out}).connectedOutBefore());

    ConnectSection section(defaults, {});
    EXPECT_FALSE(section.opened());
    section.setOpened(false);
    section.setOpenedValue(true);
    EXPECT_FALSE(std::filesystem::exists(dir / "defaults.json"));  // neither wrote the setting
    section.setOpenedValue(false);
    section.setOpened(true);
    EXPECT_TRUE(defaults.boolean(ConnectSection::kOpenedKey));
    EXPECT_TRUE(ConnectSection(defaults, {}).opened());
    std::filesystem::remove_all(dir);
}

TEST(ConnectRequest, ANewRequestReplacesAnUntakenOne) {
    auto& shared = ConnectRequest::shared();
    int changes = 0;
    shared.onPendingChanged = [&] { ++changes; };
    shared.setPending(ConnectRequest::Request{"123456789", std::nullopt});
    shared.setPending(ConnectRequest::Request{"987654321", "0F8FAD5B-D9CB-469F-A165-70867728950E"});
    EXPECT_EQ(shared.pending()->id, "987654321");
    EXPECT_NE(*shared.pending(), (ConnectRequest::Request{"987654321", std::nullopt}));
    shared.setPending(std::nullopt);
    EXPECT_EQ(changes, 3);
    shared.onPendingChanged = nullptr;
}

}  // namespace
}  // namespace kn
