#include "viewer/screen/remote_screen_input.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "platform/log/log.h"

namespace kn {

namespace {

// Whole milliseconds, truncated; never negative. Event times are whole milliseconds held in seconds, so
// a difference like 0.49 comes back as 0.48999…: a nanosecond of slack keeps it at 490.
long millis(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    return static_cast<long>(seconds * 1000.0 + 1e-6);
}

// The event's own time when it is usable, else now.
double eventTime(double timestamp, double now) {
    return timestamp > 0 && timestamp <= now ? timestamp : now;
}

}  // namespace

RemoteScreenInput::RemoteScreenInput(InputSink sink) : sink_(std::move(sink)) {}

Json RemoteScreenInput::moveMessage(ViewPoint at) {
    Json m{{"t", "mm"}, {"x", at.x}, {"y", at.y}, {"n", ++pointerCount_}};
    if (remoteReadsMoveButtons) m["bm"] = heldButtonsMask();
    return m;
}

void RemoteScreenInput::armSettle(Json move, double now) {
    settleMove_ = std::move(move);
    settleDue_ = now + kSettleDelay;
    if (!settleArmed_) {
        settleArmed_ = true;
        settleCheckAt_ = now + kSettleDelay;
    }
}

bool RemoteScreenInput::sendMove(std::optional<ViewPoint> fraction, double now) {
    const auto fields = positionFields(fraction, true);
    if (!fields) return false;
    lastLocalMove_ = now;
    lastSentPoint_ = *fields;
    Json m = moveMessage(*fields);
    sink_.sendPointerMessage(m);
    armSettle(std::move(m), now);
    return true;
}

bool RemoteScreenInput::sendMoveAtViewPoint(ViewPoint p, const ViewRect& picture, double now) {
    if (!(picture.width > 0) || !(picture.height > 0)) return false;
    const auto fields = positionFields(viewPointFraction(p, picture), true);
    if (!fields) return false;
    lastSentPoint_ = *fields;
    Json m = moveMessage(*fields);
    sink_.sendPointerMessage(m);
    armSettle(std::move(m), now);
    return true;
}

void RemoteScreenInput::leave() { sink_.sendPointerMessage(Json{{"t", "ml"}}); }

std::optional<double> RemoteScreenInput::settleCheckAt() const {
    if (!settleArmed_) return std::nullopt;
    return settleCheckAt_;
}

void RemoteScreenInput::settleCheck(double now) {
    if (!settleArmed_) return;
    if (settleDue_ - now > 0.001) {
        settleCheckAt_ = settleDue_;
        return;
    }
    settleArmed_ = false;
    if (settleMove_) {
        Json m = std::move(*settleMove_);
        settleMove_.reset();
        sink_.sendToRemote(std::move(m));
    }
}

std::optional<ViewPoint> RemoteScreenInput::parkOnExit(std::optional<ViewPoint> fraction, bool annotating) {
    if (annotating || !fraction) return std::nullopt;
    auto target = parkTarget(*fraction);
    if (target) settleMove_.reset();
    return target;
}

void RemoteScreenInput::parkStep(int k, ViewPoint target, bool pointerInside) {
    if (k < 0 || k >= kParkingMoves || (k > 0 && pointerInside)) return;
    sink_.sendToRemote(Json{{"t", "mm"}, {"x", target.x}, {"y", target.y}, {"n", ++pointerCount_}});
}

void RemoteScreenInput::press(const ButtonEvent& e, double now) {
    if (sink_.pressed) sink_.pressed();
    if (sink_.flushPendingSwitch) sink_.flushPendingSwitch();
    const auto fields = positionFields(e.fraction, false);
    if (!fields) return;  // off the remote display: neither sent nor remembered
    Json m{{"t", "md"}, {"x", fields->x}, {"y", fields->y}, {"b", e.button}, {"mods", e.mods.json()},
           {"n", ++pointerCount_}};
    releasedEarly_.erase(e.button);
    sent_[e.button] = SentButton{eventTime(e.timestamp, now), e.hardware, std::nullopt};
    if (e.hardware && !buttonCheck_) {
        buttonCheck_ = true;
        lastButtonCheck_ = now;
    }
    sink_.sendToRemote(std::move(m));
}

void RemoteScreenInput::release(const ButtonEvent& e, double now, bool lost) {
    const auto sent = sent_.find(e.button);
    if (sent == sent_.end()) {
        const auto early = releasedEarly_.find(e.button);
        if (early != releasedEarly_.end()) {
            const ReleasedEarly was = early->second;
            releasedEarly_.erase(early);
            if (was.byCheck)
                log::write("viewer", fmt::format("button {}'s own release came after all, {} ms after the one "
                                                 "sent for it", e.button, millis(now - was.at)));
            return;
        }
    }
    if (sink_.flushPendingSwitch) sink_.flushPendingSwitch();
    const auto fields = positionFields(e.fraction, false);
    Json m{{"t", "mu"}, {"b", e.button}, {"mods", e.mods.json()}, {"n", ++pointerCount_}};
    if (fields) {
        m["x"] = fields->x;
        m["y"] = fields->y;
    }
    if (sent != sent_.end()) {
        const double pressed = sent->second.pressed;
        sent_.erase(sent);
        const double t = eventTime(e.timestamp, now);
        m["held"] = millis(t - pressed);
        const long w = millis(now - t);
        if (w >= 20) m["wait"] = w;
        if (w >= 500)
            log::write("viewer", fmt::format("the release of button {} waited {} ms before this view got it",
                                             e.button, w));
    }
    if (lost) m["lost"] = true;
    sink_.sendToRemote(std::move(m));
    if (remoteReadsMoveButtons && fields) {
        sink_.sendPointerMessage(Json{{"t", "mm"}, {"x", fields->x}, {"y", fields->y},
                                      {"n", ++pointerCount_}, {"bm", heldButtonsMask()}});
    }
}

bool RemoteScreenInput::checkButtons(double now, Modifiers global,
                                     const std::function<bool(std::uint32_t)>& hardwareDown) {
    const double gap = now - lastButtonCheck_;
    lastButtonCheck_ = now;
    const bool tracked = std::any_of(sent_.begin(), sent_.end(), [](const auto& s) { return s.second.hardware; });
    if (!tracked) {
        buttonCheck_ = false;
        return false;
    }
    std::vector<int> lostButtons;
    for (auto& [button, s] : sent_) {
        if (!s.hardware) continue;
        if (hardwareDown(*s.hardware)) {
            s.upSince.reset();
        } else if (gap >= 0.1 || !s.upSince) {
            s.upSince = now;  // a late tick only starts the observation
        } else if (now - *s.upSince >= 0.09) {
            lostButtons.push_back(button);
        }
    }
    for (int button : lostButtons) {
        const SentButton s = sent_[button];
        sent_.erase(button);
        releasedEarly_[button] = {now, true};
        if (button == 0) holdsButton_ = false;
        log::write("viewer", fmt::format("button {} is up here, but its release never came to this view – sent now",
                                         button));
        sink_.sendToRemote(Json{{"t", "mu"}, {"b", button}, {"n", ++pointerCount_},
                                {"held", millis(*s.upSince - s.pressed)}, {"lost", true},
                                {"mods", global.json()}});
    }
    return true;
}

void RemoteScreenInput::releaseAllButtons(std::string_view reason, double now) {
    for (const auto& [button, s] : sent_) {
        log::write("viewer", fmt::format("button {} let go on the remote computer ({})", button, reason));
        sink_.sendToRemote(Json{{"t", "mu"}, {"b", button}, {"n", ++pointerCount_}, {"held", millis(now - s.pressed)}});
        releasedEarly_[button] = {now, false};
    }
    sent_.clear();
}

void RemoteScreenInput::repairLostReleases(const ButtonEvent& moved, double now) {
    std::vector<int> buttons;
    for (const auto& entry : sent_) buttons.push_back(entry.first);
    for (int button : buttons) {
        log::write("viewer", fmt::format("button {} is up, but its release never came here – sent now", button));
        ButtonEvent e = moved;
        e.button = button;
        release(e, now, true);
    }
}

std::uint64_t RemoteScreenInput::heldButtonsMask() const {
    std::uint64_t mask = 0;
    for (const auto& entry : sent_)
        if (entry.first >= 0 && entry.first < 64) mask |= std::uint64_t{1} << entry.first;
    return mask;
}

std::optional<double> RemoteScreenInput::scroll(const ScrollEvent& e, double now, double dataLimitUp,
                                                 double peerDownLimit) {
    if (sink_.flushPendingSwitch) sink_.flushPendingSwitch();
    if (!std::isfinite(e.deltaX) || !std::isfinite(e.deltaY)) return scrollTimer_;
    const double factor = e.precise ? 1.0 : 40.0;
    accX_ -= e.deltaX * factor;
    accY_ -= e.deltaY * factor;
    const double wholeX = std::trunc(accX_);
    const double wholeY = std::trunc(accY_);
    const int ph = e.phase;
    const int mo = e.momentum;
    bool now_ = true;
    if (mo != momentum_phase::began && (ph == scroll_phase::none || ph == scroll_phase::changed)) {
        if (wholeX == 0 && wholeY == 0 && mo != momentum_phase::ended) return scrollTimer_;
        now_ = mo == momentum_phase::ended;
    }
    accX_ -= wholeX;
    accY_ -= wholeY;
    if (now_) sendScrollSteps(now);
    waiting_.dx += static_cast<long>(wholeX);
    waiting_.dy += static_cast<long>(wholeY);
    waiting_.phase = ph;
    waiting_.momentum = mo;
    const double L = std::isfinite(dataLimitUp) && dataLimitUp > 0 ? std::min(dataLimitUp, 1e10) : 0;
    const double P = std::isfinite(peerDownLimit) && peerDownLimit > 0 ? peerDownLimit : 0;
    const double limit = L > 0 && P > 0 ? std::min(L, P) : std::max(L, P);
    if (now_ || !(limit > 0 && limit <= 250000)) {
        sendScrollSteps(now);
        return std::nullopt;
    }
    if (now - lastScrollSent_ >= kScrollInterval) {
        sendScrollSteps(now);
        return std::nullopt;
    }
    if (!scrollTimer_) scrollTimer_ = lastScrollSent_ + kScrollInterval;
    return scrollTimer_;
}

void RemoteScreenInput::sendScrollSteps(double now) {
    scrollTimer_.reset();
    if (waiting_.dx == 0 && waiting_.dy == 0 && waiting_.phase == 0 && waiting_.momentum == 0) return;
    lastScrollSent_ = now;
    Json m{{"t", "wh"}, {"dx", waiting_.dx}, {"dy", waiting_.dy}};
    if (waiting_.phase != 0) m["ph"] = waiting_.phase;
    if (waiting_.momentum != 0) m["mo"] = waiting_.momentum;
    waiting_ = {};
    sink_.sendToRemote(std::move(m));
}

}  // namespace kn
