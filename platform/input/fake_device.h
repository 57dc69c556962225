#pragma once
// A device that records what would be posted, one line per event, for tests and fuzz harnesses.
//   "key 56 down 0x20002", "key 0 up 0x0", "press 0 at 10,20 click 2 0x0", "release ...", "move ...",
//   "drag 0 at 10,20 click 1 0x0 +0,4", "scroll -3 0 0x0", "text 'é'"

#include <map>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input/input.h"

namespace kn::input {

// A layout given as a table: (virtual code, shift, level 3) -> characters.
class FakeKeymap : public Keymap {
public:
    std::map<std::tuple<std::uint16_t, bool, bool>, std::u32string> keys;
    std::optional<std::uint16_t> level3;
    std::u32string characters(std::uint16_t code, bool shift, bool level3Held) const override;
    std::optional<std::uint16_t> level3Key() const override { return level3; }
    // The letters, digits and a few marks of a US keyboard.
    static std::shared_ptr<FakeKeymap> us();
};

class FakeDevice : public Device {
public:
    void key(std::uint16_t virtualCode, bool down, std::uint64_t flags) override;
    void mouse(MouseKind kind, int button, std::int64_t clickState, Point point, std::optional<Point> deltas,
               std::uint64_t flags) override;
    void scroll(std::int64_t vertical, std::int64_t horizontal, std::uint64_t flags) override;
    void typeText(const std::u32string& text) override;
    std::optional<Point> pointer() override;
    std::shared_ptr<const Keymap> keymap() override;
    bool keymapChanged() override;
    void restoreSpareKeys() override;

    // Takes the recorded lines.
    std::vector<std::string> take();
    void setPointer(std::optional<Point> p);
    void setKeymap(std::shared_ptr<const Keymap> keymap);

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::optional<Point> pointer_ = Point{0, 0};
    std::shared_ptr<const Keymap> keymap_ = FakeKeymap::us();
    bool changed_ = false;
};

}  // namespace kn::input
