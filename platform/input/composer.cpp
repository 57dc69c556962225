#include "platform/input/composer.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <clocale>
#include <cstdlib>

#include "platform/input/input.h"

namespace kn::input {

namespace {

class XkbComposer : public Composer {
public:
    XkbComposer(xkb_context* ctx, xkb_keymap* keymap, xkb_compose_table* table)
        : ctx_(ctx), keymap_(keymap), table_(table), state_(xkb_state_new(keymap)),
          compose_(table ? xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS) : nullptr) {}
    ~XkbComposer() override {
        if (compose_) xkb_compose_state_unref(compose_);
        if (table_) xkb_compose_table_unref(table_);
        xkb_state_unref(state_);
        xkb_keymap_unref(keymap_);
        xkb_context_unref(ctx_);
    }

    Result compose(std::uint16_t virtualCode, std::uint64_t flags) override {
        std::uint8_t x = xKeycodeOf(virtualCode);
        if (!x) return reset(), Result{};
        xkb_mod_mask_t mask = 0;
        auto add = [&](const char* name, std::uint64_t flag) {
            xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap_, name);
            if ((flags & flag) && index != XKB_MOD_INVALID) mask |= 1u << index;
        };
        add(XKB_MOD_NAME_SHIFT, 0x20000);
        add(XKB_MOD_NAME_CAPS, 0x10000);
        add("Mod5", 0x80000);
        xkb_state_update_mask(state_, mask, 0, 0, 0, 0, 0);
        xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, x);
        if (compose_) {
            xkb_compose_state_feed(compose_, sym);
            switch (xkb_compose_state_get_status(compose_)) {
                case XKB_COMPOSE_COMPOSING:
                    return Result{Kind::Pending, {}};
                case XKB_COMPOSE_COMPOSED: {
                    char text[64] = {};
                    xkb_compose_state_get_utf8(compose_, text, sizeof text);
                    xkb_compose_state_reset(compose_);
                    return text[0] ? Result{Kind::Text, text} : Result{};
                }
                case XKB_COMPOSE_CANCELLED:
                    xkb_compose_state_reset(compose_);
                    return Result{};
                case XKB_COMPOSE_NOTHING:
                    break;
            }
        }
        std::uint32_t c = xkb_keysym_to_utf32(sym);
        if (c < 0x20 || c == 0x7f) return Result{};
        char text[8] = {};
        xkb_keysym_to_utf8(sym, text, sizeof text);
        return Result{Kind::Text, text};
    }

    void reset() override {
        if (compose_) xkb_compose_state_reset(compose_);
    }

    bool pending() const override {
        return compose_ && xkb_compose_state_get_status(compose_) == XKB_COMPOSE_COMPOSING;
    }

private:
    xkb_context* ctx_;
    xkb_keymap* keymap_;
    xkb_compose_table* table_;
    xkb_state* state_;
    xkb_compose_state* compose_;
};

// The locale whose compose table applies: the environment's, else one that every system with X has.
std::string composeLocale() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value && std::string(value) != "C" && std::string(value) != "POSIX") return value;
    }
    return "en_US.UTF-8";
}

}  // namespace

std::unique_ptr<Composer> openComposer(const std::optional<std::string>& display) {
    xcb_connection_t* c = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    xkb_context* ctx = nullptr;
    xkb_keymap* keymap = nullptr;
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
        ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        std::int32_t device = xkb_x11_get_core_keyboard_device_id(c);
        if (ctx && device >= 0) keymap = xkb_x11_keymap_new_from_device(ctx, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    xcb_disconnect(c);
    if (!keymap) {
        if (ctx) xkb_context_unref(ctx);
        return nullptr;
    }
    std::string locale = composeLocale();
    xkb_compose_table* table = xkb_compose_table_new_from_locale(ctx, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (!table) table = xkb_compose_table_new_from_locale(ctx, "en_US.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
    return std::make_unique<XkbComposer>(ctx, keymap, table);
}

}  // namespace kn::input
