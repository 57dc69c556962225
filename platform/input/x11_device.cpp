// XTest posting and the XKB keymap on an X display.
#include <xcb/xcb.h>
// The XKB header names a field "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/input/input.h"
#include "platform/log/log.h"
#include "platform/log/trace.h"

namespace kn::input {

namespace {

// A wheel amount of billions of pixels would otherwise post millions of clicks.
constexpr std::int64_t kMaxClicksPerScroll = 100;
// Typed-text bindings stay this long at least, so that a client that reads the keymap only when its
// notify arrives still finds the binding there.
constexpr auto kSpareHold = std::chrono::milliseconds(250);

class XKeymap : public Keymap {
public:
    explicit XKeymap(xkb_keymap* keymap) : keymap_(keymap) {
        shift_ = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
        level3_ = xkb_keymap_mod_get_index(keymap_, "Mod5");
        for (std::uint16_t code = 0; code < 128 && !level3Key_; ++code) {
            std::uint8_t x = xKeycodeOf(code);
            if (!x) continue;
            const xkb_keysym_t* syms = nullptr;
            int n = xkb_keymap_key_get_syms_by_level(keymap_, x, 0, 0, &syms);
            for (int i = 0; i < n; ++i)
                if (syms[i] == XKB_KEY_ISO_Level3_Shift) level3Key_ = code;
        }
    }
    ~XKeymap() override { xkb_keymap_unref(keymap_); }

    std::u32string characters(std::uint16_t code, bool shift, bool level3) const override {
        std::uint8_t x = xKeycodeOf(code);
        if (!x) return {};
        if (level3 && level3_ == XKB_MOD_INVALID) return {};
        xkb_mod_mask_t mask = 0;
        if (shift && shift_ != XKB_MOD_INVALID) mask |= 1u << shift_;
        if (level3) mask |= 1u << level3_;
        xkb_state* state = xkb_state_new(keymap_);
        if (!state) return {};
        xkb_state_update_mask(state, mask, 0, 0, 0, 0, 0);
        xkb_keysym_t sym = xkb_state_key_get_one_sym(state, x);
        xkb_state_unref(state);
        std::uint32_t c = xkb_keysym_to_utf32(sym);
        if (!c) return {};
        return std::u32string(1, static_cast<char32_t>(c));
    }

    std::optional<std::uint16_t> level3Key() const override { return level3Key_; }

private:
    xkb_keymap* keymap_;
    xkb_mod_index_t shift_ = XKB_MOD_INVALID;
    xkb_mod_index_t level3_ = XKB_MOD_INVALID;
    std::optional<std::uint16_t> level3Key_;
};

class X11Device : public Device {
public:
    X11Device(xcb_connection_t* c, xcb_window_t root, xkb_context* ctx, std::int32_t device, std::uint8_t xkbEvent)
        : c_(c), root_(root), ctx_(ctx), device_(device), xkbEvent_(xkbEvent) {}

    ~X11Device() override {
        restoreAll();
        xkb_context_unref(ctx_);
        xcb_disconnect(c_);
    }

    void key(std::uint16_t virtualCode, bool down, std::uint64_t) override {
        std::uint8_t x = xKeycodeOf(virtualCode);
        if (!x) return;
        fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, x, 0, 0);
        xcb_flush(c_);
        if (down && trace::on()) trace::write("xtest-key");
    }

    void mouse(MouseKind kind, int button, std::int64_t, Point point, std::optional<Point>, std::uint64_t) override {
        auto x = static_cast<std::int16_t>(std::clamp(point.x, -32768.0, 32767.0));
        auto y = static_cast<std::int16_t>(std::clamp(point.y, -32768.0, 32767.0));
        fake(XCB_MOTION_NOTIFY, 0, x, y);
        std::uint8_t xButton = button == 0 ? 1 : button == 2 ? 3 : 2;
        if (kind == MouseKind::Press) fake(XCB_BUTTON_PRESS, xButton, 0, 0);
        if (kind == MouseKind::Release) fake(XCB_BUTTON_RELEASE, xButton, 0, 0);
        xcb_flush(c_);
    }

    void scroll(std::int64_t vertical, std::int64_t horizontal, std::uint64_t) override {
        clicks(verticalWheel_.add(vertical), 4, 5);
        clicks(horizontalWheel_.add(horizontal), 6, 7);
        xcb_flush(c_);
    }

