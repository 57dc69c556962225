#include "platform/input/fake_device.h"

#include <fmt/format.h>

namespace kn::input {

namespace {

std::string utf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

std::u32string FakeKeymap::characters(std::uint16_t code, bool shift, bool level3Held) const {
    auto it = keys.find({code, shift, level3Held});
    return it == keys.end() ? std::u32string() : it->second;
}

std::shared_ptr<FakeKeymap> FakeKeymap::us() {
    auto map = std::make_shared<FakeKeymap>();
    const std::pair<std::uint16_t, char32_t> letters[] = {
        {0, 'a'},  {11, 'b'}, {8, 'c'},  {2, 'd'},  {14, 'e'}, {3, 'f'},  {5, 'g'},  {4, 'h'},  {34, 'i'},
        {38, 'j'}, {40, 'k'}, {37, 'l'}, {46, 'm'}, {45, 'n'}, {31, 'o'}, {35, 'p'}, {12, 'q'}, {15, 'r'},
        {1, 's'},  {17, 't'}, {32, 'u'}, {9, 'v'},  {13, 'w'}, {7, 'x'},  {16, 'y'}, {6, 'z'}};
    for (auto [code, c] : letters) {
        map->keys[{code, false, false}] = std::u32string(1, c);
        map->keys[{code, true, false}] = std::u32string(1, c - 'a' + 'A');
    }
    const std::tuple<std::uint16_t, char32_t, char32_t> marks[] = {
        {18, '1', '!'}, {19, '2', '@'}, {20, '3', '#'}, {43, ',', '<'}, {47, '.', '>'}, {50, '`', '~'},
        {49, ' ', ' '}, {83, '1', 0}};
    for (auto [code, plain, shifted] : marks) {
        map->keys[{code, false, false}] = std::u32string(1, plain);
        if (shifted) map->keys[{code, true, false}] = std::u32string(1, shifted);
    }
    return map;
}

void FakeDevice::key(std::uint16_t virtualCode, bool down, std::uint64_t flags) {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("key {} {} {:#x}", virtualCode, down ? "down" : "up", flags));
}

void FakeDevice::mouse(MouseKind kind, int button, std::int64_t clickState, Point point,
                       std::optional<Point> deltas, std::uint64_t flags) {
    static const char* names[] = {"move", "drag", "press", "release"};
    std::string line = fmt::format("{} {} at {},{} click {} {:#x}", names[static_cast<int>(kind)], button, point.x,
                                   point.y, clickState, flags);
    if (deltas) line += fmt::format(" {:+},{:+}", deltas->x, deltas->y);
    std::lock_guard lock(mutex_);
    pointer_ = point;
    events_.push_back(std::move(line));
}

void FakeDevice::scroll(std::int64_t vertical, std::int64_t horizontal, std::uint64_t flags) {
    std::lock_guard lock(mutex_);
    events_.push_back(fmt::format("scroll {} {} {:#x}", vertical, horizontal, flags));
}

void FakeDevice::typeText(const std::u32string& text) {
    std::lock_guard lock(mutex_);
    events_.push_back("text '" + utf8(text) + "'");
}

std::optional<Point> FakeDevice::pointer() {
    std::lock_guard lock(mutex_);
    return pointer_;
}

std::shared_ptr<const Keymap> FakeDevice::keymap() {
    std::lock_guard lock(mutex_);
    return keymap_;
}

bool FakeDevice::keymapChanged() {
    std::lock_guard lock(mutex_);
    return std::exchange(changed_, false);
}

void FakeDevice::restoreSpareKeys() {}

std::vector<std::string> FakeDevice::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
}

void FakeDevice::setPointer(std::optional<Point> p) {
    std::lock_guard lock(mutex_);
    pointer_ = p;
}

void FakeDevice::setKeymap(std::shared_ptr<const Keymap> keymap) {
    std::lock_guard lock(mutex_);
    keymap_ = std::move(keymap);
    changed_ = true;
}

}  // namespace kn::input
