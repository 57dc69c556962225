// Before any Qt header: the support header names a field "signals".
#include "host/controller/controller_test_support.h"

#include "host/permissions/ui/session_permission_toggles.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QToolButton>
#include <filesystem>
#include <fstream>

namespace kn::ui {
namespace {

// A session whose change handling clamps the terminal off, as an organisation's setting would.
class ClampingSession : public kn::testing::RecordingSession {
public:
    using RecordingSession::RecordingSession;
    int permissionChanges = 0, controlChanges = 0;
    void permissionsChanged() override {
        ++permissionChanges;
        permissions.terminal = false;
    }
    void allowControlChanged() override { ++controlChanges; }
};

TEST(SessionPermissionToggles, ElevenSwitchesInOrderActingOnTheLiveSession) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-toggles-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "managed");
    UserDefaults defaults(dir / "defaults.json", dir / "managed");
    ClampingSession session("s", {}, ControlledSession::Mode::screen, true);
    SessionPermissionToggles group(session, defaults);
    EXPECT_FALSE(group.isOpen());
    std::vector<std::string> labels;
    std::map<std::string, QCheckBox*> boxes;
    for (auto* box : group.findChildren<QCheckBox*>()) {
        labels.push_back(box->text().toStdString());
        boxes[labels.back()] = box;
    }
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Control mouse and keyboard", "Draw on this screen", "Share the clipboard",
                          "Transfer and browse files", "Hear this computer's sound",
                          "Black out this screen (privacy mode)", "Run commands in a terminal",
                          "Reach this network (TCP tunnels and VPN)", "Print on the technician's printer",
                          "Restart, shut down or log out this computer", "Switch on my microphone without asking"}));

    boxes["Control mouse and keyboard"]->click();
    EXPECT_FALSE(session.allowControl);
    EXPECT_EQ(session.controlChanges, 1);
    EXPECT_TRUE(session.permissions.control);  // control lives in allowControl

    boxes["Share the clipboard"]->click();
    auto expected = SessionPermissions{};
    expected.clipboard = false;
    expected.terminal = false;  // the session's clamp
    EXPECT_EQ(session.permissions, expected);
    EXPECT_FALSE(boxes["Run commands in a terminal"]->isChecked());

    session.allowControl = true;  // the card's own switch
    group.refresh();
    EXPECT_TRUE(boxes["Control mouse and keyboard"]->isChecked());
    group.findChild<QToolButton*>("permissionsTitle")->click();
    group.findChild<QToolButton*>("permissionsTitle")->click();
    EXPECT_EQ(session.permissionChanges, 1);

    std::ofstream(dir / "managed" / "policy.json") << R"({"allowFileTransfer": false, "allowMicrophone": false})";
    UserDefaults managed(dir / "defaults.json", dir / "managed");
    SessionPermissionToggles limited(session, managed);
    EXPECT_EQ(limited.findChildren<QCheckBox*>().size(), 9);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kn::ui
