#pragma once
// The injector's fields and inner operations, shared by its files. Used only on the injector's queue.

#include <string_view>

#include "host/input/input_injector.h"

namespace kn {

struct InputInjector::State : std::enable_shared_from_this<InputInjector::State> {
    struct LastDown {
        double time = 0;
        input::Point point;
        int button = -1;
        std::int64_t count = 0;
    };
    struct Press {
        double time = 0;
        input::Point start;
        std::int64_t moves = 0;
        double farthest = 0;
        std::int64_t heldBack = 0;
    };
    struct PressedAt {
        std::optional<std::int64_t> n;
        double time = 0;
    };
    struct LetGo {
        double at = 0;
        std::optional<double> pressed;
    };
    struct ActiveCheck {
        display::DisplayID id = 0;
        bool active = false;
        double at = 0;
    };
    // Characters queued by one session's "text", typed in arrival order.
    struct Queued {
        std::string source;
        std::deque<std::u32string> characters;
    };

    std::shared_ptr<input::Device> device;
    Displays displays;
    Options options;
    std::shared_ptr<dispatch::Queue> queue;
    KeyboardLayout layout;
    bool layoutBuilt = false;

    display::DisplayID displayID = 0;
    bool enabled = true;
    Modifiers heldMods;
    std::set<int> heldButtons;
    std::set<std::uint16_t> heldKeys;
    LastDown lastDown;
    Press press;
    std::map<std::string, double> lastNote;
    std::map<std::string, std::map<int, std::int64_t>> buttonNumbers;
    std::map<int, PressedAt> pressedAt;
    std::map<int, LetGo> letGoByMove;
    std::optional<std::string> noteSource;
    std::optional<std::string> pointerOwner;
    double lastWake = 0;
    double lastSleepCheck = -100;
    std::optional<ActiveCheck> activeChecked;
    double lastInjectedAt = -100;
    bool consoleCached = true;
    double consoleCheckedAt = 0;
    std::deque<Queued> keysToType;
    std::size_t queuedCount = 0;
    bool typingKeys = false;
    dispatch::WorkItem spareRestore;

    // Seconds on the dispatch clock.
    static double now();

    void handleMessage(const Json& message);
    void wakeIfAsleep();
    void note(std::string_view format, const std::string& text);
    void setHeldMods(const Modifiers& wanted);
    void markRemoteInput();
    void checkConsole();
    void postKey(std::uint16_t code, bool down, std::uint64_t flags);
    void releaseEverything();
    void sessionEnded(const std::string& source);
    void refreshLayout();

    // Pointer placement.
    std::optional<input::Point> mapPointer(const Json& message);
    std::optional<input::Point> edgePush(const Json& message);
    input::Point pointerNow();

    // Moves, buttons and wheel.
    void postMouse(input::MouseKind kind, int button, std::int64_t clickState, std::optional<input::Point> deltas,
                   input::Point point);
    void handleMove(const Json& message, const std::string& source);
    void handleButton(const Json& message, bool pressed, const std::string& source);
    void handleWheel(const Json& message);
    bool admitButton(int b, bool pressed, std::optional<std::int64_t> n, const std::string& source, const Json& message);
    void letGoByMoves(std::int64_t mask, std::optional<std::int64_t> n, const std::string& source);
    void releaseButton(int b, input::Point point);
    void noteLateRelease(int b, const Json& message);
    void noteRelease(const Json& message, int b, std::int64_t here, bool fromMoves);
    void trackClickPress(input::Point p);
    void trackClickRelease(std::optional<std::int64_t> held);
    void updatePointerOwner(const std::string& source);

    // Keys and text.
    void handleKey(const Json& message);
    void handleAppSwitch(const Json& message);
    void handleText(const Json& message, const std::string& source);
    void typeText(const std::vector<std::u32string>& characters);
    void typeUnicode(const std::u32string& text);
    void typeNextKeys();
    void typeLayoutKey(char32_t c, const KeyboardLayout::Key& key);
    void pressKey(std::uint16_t code, std::uint64_t flags);
    void dropQueuedText(const std::optional<std::string>& source);
    void scheduleSpareRestore();
};

// UTF-8 to characters; a broken sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view text);
// The user-visible characters of a UTF-8 text (a letter with its marks, an emoji with its joiners, a
// carriage return with its line feed), at most `limit` of them.
std::vector<std::u32string> typedCharacters(std::string_view text, std::size_t limit);

}  // namespace kn
