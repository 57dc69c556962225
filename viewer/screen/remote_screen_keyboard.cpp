#include "viewer/screen/remote_screen_keyboard.h"

#include "platform/input/composer.h"

namespace kn {

namespace {

std::optional<std::string> keyName(std::uint16_t code) {
    const auto& names = webKeyNames();
    const auto it = names.find(code);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// Text the remote computer can type as it stands: no control character and no function-key character.
bool typable(const std::string& utf8) {
    if (utf8.empty()) return false;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0;
        int length = 1;
        if (c < 0x80) cp = c;
        else if ((c & 0xe0) == 0xc0) cp = c & 0x1f, length = 2;
        else if ((c & 0xf0) == 0xe0) cp = c & 0x0f, length = 3;
        else if ((c & 0xf8) == 0xf0) cp = c & 0x07, length = 4;
        else return false;
        if (i + length > utf8.size()) return false;
        for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) return false;
        if (cp >= 0xf700 && cp <= 0xf8ff) return false;
        i += length;
    }
    return true;
}

bool has(std::uint64_t flags, std::uint64_t flag) { return (flags & flag) != 0; }

}  // namespace

Modifiers modifierMap(std::uint64_t flags) {
    return {has(flags, key_flags::shift), has(flags, key_flags::control), has(flags, key_flags::alt),
            has(flags, key_flags::command)};
}

Modifiers keyboardModifierMap(std::uint64_t flags, LocalShortcutKey localKey) {
    Modifiers m = modifierMap(flags);
    const bool left = has(flags, key_flags::leftCommand);
    const bool right = has(flags, key_flags::rightCommand);
    if (localKey == LocalShortcutKey::right && (left || right)) m.meta = left;
    if (localKey == LocalShortcutKey::left && (left || right)) m.meta = right;
    return m;
}

LocalKeyAction localKeyAction(const KeyEvent& e) {
    if (!has(e.flags, key_flags::control) || !has(e.flags, key_flags::command)) return LocalKeyAction::none;
    if (e.code == 3) return e.repeat ? LocalKeyAction::none : LocalKeyAction::toggleFullScreen;  // F
    if (e.characters == "+" || e.characters == "=" || e.code == 24 || e.code == 69) return LocalKeyAction::zoomIn;
    if (e.characters == "-" || e.code == 27 || e.code == 78) return LocalKeyAction::zoomOut;
    if (e.characters == "0" || e.code == 29) return LocalKeyAction::fit;
    return LocalKeyAction::none;
}

RemoteScreenKeyboard::RemoteScreenKeyboard(std::function<void(Json)> sendToRemote, input::Composer* composer)
    : send_(std::move(sendToRemote)), composer_(composer) {}

void RemoteScreenKeyboard::sendKey(const std::string& name, bool down, std::optional<Modifiers> mods, bool repeat) {
    Json m{{"t", "key"}, {"code", name}, {"down", down}};
    if (mods) m["mods"] = mods->json();
    if (repeat) m["repeat"] = true;
    send_(std::move(m));
}

bool RemoteScreenKeyboard::holdsPressedKey(std::uint16_t code) const {
    const auto name = keyName(code);
    return name && pressed_.contains(*name);
}

void RemoteScreenKeyboard::keyDown(const KeyEvent& e) {
    const auto name = keyName(e.code);
    if (!name) return;
    pendingModifier_.reset();
    flushPendingSwitch();
    std::string text = e.characters;
    const bool shortcut = has(e.flags, key_flags::control) || has(e.flags, key_flags::command);
    if (shortcut) {
        if (composer_) composer_->reset();
    } else if (composer_) {
        const auto r = composer_->compose(e.code, e.flags);
        if (r.kind == input::Composer::Kind::Pending) return;  // a dead key waits for the next one
        if (r.kind == input::Composer::Kind::Text) text = r.text;
    }
    if (!shortcut && typable(text)) {
        send_(Json{{"t", "text"}, {"s", text}});
        return;
    }
    if (text.empty() && !shortcut) return;
    pressed_.insert(*name);
    sendKey(*name, true, modifierMap(e.flags), e.repeat);
}

