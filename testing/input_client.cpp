#include "testing/input_client.h"

#include <poll.h>
#include <xcb/xcb.h>
// The XKB header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace kn::testing {

namespace {

xcb_connection_t* conn(void* c) { return static_cast<xcb_connection_t*>(c); }

}  // namespace

InputClient::InputClient(const std::string& display, int width, int height) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return;
    }
    c_ = c;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    std::uint32_t values[] = {screen->white_pixel, 1,
                              XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                  XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, window_);
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    std::uint8_t xkbEvent = 0;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr))
        return;
    std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(c, XCB_XKB_ID_USE_CORE_KBD, events, 0, events, 0xff, 0xff, nullptr);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    ok_ = true;
    thread_ = std::thread([this] { run(); });
}

InputClient::~InputClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (c_) xcb_disconnect(conn(c_));
}

void InputClient::run() {
    xcb_connection_t* c = conn(c_);
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(ctx, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(c, &xcb_xkb_id);
    std::uint8_t xkbEvent = xkb ? xkb->first_event : 0;
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!stop_) {
        xcb_generic_event_t* event = xcb_poll_for_event(c);
        if (!event) {
            if (xcb_connection_has_error(c)) break;
            poll(&fd, 1, 20);
            continue;
        }
        std::uint8_t type = event->response_type & 0x7f;
        nlohmann::json line;
        if (xkbEvent && type == xkbEvent) {
            // A keymap change: read it again when it is handled, as toolkits do.
            if (event->pad0 == XCB_XKB_NEW_KEYBOARD_NOTIFY || event->pad0 == XCB_XKB_MAP_NOTIFY) {
                xkb_keymap* fresh = xkb_x11_keymap_new_from_device(ctx, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
                if (fresh) {
                    xkb_keymap_unref(keymap);
                    keymap = fresh;
                }
            }
        } else if (type == XCB_KEY_PRESS && keymap) {
            auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
            xkb_state* state = xkb_state_new(keymap);
            xkb_state_update_mask(state, key->state & 0xff, 0, 0, 0, 0, (key->state >> 13) & 3);
            xkb_keysym_t sym = xkb_state_key_get_one_sym(state, key->detail);
            char text[16] = {};
            std::uint32_t cp = xkb_keysym_to_utf32(sym);
            if (cp >= 0x20 && cp != 0x7f) xkb_keysym_to_utf8(sym, text, sizeof text);
            xkb_state_unref(state);
            line = {{"t", "key"}, {"sym", sym}, {"text", text}, {"state", key->state}, {"code", key->detail}};
            std::lock_guard guard(mutex_);
            typed_ += text;
        } else if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
            auto* b = reinterpret_cast<xcb_button_press_event_t*>(event);
            line = {{"t", type == XCB_BUTTON_PRESS ? "press" : "release"}, {"b", b->detail}, {"x", b->root_x},
                    {"y", b->root_y}};
        } else if (type == XCB_MOTION_NOTIFY) {
            auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(event);
            line = {{"t", "motion"}, {"x", m->root_x}, {"y", m->root_y}};
        }
        free(event);
        if (!line.is_null()) {
            std::lock_guard guard(mutex_);
            lines_.push_back(line.dump());
        }
    }
    if (keymap) xkb_keymap_unref(keymap);
    xkb_context_unref(ctx);
}

std::vector<std::string> InputClient::lines() {
    std::lock_guard guard(mutex_);
    return lines_;
}

std::string InputClient::typed() {
    std::lock_guard guard(mutex_);
    return typed_;
}

void InputClient::clear() {
    std::lock_guard guard(mutex_);
    lines_.clear();
    typed_.clear();
}

bool InputClient::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace kn::testing