    void typeText(const std::u32string& text) override {
        refresh();
        for (char32_t ch : text) {
            // A character on a key of the layout is typed there: spare keys are few, and each binding
            // has to stay a while before its key can be bound again.
            auto onKey = typable_.find(ch);
            if (onKey != typable_.end()) {
                typeOnKey(onKey->second);
                continue;
            }
            xkb_keysym_t sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(ch));
            if (sym == XKB_KEY_NoSymbol) continue;
            std::uint8_t code = bind(sym);
            if (!code) {
                log::write("input", "no spare key is left to type a character the layout lacks");
                return;
            }
            fake(XCB_KEY_PRESS, code, 0, 0);
            fake(XCB_KEY_RELEASE, code, 0, 0);
        }
        xcb_flush(c_);
    }

    std::optional<Point> pointer() override {
        auto reply = xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr);
        if (!reply) return std::nullopt;
        Point p{static_cast<double>(reply->root_x), static_cast<double>(reply->root_y)};
        std::free(reply);
        return p;
    }

    std::shared_ptr<const Keymap> keymap() override {
        xkb_keymap* map = xkb_x11_keymap_new_from_device(ctx_, c_, device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!map) return nullptr;
        return std::make_shared<XKeymap>(map);
    }

    bool keymapChanged() override {
        pollEvents();
        return std::exchange(changed_, false);
    }

    void restoreSpareKeys() override {
        auto now = std::chrono::steady_clock::now();
        for (auto it = bound_.begin(); it != bound_.end();) {
            if (now - it->second.at >= kSpareHold) {
                setKeysym(it->second.code, XKB_KEY_NoSymbol);
                it = bound_.erase(it);
            } else {
                ++it;
            }
        }
        xcb_flush(c_);
    }

