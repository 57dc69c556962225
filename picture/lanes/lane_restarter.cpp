#include "picture/lanes/lane_restarter.h"

#include <fmt/format.h>

#include <atomic>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {

extern std::atomic<bool> detailedLogging;

using webrtc::ConnectionState;
using webrtc::SignalingState;

namespace {

constexpr double kAnswerWait = 15.0;
constexpr double kDownWait = 5.0;
constexpr int kMostTries = 3;

class PeerRestartable final : public RestartableConnection {
public:
    explicit PeerRestartable(std::shared_ptr<webrtc::PeerConnection> pc) : pc_(std::move(pc)) {}
    SignalingState signalingState() const override { return pc_->signalingState(); }
    ConnectionState connectionState() const override { return pc_->connectionState(); }
    void restartIce() override { pc_->restartIce(); }
    void createOffer(webrtc::PeerConnection::DescriptionDone done) override { pc_->createOffer({}, std::move(done)); }
    void setLocalDescription(webrtc::SessionDescription d, webrtc::PeerConnection::Done done) override {
        pc_->setLocalDescription(std::move(d), std::move(done));
    }
    void rollback(webrtc::PeerConnection::Done done) override { pc_->rollback(std::move(done)); }

private:
    std::shared_ptr<webrtc::PeerConnection> pc_;
};

void detailed(const std::string& sentence) {
    if (detailedLogging) log::write("host", sentence);
}

}  // namespace

std::shared_ptr<RestartableConnection> RestartableConnection::of(std::shared_ptr<webrtc::PeerConnection> pc) {
    return std::make_shared<PeerRestartable>(std::move(pc));
}

std::shared_ptr<LaneRestarter> LaneRestarter::make(std::shared_ptr<RestartableConnection> pc, std::string name,
                                                   std::function<void(std::string)> offer, std::function<void(bool)> hold) {
    return std::shared_ptr<LaneRestarter>(new LaneRestarter(std::move(pc), std::move(name), std::move(offer), std::move(hold)));
}

LaneRestarter::LaneRestarter(std::shared_ptr<RestartableConnection> pc, std::string name, std::function<void(std::string)> offer,
                             std::function<void(bool)> hold)
    : pc_(std::move(pc)), name_(std::move(name)), offer_(std::move(offer)), hold_(std::move(hold)) {}

bool LaneRestarter::lost() const {
    auto s = pc_->connectionState();
    return s == ConnectionState::disconnected || s == ConnectionState::failed || (s == ConnectionState::connecting && tries_ > 0);
}

void LaneRestarter::later(double seconds, std::move_only_function<void(LaneRestarter&)> work) {
    std::weak_ptr<LaneRestarter> weak = weak_from_this();
    auto delay = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
    dispatch::mainQueue().asyncAfter(delay, [weak, work = std::move(work)]() mutable {
        if (auto self = weak.lock()) work(*self);
    });
}

void LaneRestarter::restart(const std::string& reason) {
    if (closed_ || offered_ || pc_->signalingState() != SignalingState::stable) return;
    if (pc_->connectionState() != ConnectionState::connected) ++tries_;
    const int attempt = ++attempt_;
    offered_ = true;
    if (hold_) hold_(true);
    pc_->restartIce();
    detailed(fmt::format("{} starts again ({}, {})", name_, reason, tries_));
    std::weak_ptr<LaneRestarter> weak = weak_from_this();
    pc_->createOffer([weak, attempt](Result<webrtc::SessionDescription> offer) {
        auto self = weak.lock();
        if (!self) return;
        if (!offer) {
            dispatch::mainQueue().async([weak, attempt] {
                if (auto s = weak.lock()) s->checkAnswer(attempt);
            });
            return;
        }
        auto sdp = offer->sdp;
        self->pc_->setLocalDescription(std::move(*offer), [weak, attempt, sdp](Result<void> set) {
            dispatch::mainQueue().async([weak, attempt, sdp, ok = bool(set)] {
                auto s = weak.lock();
                if (!s) return;
                if (!ok || s->closed_ || s->attempt_ != attempt) return s->checkAnswer(attempt);
                if (s->offer_) s->offer_(sdp);
                s->later(kAnswerWait, [attempt](LaneRestarter& r) { r.checkAnswer(attempt); });
            });
        });
    });
}

void LaneRestarter::checkAnswer(int attempt) {
    if (attempt != attempt_ || !offered_) return;
    if (pc_->signalingState() == SignalingState::haveLocalOffer) {
        detailed(fmt::format("{} no answer to its new offer: taken back", name_));
        takeBack({});
    } else {
        offered_ = false;
    }
    if (closed_) return;
    if (wasConnected_ && lost() && tries_ >= 1 && tries_ <= kMostTries)
        later(2.0 * double(1 << tries_), [](LaneRestarter& r) { r.retry("again", false); });
}

void LaneRestarter::retry(const std::string& reason, bool alsoWhenConnected) {
    if (closed_ || offered_) return;
    if (wasConnected_ && lost()) {
        if (tries_ > kMostTries) return;
        restart(reason);
    } else if (alsoWhenConnected && pc_->connectionState() == ConnectionState::connected) {
        restart(reason);
    }
}

void LaneRestarter::connectionChanged(ConnectionState state) {
    switch (state) {
    case ConnectionState::connected:
        tries_ = 0;
        wasConnected_ = true;
        break;
    case ConnectionState::disconnected:
        later(kDownWait, [](LaneRestarter& r) {
            if (r.wasConnected_ && r.lost()) r.retry("down", false);
        });
        break;
    case ConnectionState::failed:
        if (closed_ || offered_) break;
        if (wasConnected_ && lost() && tries_ <= kMostTries) restart("failed");
        break;
    default:
        break;
    }
}

void LaneRestarter::networkChanged() {
    if (closed_ || !wasConnected_ || !lost()) return;
    tries_ = 0;
    if (!offered_) return restart("the network changed");
    offered_ = false;
    ++attempt_;
    if (pc_->signalingState() == SignalingState::haveLocalOffer) {
        std::weak_ptr<LaneRestarter> weak = weak_from_this();
        pc_->rollback([weak](Result<void>) {
            dispatch::mainQueue().async([weak] {
                if (auto s = weak.lock()) s->restart("the network changed");
            });
        });
        if (hold_) hold_(false);
    } else {
        if (hold_) hold_(false);
        restart("the network changed");
    }
}

void LaneRestarter::takeBack(std::move_only_function<void()> then) {
    offered_ = false;
    ++attempt_;
    if (pc_->signalingState() == SignalingState::haveLocalOffer) {
        auto shared = std::make_shared<std::move_only_function<void()>>(std::move(then));
        pc_->rollback([shared](Result<void>) {
            dispatch::mainQueue().async([shared] {
                if (*shared) (*shared)();
            });
        });
        if (hold_) hold_(false);
    } else {
        if (hold_) hold_(false);
        if (then) then();
    }
}

}  // namespace kn
