#include "app/ui/new_connection_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <filesystem>
#include <unistd.h>

#include "host/permissions/unattended_access.h"
#include "platform/keychain/keychain.h"

using namespace kn;
using namespace kn::ui;

namespace {
NewConnectionModel book() {
    std::vector<SavedComputer> entries = {
        {"A", "111222333", "Front <b>Desk</b>", "", "", std::nullopt, std::chrono::system_clock::now()},
        {"B", "444555666", "Lab", "", "", std::nullopt, std::nullopt},
    };
    return NewConnectionModel(
        entries, [](const std::string& e) -> std::optional<std::string> { return e == "A" ? std::optional<std::string>("pw-A") : std::nullopt; },
        [](const std::string& id, const std::string& pw) { return "digest:" + id + ":" + std::to_string(pw.size()); });
}
}  // namespace

TEST(NewConnectionDialog, TypingFiltersAndTheButtonsHandBackTheChoice) {
    NewConnectionDialog dialog(book());
    std::vector<NewConnectionChoice> chosen;
    dialog.onConnect = [&](const NewConnectionChoice& c) { chosen.push_back(c); };
    EXPECT_EQ(dialog.rows().size(), 2);
    EXPECT_FALSE(dialog.connectButton()->isEnabled());
    QTest::keyClicks(dialog.queryField(), "lab");
    QApplication::processEvents();
    ASSERT_EQ(dialog.rows().size(), 1);
    QTest::keyClick(dialog.queryField(), Qt::Key_Return);  // no ID: the first match
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].id, "444555666");

    dialog.queryField()->setText("111 222 333");
    dialog.passwordField()->setText("typed");
    EXPECT_TRUE(dialog.terminalButton()->isEnabled());
    QTest::mouseClick(dialog.terminalButton(), Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1].mode, ConnectMode::terminal);
    EXPECT_EQ(chosen[1].password, "digest:111222333:5");  // never the typed password itself
}

TEST(NewConnectionDialog, ContextMenuOutlinesItsRowWhileOpen) {
    NewConnectionDialog dialog(book());
    ASSERT_EQ(dialog.rows().size(), 2);
    SavedComputer a{"A", "111222333", "Front Desk", "", "", std::nullopt, std::nullopt};
    SavedComputer b{"B", "444555666", "Lab", "", "", std::nullopt, std::nullopt};
    QMenu* first = dialog.contextMenu(a, dialog.rows()[0]);
    QMenu* second = dialog.contextMenu(b, dialog.rows()[1]);
    Q_EMIT first->aboutToShow();
    EXPECT_EQ(dialog.menuFor(), "A");
    Q_EMIT second->aboutToShow();
    Q_EMIT first->aboutToHide();  // the late close of another row's menu
    EXPECT_EQ(dialog.menuFor(), "B");
    Q_EMIT second->aboutToHide();
    EXPECT_FALSE(dialog.menuFor());
    int cancelled = 0;
    dialog.onCancel = [&] { ++cancelled; };
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1);
}

TEST(NewConnectionDialog, SavedPasswordsComeFromTheKeychainAndTypedOnesAsTheirDigest) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-newconn-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    FileKeychain keychain(dir / "keychain");
    ASSERT_TRUE(keychain.write("entry-A", "pw-A"));
    QWidget window;
    std::vector<NewConnectionChoice> chosen;
    std::vector<SavedComputer> entries = {{"A", "111222333", "Front Desk", "", "", std::nullopt, std::nullopt}};
    QPointer<NewConnectionDialog> dialog =
        showNewConnection(&window, entries, keychain, [&](const NewConnectionChoice& c) { chosen.push_back(c); });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    QTest::mouseClick(dialog->rows()[0], Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0].password, "pw-A");

    dialog = showNewConnection(&window, entries, keychain, [&](const NewConnectionChoice& c) { chosen.push_back(c); });
    dialog->queryField()->setText("111222333");
    dialog->passwordField()->setText("ACDE-FGHJ");
    QTest::mouseClick(dialog->connectButton(), Qt::LeftButton);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[1].password, UnattendedPasswords::passwordDigest("111222333", "ACDE-FGHJ"));
    std::filesystem::remove_all(dir);
}