private:
    struct OnKey {
        std::uint8_t code;
        bool shift;
        bool level3;
    };
    struct Binding {
        std::uint8_t code;
        std::chrono::steady_clock::time_point at;
    };

    void fake(std::uint8_t type, std::uint8_t detail, std::int16_t x, std::int16_t y) {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root_ : XCB_NONE, x, y, 0);
    }

    void clicks(std::int64_t n, std::uint8_t positive, std::uint8_t negative) {
        std::uint8_t button = n > 0 ? positive : negative;
        std::int64_t count = std::min(n < 0 ? -n : n, kMaxClicksPerScroll);
        for (std::int64_t i = 0; i < count; ++i) {
            fake(XCB_BUTTON_PRESS, button, 0, 0);
            fake(XCB_BUTTON_RELEASE, button, 0, 0);
        }
    }

    // Reads the server's events: a keymap change that is not one of our own bindings makes the layout,
    // the spare keys and the bindings stale.
    void pollEvents() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == xkbEvent_) {
                std::uint8_t kind = event->pad0;
                if (kind == XCB_XKB_MAP_NOTIFY && ownChanges_ > 0) {
                    --ownChanges_;
                } else if (kind == XCB_XKB_NEW_KEYBOARD_NOTIFY || kind == XCB_XKB_MAP_NOTIFY) {
                    changed_ = true;
                    stale_ = true;
                }
            }
            std::free(event);
        }
    }

    // After a change of the keymap: the keys that type each character, the spare keycodes (no symbol,
    // no key of the table), and only the bindings that still hold.
    void refresh() {
        pollEvents();
        if (!stale_) return;
        stale_ = false;
        typable_.clear();
        if (auto map = keymap()) {
            auto level3 = map->level3Key();
            for (bool level3Held : {false, true})
                for (bool shift : {false, true})
                    for (std::uint16_t code = 0; code < 128; ++code) {
                        if (level3Held && !level3) continue;
                        auto typed = map->characters(code, shift, level3Held);
                        if (typed.size() == 1 && typed[0] >= 0x20 && typed[0] != 0x7f)
                            typable_.emplace(typed[0], OnKey{xKeycodeOf(code), shift, level3Held});
                    }
            shiftKey_ = xKeycodeOf(56);
            level3Key_ = level3 ? xKeycodeOf(*level3) : 0;
        }
        spares_.clear();
        const xcb_setup_t* setup = xcb_get_setup(c_);
        std::uint8_t low = setup->min_keycode, high = setup->max_keycode;
        auto reply = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, low, static_cast<std::uint8_t>(high - low + 1)), nullptr);
        if (!reply) return;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        int per = reply->keysyms_per_keycode;
        auto symOf = [&](int code) { return per > 0 ? syms[(code - low) * per] : XCB_NO_SYMBOL; };
        for (auto it = bound_.begin(); it != bound_.end();) {
            if (it->second.code < low || it->second.code > high || symOf(it->second.code) != it->first) it = bound_.erase(it);
            else ++it;
        }
        // The lowest keycode is left alone: some servers treat keycode 8 as no key at all.
        for (int code = high; code > std::max<int>(low, 8); --code) {
            bool empty = true;
            for (int i = 0; i < per; ++i)
                if (syms[(code - low) * per + i] != XCB_NO_SYMBOL) empty = false;
            bool ours = std::any_of(bound_.begin(), bound_.end(), [&](const auto& b) { return b.second.code == code; });
            if ((empty || ours) && !virtualCodeOf(static_cast<std::uint8_t>(code)))
                spares_.push_back(static_cast<std::uint8_t>(code));
        }
        std::free(reply);
    }

    void typeOnKey(const OnKey& key) {
        if (key.shift) fake(XCB_KEY_PRESS, shiftKey_, 0, 0);
        if (key.level3) fake(XCB_KEY_PRESS, level3Key_, 0, 0);
        fake(XCB_KEY_PRESS, key.code, 0, 0);
        fake(XCB_KEY_RELEASE, key.code, 0, 0);
        if (key.level3) fake(XCB_KEY_RELEASE, level3Key_, 0, 0);
        if (key.shift) fake(XCB_KEY_RELEASE, shiftKey_, 0, 0);
    }

    void setKeysym(std::uint8_t code, xkb_keysym_t sym) {
        xcb_keysym_t keysyms[2] = {sym, sym};
        xcb_change_keyboard_mapping(c_, 1, code, 2, keysyms);
        ++ownChanges_;
    }

    // A spare keycode bound to the symbol: the one already bound to it, else a free one, else the one
    // bound longest ago.
    std::uint8_t bind(xkb_keysym_t sym) {
        auto now = std::chrono::steady_clock::now();
        auto found = bound_.find(sym);
        if (found != bound_.end()) {
            found->second.at = now;
            return found->second.code;
        }
        std::uint8_t code = 0;
        for (std::uint8_t spare : spares_) {
            bool used = std::any_of(bound_.begin(), bound_.end(), [&](const auto& b) { return b.second.code == spare; });
            if (!used) {
                code = spare;
                break;
            }
        }
        if (!code) {
            if (bound_.empty()) return 0;
            auto oldest = std::min_element(bound_.begin(), bound_.end(),
                                           [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
            // Every spare key was bound just now: a client that has not read the keymap since would
            // see the wrong character, so the oldest binding is given its time first.
            if (now - oldest->second.at < kSpareHold) {
                xcb_flush(c_);
                std::this_thread::sleep_for(kSpareHold - (now - oldest->second.at));
                now = std::chrono::steady_clock::now();
            }
            code = oldest->second.code;
            bound_.erase(oldest);
        }
        setKeysym(code, sym);
        bound_[sym] = Binding{code, now};
        return code;
    }

    void restoreAll() {
        for (const auto& [sym, binding] : bound_) setKeysym(binding.code, XKB_KEY_NoSymbol);
        bound_.clear();
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    xkb_context* ctx_;
    std::int32_t device_;
    std::uint8_t xkbEvent_;
    WheelAccumulator verticalWheel_;
    WheelAccumulator horizontalWheel_;
    std::vector<std::uint8_t> spares_;
    std::map<char32_t, OnKey> typable_;
    std::uint8_t shiftKey_ = 0;
    std::uint8_t level3Key_ = 0;
    bool changed_ = false;
    bool stale_ = true;
    int ownChanges_ = 0;
    std::map<xkb_keysym_t, Binding> bound_;
};

}  // namespace

std::unique_ptr<Device> openX11Device(const std::optional<std::string>& display) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(display ? display->c_str() : nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return nullptr;
    }
    auto fail = [&](const char* why) -> std::unique_ptr<Device> {
        log::write("input", why);
        xcb_disconnect(c);
        return nullptr;
    };
    auto version = xcb_test_get_version_reply(c, xcb_test_get_version(c, 2, 2), nullptr);
    if (!version) return fail("the X server offers no XTest, so the technician's input cannot be posted");
    std::free(version);
    std::uint8_t xkbEvent = 0;
    if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                     XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent, nullptr))
        return fail("the X server offers no XKB, so the keyboard layout cannot be read");
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
    xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (device < 0 || !ctx) {
        if (ctx) xkb_context_unref(ctx);
        return fail("the X server names no core keyboard");
    }
    std::uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    xcb_xkb_select_events(c, static_cast<xcb_xkb_device_spec_t>(device), events, 0, events, 0xff, 0xff, nullptr);
    const xcb_setup_t* setup = xcb_get_setup(c);
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    xcb_window_t root = it.data->root;
    return std::make_unique<X11Device>(c, root, ctx, device, xkbEvent);
}

}  // namespace kn::input