void RemoteScreenKeyboard::keyUp(const KeyEvent& e) {
    flushPendingSwitch();
    const auto name = keyName(e.code);
    if (!name || !pressed_.erase(*name)) return;
    sendKey(*name, false, modifierMap(e.flags));
}

void RemoteScreenKeyboard::flagsChanged(const KeyEvent& e) {
    const auto name = keyName(e.code);
    if (!name || !modifierKeyNames().contains(*name)) return;
    if ((*name == "MetaRight" && localKey == LocalShortcutKey::right) ||
        (*name == "MetaLeft" && localKey == LocalShortcutKey::left))
        return;  // the local shortcut key never reaches the remote computer
    std::uint64_t flag = key_flags::command;
    if (name->starts_with("Shift")) flag = key_flags::shift;
    else if (name->starts_with("Control")) flag = key_flags::control;
    else if (name->starts_with("Alt")) flag = key_flags::alt;
    const bool down = has(e.flags, flag);
    bool switched = false;
    if (pendingSwitch_) {
        if (flag == key_flags::command && !down) {
            send_(Json{{"t", "app-switch"}, {"shift", pendingSwitch_->mods.shift},
                       {"mods", keyboardModifierMap(e.flags, localKey).json()}});
            pendingSwitch_.reset();
            switched = true;
        } else {
            flushPendingSwitch();
        }
    }
    if (down && !switched) {
        if (!remoteIsMac) {
            pendingModifier_ = *name;
            return;
        }
    } else {
        if (pendingModifier_ == *name) {
            sendKey(*name, true, std::nullopt);
            sendKey(*name, false, std::nullopt);
        }
        pendingModifier_.reset();
        if (name->starts_with("Meta")) {
            for (const auto& code : pressed_) sendKey(code, false, std::nullopt);
            pressed_.clear();
            if (!has(e.flags, key_flags::command)) streamedTabs_ = 0;
        }
    }
    send_(Json{{"t", "mods"}, {"mods", keyboardModifierMap(e.flags, localKey).json()}});
}

std::optional<int> RemoteScreenKeyboard::appSwitchKey(std::uint16_t code, bool down, std::uint64_t flags, bool repeat) {
    const auto name = keyName(code);
    if (!name) return std::nullopt;
    pendingModifier_.reset();
    Modifiers mods = modifierMap(flags);
    mods.meta = true;
    if (*name == "Tab" && appSwitchGranted) {
        if (!down && pendingSwitch_) {
            pendingSwitch_->released = true;
            return std::nullopt;
        }
        if (down && !repeat && !pendingSwitch_ && streamedTabs_ == 0) {
            pendingSwitch_ = PendingSwitch{mods, false, ++pendingSwitchCount_};
            return pendingSwitch_->id;
        }
    }
    flushPendingSwitch();
    if (*name == "Tab" && down) ++streamedTabs_;
    if (down) pressed_.insert(*name);
    else pressed_.erase(*name);
    sendKey(*name, down, mods, repeat);
    return std::nullopt;
}

void RemoteScreenKeyboard::switchHoldEnded(int id) {
    if (pendingSwitch_ && pendingSwitch_->id == id) flushPendingSwitch();
}

void RemoteScreenKeyboard::flushPendingSwitch() {
    if (!pendingSwitch_) return;
    const PendingSwitch s = *pendingSwitch_;
    pendingSwitch_.reset();
    ++streamedTabs_;
    sendKey("Tab", true, s.mods);
    if (s.released) sendKey("Tab", false, s.mods);
    else pressed_.insert("Tab");
}

void RemoteScreenKeyboard::releaseHeldInput() {
    for (const auto& code : pressed_) sendKey(code, false, std::nullopt);
    pressed_.clear();
    pendingSwitch_.reset();
    streamedTabs_ = 0;
    pendingModifier_.reset();
}

}  // namespace kn
