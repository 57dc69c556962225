#include "platform/input/x11_session.h"

#include <gtest/gtest.h>

#include "testing/xvfb.h"

namespace kn::input {
namespace {

std::string le32(std::uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

TEST(XSettings, IntegerAmongStringsAndColours) {
    std::string s = std::string("\0\0\0\0", 4) + le32(7) + le32(3);
    s += std::string("\x01\0", 2) + std::string("\x0c\0", 2) + "Net/IconName" + le32(1) + le32(5) + std::string("Adw\0\0\0\0\0", 8);
    s += std::string("\x02\0", 2) + std::string("\x03\0", 2) + "C/x" + std::string(1, '\0') + le32(1) + std::string(8, '\1');
    s += std::string("\0\0", 2) + std::string("\x13\0", 2) + "Net/DoubleClickTime" + std::string(1, '\0') + le32(1) + le32(250);
    EXPECT_EQ(xsettingsInteger(s, "Net/DoubleClickTime"), 250);
    EXPECT_EQ(xsettingsInteger(s, "Net/IconName"), std::nullopt);
    EXPECT_EQ(xsettingsInteger(s.substr(0, s.size() - 2), "Net/DoubleClickTime"), std::nullopt);
    EXPECT_EQ(xsettingsInteger("", "x"), std::nullopt);
}

TEST(X11Session, XTestDevicesAndDefaults) {
    testing::Xvfb xvfb(320, 240);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    EXPECT_EQ(injectionDeviceIDs(xvfb.display()).size(), 2u);  // the XTest pointer and keyboard
    EXPECT_EQ(doubleClickInterval(xvfb.display()), 0.4);       // no settings daemon
    EXPECT_EQ(focusedWindowProcess(xvfb.display()), std::nullopt);
    EXPECT_TRUE(injectionDeviceIDs(std::string(":4711")).empty());
}

}  // namespace
}  // namespace kn::input
