// Pointer placement, moves, buttons and the wheel.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "host/input/input_injector_state.h"
#include "host/input/message_keys.h"

namespace kn {

namespace {

std::int64_t millisecondsSince(double then, double now) {
    return static_cast<std::int64_t>((now - then) * 1000);
}

}  // namespace

std::optional<input::Point> InputInjector::State::mapPointer(const Json& message) {
    auto fx = keys::number(message, "x");
    auto fy = keys::number(message, "y");
    if (!fx || !fy) return std::nullopt;
    display::DisplayID id = displayID;
    if (auto named = keys::uint32(message, "display")) {
        double t = now();
        bool active;
        if (activeChecked && activeChecked->id == *named && t - activeChecked->at < 0.5) {
            active = activeChecked->active;
        } else {
            auto ids = displays.activeDisplayIDs();
            active = *named == 0 ? ids.size() >= 2 : std::find(ids.begin(), ids.end(), *named) != ids.end();
            activeChecked = ActiveCheck{*named, active, t};
        }
        if (active) id = *named;
    }
    // 0.9999, not 1: a position on the last column must not land on the next display.
    auto clamp = [](double v) { return std::min(v > 0 ? v : 0.0, 0.9999); };
    double x = clamp(*fx), y = clamp(*fy);
    // X has no screen zoom that centres the pointer and this system guards no hot corners, so the
    // fractions map straight onto the display.
    display::Point p = displays.displayPoint(id, x, y);
    return input::Point{p.x, p.y};
}

std::optional<input::Point> InputInjector::State::edgePush(const Json& message) {
    auto x = keys::number(message, "x");
    auto y = keys::number(message, "y");
    if (!x || !y) return std::nullopt;
    if (*y >= 0.9995) return input::Point{0, 4};
    if (*x <= 0.0005) return input::Point{-4, 0};
    if (*x >= 0.9995) return input::Point{4, 0};
    return std::nullopt;
}

void InputInjector::State::handleMove(const Json& message, const std::string& source) {
    auto p = mapPointer(message);
    if (!p) return;
    if (auto bm = keys::int64(message, "bm")) letGoByMoves(*bm, keys::int64(message, "n"), source);
    int lowest = heldButtons.empty() ? -1 : *heldButtons.begin();
    postMouse(lowest < 0 ? input::MouseKind::Move : input::MouseKind::Drag, lowest < 0 ? 0 : lowest, 1,
              edgePush(message), *p);
    if (lowest == 0) {
        press.moves += 1;
        press.farthest = std::max(press.farthest, std::hypot(p->x - press.start.x, p->y - press.start.y));
    }
}

void InputInjector::State::handleButton(const Json& message, bool pressed, const std::string& source) {
    auto b64 = keys::int64(message, "b");
    if (!b64 || *b64 < 0 || *b64 > 2) {
        updatePointerOwner(source);
        return;
    }
    int b = static_cast<int>(*b64);
    auto n = keys::int64(message, "n");
    if (!admitButton(b, pressed, n, source, message)) {
        updatePointerOwner(source);
        return;
    }
    if (n) buttonNumbers[source][b] = *n;
    setHeldMods(Modifiers::from(message.contains("mods") ? message["mods"] : Json()));
    input::Point p = mapPointer(message).value_or(pointerNow());
    double t = now();
    if (pressed) {
        if (heldButtons.contains(b)) {
            auto at = pressedAt.find(b);
            std::int64_t ms = at == pressedAt.end() ? 0 : millisecondsSince(at->second.time, t);
            note("a press while button %d was still down here, %d ms after its press (its release never came): let go first",
                 fmt::format("a press while button {} was still down here, {} ms after its press (its release never "
                             "came): let go first", b, ms));
            if (b == 0) press.time = 0;
            releaseButton(b, lastInjectedPoint().value_or(p));
        } else if (letGoByMove.erase(b)) {
            note("a release that hadn't come by the next press: button %d let go by the technician's moves",
                 fmt::format("a release that hadn't come by the next press: button {} let go by the technician's moves", b));
        }
        if (b == 0) trackClickPress(p);
        std::int64_t count = 1;
        if (b == lastDown.button && t - lastDown.time < options.doubleClickInterval &&
            std::abs(p.x - lastDown.point.x) < 5 && std::abs(p.y - lastDown.point.y) < 5)
            count = lastDown.count + 1;
        lastDown = LastDown{t, p, b, count};
        heldButtons.insert(b);
        pressedAt[b] = PressedAt{n, t};
        postMouse(input::MouseKind::Press, b, count, std::nullopt, p);
    } else {
        if (b == 0) trackClickRelease(keys::int64(message, "held"));
        auto at = pressedAt.find(b);
        if (at != pressedAt.end()) noteRelease(message, b, millisecondsSince(at->second.time, t), false);
        heldButtons.erase(b);
        pressedAt.erase(b);
        postMouse(input::MouseKind::Release, b, b == lastDown.button ? lastDown.count : 1, std::nullopt, p);
    }
    updatePointerOwner(source);
}

bool InputInjector::State::admitButton(int b, bool pressed, std::optional<std::int64_t> n, const std::string& source,
                                       const Json& message) {
    if (n) {
        auto bySource = buttonNumbers.find(source);
        if (bySource != buttonNumbers.end()) {
            auto newest = bySource->second.find(b);
            if (newest != bySource->second.end() && newest->second >= *n) {
                if (!pressed && letGoByMove.contains(b)) {
                    noteLateRelease(b, message);
                    return false;
                }
                note("a %@ older than the newest of its button came late: dropped",
                     fmt::format("a {} older than the newest of its button came late: dropped",
                                 pressed ? "press" : "release"));
                return false;
            }
        }
    }
    if (pressed || heldButtons.contains(b)) return true;
    if (letGoByMove.contains(b)) noteLateRelease(b, message);
    else note("a release of a button not held here: dropped", "a release of a button not held here: dropped");
    if (n) {
        auto& newest = buttonNumbers[source];
        auto it = newest.find(b);
        if (it == newest.end() || it->second < *n) newest[b] = *n;
    }
    return false;
}

void InputInjector::State::letGoByMoves(std::int64_t mask, std::optional<std::int64_t> n, const std::string& source) {
    if (!n) return;
    for (int b : std::set<int>(heldButtons)) {
        if (b >= 0 && b < 64 && (mask >> b) & 1) continue;
        auto at = pressedAt.find(b);
        if (at != pressedAt.end() && at->second.n && *at->second.n >= *n) continue;
        std::optional<double> pressed;
        if (at != pressedAt.end()) pressed = at->second.time;
        letGoByMove[b] = LetGo{now(), pressed};
        auto& newest = buttonNumbers[source];
        auto it = newest.find(b);
        newest[b] = it == newest.end() ? *n : std::max(*n, it->second);
        input::Point point = lastInjectedPoint().value_or(pointerNow());
        if (b == 0) trackClickRelease(std::nullopt);
        releaseButton(b, point);
        if (heldButtons.empty()) pointerOwner.reset();
    }
}

void InputInjector::State::releaseButton(int b, input::Point point) {
    heldButtons.erase(b);
    pressedAt.erase(b);
    postMouse(input::MouseKind::Release, b, b == lastDown.button ? lastDown.count : 1, std::nullopt, point);
}

void InputInjector::State::noteLateRelease(int b, const Json& message) {
    auto it = letGoByMove.find(b);
    if (it == letGoByMove.end()) return;
    LetGo letGo = it->second;
    letGoByMove.erase(it);
    std::int64_t late = millisecondsSince(letGo.at, now());
    if (late >= 50)
        note("a release came %d ms after the technician's moves said the button was up (let go then)",
             fmt::format("a release came {} ms after the technician's moves said the button was up (let go then)", late));
    if (letGo.pressed) noteRelease(message, b, millisecondsSince(*letGo.pressed, letGo.at), true);
}

void InputInjector::State::noteRelease(const Json& message, int b, std::int64_t here, bool fromMoves) {
    auto held = keys::int64(message, "held");
    if (!held) return;
    if (keys::boolean(message, "lost").value_or(false)) {
        note("the technician's session window never got the release of button %d: their Mac found it up and sent it "
             "(held %d ms there, %d ms here)",
             fmt::format("the technician's session window never got the release of button {}: their Mac found it up "
                         "and sent it (held {} ms there, {} ms here)", b, *held, here));
        return;
    }
    std::int64_t late = here - *held;
    if (late > 150) {
        if (auto wait = keys::int64(message, "wait"))
            note("a release came %d ms late: button %d held %d ms there, %d ms here; %d ms of it before the "
                 "technician's session window got it",
                 fmt::format("a release came {} ms late: button {} held {} ms there, {} ms here; {} ms of it before "
                             "the technician's session window got it", late, b, *held, here, *wait));
        else
            note("a release came %d ms late: button %d held %d ms there, %d ms here",
                 fmt::format("a release came {} ms late: button {} held {} ms there, {} ms here", late, b, *held, here));
    } else if (fromMoves && here > 600) {
        note("a long press there too: button %d held %d ms there, %d ms here",
             fmt::format("a long press there too: button {} held {} ms there, {} ms here", b, *held, here));
    }
}

void InputInjector::State::trackClickPress(input::Point p) {
    press = Press{now(), p, 0, 0, 0};
}

void InputInjector::State::trackClickRelease(std::optional<std::int64_t> held) {
    if (press.time <= 0) {
        note("a release without its press", "a release without its press");
        return;
    }
    std::int64_t ms = millisecondsSince(press.time, now());
    if (press.heldBack > 0 || ms > 600 || (press.moves > 0 && press.farthest < 4)) {
        if (held)
            note("a click of %d ms (%d ms on the technician's Mac), %d moves (at most %.1f pt from where it was "
                 "pressed), %d of another session's input held back meanwhile",
                 fmt::format("a click of {} ms ({} ms on the technician's Mac), {} moves (at most {:.1f} pt from "
                             "where it was pressed), {} of another session's input held back meanwhile",
                             ms, *held, press.moves, press.farthest, press.heldBack));
        else
            note("a click of %d ms, %d moves (at most %.1f pt from where it was pressed), %d of another session's "
                 "input held back meanwhile",
                 fmt::format("a click of {} ms, {} moves (at most {:.1f} pt from where it was pressed), {} of another "
                             "session's input held back meanwhile",
                             ms, press.moves, press.farthest, press.heldBack));
    }
    press.time = 0;
}

void InputInjector::State::updatePointerOwner(const std::string& source) {
    if (heldButtons.empty()) pointerOwner.reset();
    else if (!pointerOwner) pointerOwner = source;
}

void InputInjector::State::handleWheel(const Json& message) {
    std::int64_t dx = keys::int32(message, "dx").value_or(0);
    std::int64_t dy = keys::int32(message, "dy").value_or(0);
    std::int64_t ph = keys::int64(message, "ph").value_or(0);
    std::int64_t mo = keys::int64(message, "mo").value_or(0);
    if (dx == 0 && dy == 0 && ph == 0 && mo == 0) return;
    // Negated in 64 bits, so that the lowest 32-bit amount keeps its size. Phases have no X meaning.
    markRemoteInput();
    device->scroll(-dy, -dx, modsFlags(heldMods));
}

}  // namespace kn
