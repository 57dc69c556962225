#include "platform/input/local_grab.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <thread>

#include "testing/input_client.h"
#include "testing/main_loop.h"
#include "testing/xvfb.h"

namespace kn::input {
namespace {

using namespace std::chrono_literals;

// Fakes key presses and clicks as a given device would send them: the server's own keyboard and mouse
// ("Xvfb keyboard", "Xvfb mouse") stand for this computer's hardware, faked with the XInput device
// event types that name the device; core event types (device 0) go through the XTest devices.
class Faker {
public:
    explicit Faker(const std::string& display) {
        c_ = xcb_connect(display.c_str(), nullptr);
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto* reply = xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr);
        for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem; xcb_input_xi_device_info_next(&it)) {
            std::string name(xcb_input_xi_device_info_name(it.data),
                             static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
            if (name == "Xvfb keyboard") keyboard = it.data->deviceid;
            if (name == "Xvfb mouse") mouse = it.data->deviceid;
        }
        std::free(reply);
        first_ = xcb_get_extension_data(c_, &xcb_input_id)->first_event;
    }
    ~Faker() { xcb_disconnect(c_); }
    void key(std::uint8_t keycode, std::uint8_t device) {
        fake(device ? first_ + 1 : XCB_KEY_PRESS, keycode, device);
        fake(device ? first_ + 2 : XCB_KEY_RELEASE, keycode, device);
    }
    void click(std::uint8_t device) {
        fake(device ? first_ + 3 : XCB_BUTTON_PRESS, 1, device);
        fake(device ? first_ + 4 : XCB_BUTTON_RELEASE, 1, device);
    }
    std::uint8_t keyboard = 0, mouse = 0;

private:
    void fake(int type, std::uint8_t detail, std::uint8_t device) {
        xcb_test_fake_input(c_, static_cast<std::uint8_t>(type), detail, XCB_CURRENT_TIME, root_, 0, 0, device);
        xcb_aux_sync();
    }
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_;
    xcb_window_t root_;
    int first_ = 0;
};

TEST(LocalInputGrab, HardwareInputIsHeldWhileXTestInputPasses) {
    testing::Xvfb xvfb(640, 480);
    if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
    testing::InputClient client(xvfb.display(), 640, 480);
    ASSERT_TRUE(client.ok());
    Faker faker(xvfb.display());
    ASSERT_NE(faker.keyboard, 0);
    ASSERT_NE(faker.mouse, 0);
    constexpr std::uint8_t a = 38, b = 56, escape = 9;  // the keycodes of the default keymap

    faker.key(a, faker.keyboard);
    ASSERT_TRUE(client.waitFor([&] { return client.typed() == "a"; }));

    X11InputGrab grab(xvfb.display());
    std::vector<GrabbedKey> keys;
    grab.onKeyPress = [&](const GrabbedKey& k) { keys.push_back(k); };
    ASSERT_TRUE(grab.start());
    EXPECT_TRUE(grab.start());  // already held
    client.clear();
    faker.key(a, faker.keyboard);
    faker.click(faker.mouse);
    faker.key(escape, faker.keyboard);
    faker.key(b, 0);  // the technician's input
    ASSERT_TRUE(client.waitFor([&] { return client.typed() == "b"; })) << client.typed() << " " << client.lines().size();
    kn::testing::runUntil([&] { return keys.size() >= 2; }, 5s);
    for (auto& line : client.lines()) EXPECT_EQ(line.find("\"press\""), std::string::npos) << line;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].text, "a");
    EXPECT_EQ(keys[1].keysym, 0xff1bu);  // Escape
    EXPECT_FALSE(keys[1].repeat);

    grab.stop();
    client.clear();
    faker.key(a, faker.keyboard);
    EXPECT_TRUE(client.waitFor([&] { return client.typed() == "a"; }));
}

TEST(LocalInputGrab, NoDisplayMeansNotBlocked) {
    X11InputGrab grab(std::string(":9999"));
    EXPECT_FALSE(grab.start());
}

}  // namespace
}  // namespace kn::input
