// First: the recording session has a member that Qt's keywords would rename.
#include "host/controller/controller_test_support.h"

#include "app/ui/unattended_access_button.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <sstream>

using namespace kn;
using namespace kn::ui;

namespace {

QPushButton* button(QWidget* in, const QString& text) {
    for (auto* b : in->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Every byte of every file under the folder, for a search of a secret.
std::string allBytes(const std::filesystem::path& dir) {
    std::string out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream s;
            s << in.rdbuf();
            out += s.str();
        }
    return out;
}

// Whether the button's symbol is a drawing (no text, which would need a font with the glyph) with
// opaque pixels in the colour.
bool drawnIn(const QToolButton& b, const QColor& colour) {
    if (!b.text().isEmpty() || b.icon().isNull()) return false;
    const QImage image = b.icon().pixmap(24, 24).toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == colour) return true;
    return false;
}

}  // namespace

TEST(UnattendedAccess, SaveStoresOnlyAProofAndTurnOffKeepsAnotherPassword) {
    kn::testing::ControllerFixture f;
    HostController& host = f.start();
    host.id = "123456789";
    QWidget window;
    UnattendedAccessButton lock(host, &window);
    EXPECT_FALSE(lock.isGreen());
    EXPECT_TRUE(drawnIn(lock, lock.palette().color(QPalette::PlaceholderText)));
    lock.openPanel();
    ASSERT_TRUE(lock.panel());
    QPushButton* set = button(lock.panel(), "Set Password…");
    ASSERT_NE(set, nullptr);
    set->click();
    QApplication::processEvents();
    ASSERT_TRUE(lock.sheet());
    UnattendedPasswordSheet& sheet = *lock.sheet();
    EXPECT_FALSE(sheet.saveButton()->isEnabled());  // both empty: no message, no Save
    EXPECT_TRUE(sheet.messageLabel()->isHidden());
    sheet.passwordField()->setText("short");
    EXPECT_FALSE(sheet.messageLabel()->isHidden());
    EXPECT_EQ(sheet.messageLabel()->text(), "Use at least 10 characters.");
    const std::string secret = "Correct-Horse-7";
    sheet.passwordField()->setText(QString::fromStdString(secret));
    sheet.repeatedField()->setText(QString::fromStdString(secret) + "x");
    EXPECT_EQ(sheet.messageLabel()->text(), "The passwords do not match.");
    sheet.repeatedField()->setText(QString::fromStdString(secret));
    ASSERT_TRUE(sheet.saveButton()->isEnabled());
    sheet.saveButton()->click();
    QApplication::processEvents();
    f.clock.runUntilIdle();
    EXPECT_TRUE(lock.isGreen());
    EXPECT_TRUE(drawnIn(lock, QColor(0x34, 0xc7, 0x59)));
    auto stored = f.keychain->read("unattended-host");
    ASSERT_TRUE(stored && *stored);
    std::string files = allBytes(f.dir);
    EXPECT_EQ(files.find(secret), std::string::npos);  // the password is nowhere, only its proof

    // Another stored password keeps access on when this computer's own is turned off.
    auto other = host.unattended().addPassword("Helpdesk", "Another-Password-1", PermissionProfile::kUnattendedID, host.id);
    ASSERT_TRUE(other);
    ASSERT_TRUE(host.unattended().isAvailable()) << host.unattended().passwords().size();
    lock.openPanel();
    QPushButton* off = button(lock.panel(), "Turn Off");
    ASSERT_NE(off, nullptr);
    off->click();
    f.clock.runUntilIdle();
    auto after = f.keychain->read("unattended-host");
    EXPECT_TRUE(after && !*after);
    EXPECT_TRUE(lock.isGreen());
}

TEST(UnattendedAccess, OrganizationSwitchLeavesOnlyLearnMore) {
    kn::testing::ControllerFixture f;
    f.manage({{"allowUnattendedAccess", false}});
    HostController& host = f.start();
    host.id.clear();
    UnattendedAccessButton lock(host);
    EXPECT_EQ(lock.toolTip(),
              "Unattended access – Switched off by your organization: every connection must be accepted here.");
    lock.openPanel();
    EXPECT_NE(button(lock.panel(), "Learn More"), nullptr);
    EXPECT_EQ(button(lock.panel(), "Set Password…"), nullptr);
    lock.panel()->close();
    QApplication::processEvents();
}

TEST(UnattendedAccess, NoIDYetNoPasswordToSet) {
    kn::testing::ControllerFixture g;
    HostController& second = g.start();
    second.id.clear();
    UnattendedAccessButton noID(second);
    noID.openPanel();
    ASSERT_NE(button(noID.panel(), "Set Password…"), nullptr);
    EXPECT_FALSE(button(noID.panel(), "Set Password…")->isEnabled());
}
