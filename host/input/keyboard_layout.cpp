#include "host/input/keyboard_layout.h"

#include <array>
#include <vector>

namespace kn {

namespace {

constexpr std::array<std::uint16_t, 18> kNumericPad{65, 67, 69, 71, 75, 76, 78, 81, 82,
                                                    83, 84, 85, 86, 87, 88, 89, 91, 92};

bool isNumericPad(std::uint16_t code) {
    for (auto c : kNumericPad)
        if (c == code) return true;
    return false;
}

// Control and format characters (general categories Cc and Cf) type nothing visible.
bool isControl(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case 0xAD: case 0x61C: case 0x6DD: case 0x70F: case 0x180E: case 0xFEFF: return true;
        default: break;
    }
    return (c >= 0x600 && c <= 0x605) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB) ||
           (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

void KeyboardLayout::rebuild(const input::Keymap* keymap) {
    if (!keymap) return;
    std::vector<std::uint16_t> main;
    for (std::uint16_t code = 0; code < 128; ++code)
        if (!isNumericPad(code)) main.push_back(code);
    std::vector<std::uint16_t> pad(kNumericPad.begin(), kNumericPad.end());
    const std::pair<bool, bool> combinations[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    std::map<char32_t, Key> table;
    for (const auto* pass : {&main, &pad})
        for (auto [shift, option] : combinations)
            for (std::uint16_t code : *pass) {
                std::u32string typed = keymap->characters(code, shift, option);
                if (typed.size() != 1 || isControl(typed[0])) continue;
                table.emplace(typed[0], Key{code, shift, option});
            }
    std::lock_guard guard(lock_);
    table_ = std::move(table);
    level3Key_ = keymap->level3Key();
}

std::optional<KeyboardLayout::Key> KeyboardLayout::key(char32_t character) const {
    std::lock_guard guard(lock_);
    auto it = table_.find(character);
    if (it == table_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::uint16_t> KeyboardLayout::level3Key() const {
    std::lock_guard guard(lock_);
    return level3Key_;
}

}  // namespace kn
