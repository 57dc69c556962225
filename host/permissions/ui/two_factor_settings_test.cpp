#include "host/permissions/ui/two_factor_settings.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "host/permissions/counting_keychain.h"
#include "platform/dispatch/dispatch.h"

namespace kn::ui {
namespace {

TEST(TwoFactorSettings, OnFollowsWhatTheKeychainReadsBack) {
    dispatch::ManualClock clock;
    testing::CountingKeychain keychain;
    TwoFactorCode codes;
    bool passwordSet = false;
    TwoFactorSettings row(keychain, codes, {[] { return std::string("123456789"); }, [&] { return passwordSet; }});
    auto* setUp = row.findChild<QPushButton*>("setUp");
    EXPECT_FALSE(setUp->isEnabled());
    EXPECT_EQ(setUp->toolTip(), "Set an unattended access password first");
    passwordSet = true;
    row.refresh();
    EXPECT_TRUE(setUp->isEnabled());

    // A matching code whose secret the keychain refuses leaves the factor off.
    keychain.failWrites = true;
    row.setUpDone(true, "12345678901234567890");
    EXPECT_FALSE(row.enabled());
    EXPECT_EQ(row.findChild<QLabel*>("caption")->text(), "Off: the unattended password alone gives access.");
    keychain.failWrites = false;
    row.setUpDone(false, "12345678901234567890");  // cancelled
    EXPECT_TRUE(keychain.items.empty());
    row.setUpDone(true, "12345678901234567890");
    EXPECT_TRUE(row.enabled());
    row.turnOff();
    EXPECT_FALSE(row.enabled());
    EXPECT_TRUE(keychain.items.empty());
}

TEST(TwoFactorSetup, TurnOnNeedsSixDigitsAndAMatchingCode) {
    dispatch::ManualClock clock;
    TwoFactorCode codes;
    std::string secret = "12345678901234567890";
    TwoFactorSetup sheet(secret, "123456789", codes);
    EXPECT_NE(sheet.findChild<QLabel*>("qr"), nullptr);
    EXPECT_EQ(sheet.findChild<QLabel*>("key")->text(), "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ");
    auto* code = sheet.findChild<QLineEdit*>("code");
    auto* turnOn = sheet.findChild<QPushButton*>("turnOn");
    QTest::keyClicks(code, "12345");
    EXPECT_FALSE(turnOn->isEnabled());
    auto right = TwoFactorCode::code(secret, dispatch::wallNow());
    std::string wrong = right == "000000" ? "111111" : "000000";
    code->setText(QString::fromStdString(wrong));
    turnOn->click();
    EXPECT_TRUE(sheet.wrong());
    EXPECT_EQ(sheet.result(), 0);
    code->setText(QString::fromStdString(right.substr(0, 3) + " " + right.substr(3)));
    turnOn->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The set-up code is used up: it cannot admit a connection right after.
    EXPECT_FALSE(codes.verify(right, secret));
}

}  // namespace
}  // namespace kn::ui
