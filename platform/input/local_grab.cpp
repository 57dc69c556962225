#include "platform/input/local_grab.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn::input {

namespace {
template <class T>
struct Freed {
    T* p;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// The XI2 event mask of one device: key and button presses and releases and motion.
struct Mask {
    xcb_input_event_mask_t head;
    std::uint32_t bits;
};
}  // namespace

struct X11InputGrab::Impl {
    std::optional<std::string> display;
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    std::uint8_t xiOpcode = 0;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::mutex lock;  // guards `grabbed` and the connection's requests between the reader and start/stop
    std::set<xcb_input_device_id_t> grabbed;
    std::atomic<bool> running{false};
    std::thread reader;
    std::weak_ptr<std::function<void(const GrabbedKey&)>> keys;

    ~Impl() { close(); }

    bool open() {
        int screen = 0;
        c = xcb_connect(display ? display->c_str() : nullptr, &screen);
        if (xcb_connection_has_error(c)) return false;
        auto setup = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screen; ++i) xcb_screen_next(&setup);
        root = setup.data->root;
        auto ext = xcb_get_extension_data(c, &xcb_input_id);
        if (!ext || !ext->present) return false;
        xiOpcode = ext->major_opcode;
        Freed<xcb_input_xi_query_version_reply_t> version{
            xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), nullptr)};
        if (!version) return false;
        context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        if (context && xkb_x11_setup_xkb_extension(c, 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                                   nullptr, nullptr)) {
            auto core = xkb_x11_get_core_keyboard_device_id(c);
            keymap = xkb_x11_keymap_new_from_device(context, c, core, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (keymap) state = xkb_state_new(keymap);
        }
        // Devices that come and go are grabbed as they come.
        Mask hierarchy{{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY};
        xcb_input_xi_select_events(c, root, 1, &hierarchy.head);
        xcb_flush(c);
        return true;
    }

    void close() {
        if (state) xkb_state_unref(state);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
        state = nullptr;
        keymap = nullptr;
        context = nullptr;
        if (c) xcb_disconnect(c);
        c = nullptr;
    }

    // The physical slave devices: every slave pointer and keyboard except the XTest ones.
    std::vector<xcb_input_device_id_t> physicalDevices() {
        std::vector<xcb_input_device_id_t> ids;
        Freed<xcb_input_xi_query_device_reply_t> reply{
            xcb_input_xi_query_device_reply(c, xcb_input_xi_query_device(c, XCB_INPUT_DEVICE_ALL), nullptr)};
        if (!reply) return ids;
        for (auto it = xcb_input_xi_query_device_infos_iterator(reply.p); it.rem; xcb_input_xi_device_info_next(&it)) {
            auto type = it.data->type;
            if (type != XCB_INPUT_DEVICE_TYPE_SLAVE_POINTER && type != XCB_INPUT_DEVICE_TYPE_SLAVE_KEYBOARD) continue;
            std::string name(xcb_input_xi_device_info_name(it.data),
                             static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
            if (name.find("XTEST") != std::string::npos) continue;
            ids.push_back(it.data->deviceid);
        }
        return ids;
    }

    // Grabs every physical device not grabbed yet; true when all of them are held.
    bool grabAll() {
        std::lock_guard guard(lock);
        bool all = true;
        for (auto id : physicalDevices()) {
            if (grabbed.contains(id)) continue;
            std::uint32_t mask = XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_KEY_RELEASE |
                                 XCB_INPUT_XI_EVENT_MASK_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_INPUT_XI_EVENT_MASK_MOTION;
            Freed<xcb_input_xi_grab_device_reply_t> reply{xcb_input_xi_grab_device_reply(
                c,
                xcb_input_xi_grab_device(c, root, XCB_CURRENT_TIME, XCB_NONE, id, XCB_INPUT_GRAB_MODE_22_ASYNC,
                                         XCB_INPUT_GRAB_MODE_22_ASYNC, XCB_INPUT_GRAB_OWNER_NO_OWNER, 1, &mask),
                nullptr)};
            if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) grabbed.insert(id);
            else all = false;
        }
        return all;
    }

    void ungrabAll() {
        std::lock_guard guard(lock);
        for (auto id : grabbed) xcb_input_xi_ungrab_device(c, XCB_CURRENT_TIME, id);
        grabbed.clear();
        xcb_flush(c);
    }

    void keyPress(const xcb_input_key_press_event_t* e) {
        GrabbedKey key;
        key.repeat = (e->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0;
        key.control = (e->mods.effective & XCB_MOD_MASK_CONTROL) != 0;
        key.super = (e->mods.effective & XCB_MOD_MASK_4) != 0;
        if (state) {
            xkb_state_update_mask(state, e->mods.base, e->mods.latched, e->mods.locked,
                                  static_cast<xkb_layout_index_t>(e->group.base),
                                  static_cast<xkb_layout_index_t>(e->group.latched),
                                  static_cast<xkb_layout_index_t>(e->group.locked));
            key.keysym = xkb_state_key_get_one_sym(state, e->detail);
            char text[64] = {};
            xkb_state_key_get_utf8(state, e->detail, text, sizeof text);
            key.text = text;
        }
        dispatch::mainQueue().async([weak = keys, key] {
            if (auto handler = weak.lock(); handler && *handler) (*handler)(key);
        });
    }

    void read() {
        int fd = xcb_get_file_descriptor(c);
        while (running) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            while (auto* event = xcb_poll_for_event(c)) {
                auto* generic = reinterpret_cast<xcb_ge_generic_event_t*>(event);
                if ((event->response_type & 0x7f) == XCB_GE_GENERIC && generic->extension == xiOpcode) {
                    if (generic->event_type == XCB_INPUT_KEY_PRESS)
                        keyPress(reinterpret_cast<xcb_input_key_press_event_t*>(event));
                    else if (generic->event_type == XCB_INPUT_HIERARCHY && running && !grabAll())
                        log::write("host", "a new input device could not be held: it reaches the desktop");
                }
                std::free(event);
            }
            if (xcb_connection_has_error(c)) break;
        }
    }
};

X11InputGrab::X11InputGrab(std::optional<std::string> display) : impl_(std::make_shared<Impl>()) {
    impl_->display = std::move(display);
}

X11InputGrab::~X11InputGrab() { stop(); }

bool X11InputGrab::start() {
    auto& i = *impl_;
    if (i.running) return true;
    if (!i.c && !i.open()) {
        i.close();
        log::write("host", "could not block local input (no X display with XInput 2)");
        return false;
    }
    auto handler = std::make_shared<std::function<void(const GrabbedKey&)>>([this](const GrabbedKey& key) {
        if (onKeyPress) onKeyPress(key);
    });
    keyHandler_ = handler;
    i.keys = handler;
    if (!i.grabAll()) {
        // Half a block is no block: whatever was grabbed is let go again.
        i.ungrabAll();
        log::write("host", "could not block local input (the X server refused the grab)");
        return false;
    }
    i.running = true;
    i.reader = std::thread([impl = impl_] { impl->read(); });
    log::write("host", "local input blocked (input devices grabbed)");
    return true;
}

void X11InputGrab::stop() {
    auto& i = *impl_;
    if (!i.running) return;
    i.running = false;
    if (i.reader.joinable()) i.reader.join();
    i.ungrabAll();
    keyHandler_.reset();
}

}  // namespace kn::input
