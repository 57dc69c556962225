// Keys, held modifiers, the application switcher and typed text.
#include "host/input/input_injector_state.h"
#include "host/input/message_keys.h"

namespace kn {

namespace {

constexpr std::uint16_t kReturn = 36;
constexpr std::uint16_t kTab = 48;
constexpr double kTypingPace = 0.016;
constexpr std::size_t kCharactersPerTick = 4;
constexpr std::size_t kLongText = 64;
constexpr std::size_t kRunUnits = 20;

Json modsOf(const Json& message) {
    return message.contains("mods") ? message["mods"] : Json();
}

std::size_t utf16Units(char32_t c) { return c >= 0x10000 ? 2 : 1; }

}  // namespace

void InputInjector::State::handleKey(const Json& message) {
    auto code = keys::string(message, "code");
    if (!code) return;
    auto found = webKeyCodes().find(*code);
    if (found == webKeyCodes().end()) return;
    std::uint16_t keyCode = found->second;
    bool down = keys::boolean(message, "down").value_or(false);
    if (modifierKeyNames().contains(*code)) {
        postKey(keyCode, down, modsFlags(heldMods) | (down ? flagOfKeyName(*code) : 0));
        return;
    }
    Modifiers mods = Modifiers::from(modsOf(message));
    setHeldMods(mods);
    std::uint64_t flags = modsFlags(mods);
    if (down && !keys::boolean(message, "repeat").value_or(false) && heldKeys.contains(keyCode))
        postKey(keyCode, false, flags);
    postKey(keyCode, down, flags);
    if (down) heldKeys.insert(keyCode);
    else heldKeys.erase(keyCode);
}

void InputInjector::State::handleAppSwitch(const Json& message) {
    // Window managers here switch applications with Alt+Tab, so the switcher holds Alt where the other
    // side's Command would be.
    Modifiers switcher = heldMods;
    switcher.shift = keys::boolean(message, "shift").value_or(false);
    switcher.alt = true;
    setHeldMods(switcher);
    std::uint64_t flags = modsFlags(switcher);
    if (heldKeys.erase(kTab)) postKey(kTab, false, flags);
    postKey(kTab, true, flags);
    postKey(kTab, false, flags);
    Modifiers after = Modifiers::from(modsOf(message));
    // The viewer holds its Command key through the switch; here that is Alt.
    if (after.meta) {
        after.meta = false;
        after.alt = true;
    }
    setHeldMods(after);
}

void InputInjector::State::handleText(const Json& message, const std::string& source) {
    auto s = keys::string(message, "s");
    if (!s || s->empty()) return;
    auto chars = typedCharacters(*s, kMaxTextCharacters);
    if (keys::boolean(message, "keys").value_or(false)) {
        if (queuedCount + chars.size() > kMaxQueuedCharacters) {
            note("a text beyond the typing queue's limit: dropped", "a text beyond the typing queue's limit: dropped");
            return;
        }
        queuedCount += chars.size();
        keysToType.push_back(Queued{source, {chars.begin(), chars.end()}});
        if (!typingKeys) {
            typingKeys = true;
            typeNextKeys();
        }
        return;
    }
    setHeldMods(Modifiers{});
    typeText(chars);
}

void InputInjector::State::typeLayoutKey(char32_t, const KeyboardLayout::Key& key) {
    setHeldMods(Modifiers{.shift = key.shift});
    std::uint64_t flags = modsFlags(heldMods);
    auto level3 = key.option ? layout.level3Key() : std::nullopt;
    if (level3) postKey(*level3, true, flags);
    postKey(key.code, true, flags);
    postKey(key.code, false, flags);
    if (level3) postKey(*level3, false, flags);
}

void InputInjector::State::typeText(const std::vector<std::u32string>& chars) {
    refreshLayout();
    if (chars.size() > kLongText) {
        // Runs of 20 UTF-16 units; a code point never splits across two runs.
        std::u32string text;
        for (const auto& c : chars) text += c;
        std::u32string run;
        std::size_t units = 0;
        for (char32_t c : text) {
            if (units + utf16Units(c) > kRunUnits) {
                typeUnicode(run);
                run.clear();
                units = 0;
            }
            run.push_back(c);
            units += utf16Units(c);
        }
        if (!run.empty()) typeUnicode(run);
        return;
    }
    for (const auto& c : chars) {
        auto key = c.size() == 1 ? layout.key(c[0]) : std::nullopt;
        if (key && !(key->option && !layout.level3Key())) typeLayoutKey(c[0], *key);
        else typeUnicode(c);
    }
    setHeldMods(Modifiers{});
}

void InputInjector::State::typeUnicode(const std::u32string& text) {
    markRemoteInput();
    device->typeText(text);
    scheduleSpareRestore();
}

void InputInjector::State::scheduleSpareRestore() {
    spareRestore.cancel();
    spareRestore = queue->asyncAfter(std::chrono::milliseconds(1100), [weak = weak_from_this()] {
        if (auto s = weak.lock()) s->device->restoreSpareKeys();
    });
}

void InputInjector::State::typeNextKeys() {
    if (enabled && !keysToType.empty()) {
        refreshLayout();
        std::size_t typed = 0;
        while (typed < kCharactersPerTick && !keysToType.empty()) {
            auto& front = keysToType.front();
            while (typed < kCharactersPerTick && !front.characters.empty()) {
                const std::u32string& c = front.characters.front();
                if (c == U"\n" || c == U"\r" || c == U"\r\n" || c == U"\t") {
                    setHeldMods(Modifiers{});
                    std::uint16_t code = c == U"\t" ? kTab : kReturn;
                    postKey(code, true, modsFlags(heldMods));
                    postKey(code, false, modsFlags(heldMods));
                } else if (auto key = c.size() == 1 ? layout.key(c[0]) : std::nullopt;
                           key && !(key->option && !layout.level3Key())) {
                    typeLayoutKey(c[0], *key);
                } else {
                    setHeldMods(Modifiers{});
                    typeUnicode(c);
                }
                front.characters.pop_front();
                if (queuedCount > 0) --queuedCount;
                ++typed;
            }
            if (front.characters.empty()) keysToType.pop_front();
        }
        queue->asyncAfter(std::chrono::microseconds(static_cast<int>(kTypingPace * 1e6)), [weak = weak_from_this()] {
            if (auto s = weak.lock()) s->typeNextKeys();
        });
        return;
    }
    keysToType.clear();
    queuedCount = 0;
    typingKeys = false;
    setHeldMods(Modifiers{});
}

void InputInjector::State::dropQueuedText(const std::optional<std::string>& source) {
    for (auto it = keysToType.begin(); it != keysToType.end();) {
        if (!source || it->source == *source) {
            queuedCount -= std::min(queuedCount, it->characters.size());
            it = keysToType.erase(it);
        } else {
            ++it;
        }
    }
}

void InputInjector::State::pressKey(std::uint16_t code, std::uint64_t flags) {
    if (!enabled) return;
    wakeIfAsleep();
    Modifiers remembered = heldMods;
    Modifiers wanted{.shift = (flags & 0x20000) != 0, .control = (flags & 0x40000) != 0,
                     .alt = (flags & 0x80000) != 0, .meta = (flags & 0x100000) != 0};
    setHeldMods(wanted);
    std::uint64_t keyFlags = modsFlags(wanted) | (flags & 0x800000);
    postKey(code, true, keyFlags);
    postKey(code, false, keyFlags);
    setHeldMods(remembered);
}

}  // namespace kn
