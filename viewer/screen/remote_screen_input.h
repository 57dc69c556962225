#pragma once
// The technician's pointer over the remote picture as input messages: moves with their reliable
// re-send once the pointer rests, parking on exit, buttons with the repair of releases this view never
// got, and paced scroll steps. Plain C++: events and times (seconds of the monotonic clock) come in as
// arguments, messages go out through the two send paths of the viewer, and the view runs the timers
// this object asks for.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "host/input/key_tables.h"
#include "platform/base/json.h"
#include "viewer/screen/remote_screen_geometry.h"

namespace kn {

struct InputSink {
    std::function<void(Json)> sendToRemote;        // reliable and in order
    std::function<void(Json)> sendPointerMessage;  // the pointer path
    std::function<void()> flushPendingSwitch;      // the keyboard's held app switch goes first
    std::function<void()> pressed;                 // a press clears the keyboard's pending modifier
};

// One button event over the view. `fraction` is its remote position, unclamped (none off the picture);
// `hardware` is the X button number when that button was seen down at the press.
struct ButtonEvent {
    int button = 0;  // 0 left, 2 right, 1 every other button
    std::optional<ViewPoint> fraction;
    Modifiers mods;
    double timestamp = 0;  // the event's time; 0 when unknown
    std::optional<std::uint32_t> hardware;
};

// Quartz's scroll-phase numbers, which the remote computer reads.
namespace scroll_phase {
inline constexpr int none = 0, began = 1, changed = 2, ended = 4, cancelled = 8, mayBegin = 128;
}
namespace momentum_phase {
inline constexpr int none = 0, began = 1, changed = 2, ended = 3;
}

struct ScrollEvent {
    double deltaX = 0;  // points when precise, lines otherwise
    double deltaY = 0;
    bool precise = false;
    int phase = scroll_phase::none;
    int momentum = momentum_phase::none;
};

class RemoteScreenInput {
public:
    explicit RemoteScreenInput(InputSink sink);

    static constexpr double kSettleDelay = 0.15;
    static constexpr double kButtonCheckInterval = 0.05;
    static constexpr double kScrollInterval = 1.0 / 60.0;
    static constexpr int kParkingMoves = 21;  // at k × 0.05 s, k = 0 … 20

    bool remoteReadsMoveButtons = false;

    // Moves. `sendMove` clamps and answers whether a move went out.
    bool sendMove(std::optional<ViewPoint> fraction, double now);
    bool sendMoveAtViewPoint(ViewPoint p, const ViewRect& picture, double now);
    void leave();  // "ml"
    // When a settle check is due (absolute time), while one is armed.
    std::optional<double> settleCheckAt() const;
    void settleCheck(double now);
    // Parking after an exit at the unclamped position: answers the target (none: no parking). Clears
    // a waiting settle move. Then the view calls parkStep for k = 0 … 20.
    std::optional<ViewPoint> parkOnExit(std::optional<ViewPoint> fraction, bool annotating);
    void parkStep(int k, ViewPoint target, bool pointerInside);

    // Buttons.
    void press(const ButtonEvent& event, double now);
    void release(const ButtonEvent& event, double now, bool lost = false);
    // The view runs the check every 0.05 s while this holds; checkButtons answers whether to go on.
    bool buttonCheckRunning() const { return buttonCheck_; }
    bool checkButtons(double now, Modifiers global, const std::function<bool(std::uint32_t)>& hardwareDown);
    void releaseAllButtons(std::string_view reason, double now);
    // A move came with no button down: every button still sent as down lost its release.
    void repairLostReleases(const ButtonEvent& moved, double now);
    std::uint64_t heldButtonsMask() const;
    bool holdsButton() const { return holdsButton_; }
    void setHoldsButton(bool held) { holdsButton_ = held; }
    bool isSent(int button) const { return sent_.contains(button); }
    // The remote computer let go of the button itself (its drag went local): its later release is not sent.
    void handOverButton(int button, double now) {
        if (sent_.erase(button)) releasedEarly_[button] = {now, false};
        holdsButton_ = false;
    }

    // Scrolling. Answers the time at which the view must call sendScrollSteps when steps wait.
    std::optional<double> scroll(const ScrollEvent& event, double now, double dataLimitUp, double peerDownLimit);
    void sendScrollSteps(double now);

    long pointerCount() const { return pointerCount_; }
    std::optional<ViewPoint> lastSentPoint() const { return lastSentPoint_; }
    std::optional<double> lastLocalMove() const { return lastLocalMove_; }

private:
    struct SentButton {
        double pressed = 0;
        std::optional<std::uint32_t> hardware;
        std::optional<double> upSince;
    };
    struct ReleasedEarly {
        double at = 0;
        bool byCheck = false;
    };

    Json moveMessage(ViewPoint at);
    void armSettle(Json move, double now);

    InputSink sink_;
    long pointerCount_ = 0;
    std::optional<ViewPoint> lastSentPoint_;
    std::optional<double> lastLocalMove_;
    std::optional<Json> settleMove_;
    double settleDue_ = 0;
    bool settleArmed_ = false;
    double settleCheckAt_ = 0;

    std::map<int, SentButton> sent_;
    std::map<int, ReleasedEarly> releasedEarly_;
    bool buttonCheck_ = false;
    double lastButtonCheck_ = 0;
    bool holdsButton_ = false;

    double accX_ = 0;
    double accY_ = 0;
    struct {
        long dx = 0, dy = 0;
        int phase = 0, momentum = 0;
    } waiting_;
    double lastScrollSent_ = 0;
    std::optional<double> scrollTimer_;
};

}  // namespace kn
