#include "picture/lanes/screen_lanes_viewer.h"

#include <fmt/format.h>

#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

double seconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

// The viewer whose numbered messages this thread is handing to the decoders (under its lock).
thread_local const ScreenLanesViewer* delivering = nullptr;
thread_local std::deque<CodecBytes>* reentered = nullptr;

}  // namespace

std::shared_ptr<ScreenLanesViewer> ScreenLanesViewer::make(Limits limits) {
    return std::shared_ptr<ScreenLanesViewer>(new ScreenLanesViewer(limits));
}

ScreenLanesViewer::ScreenLanesViewer(Limits limits)
    : limits_(limits), timerQueue_(dispatch::makeSerialQueue("kestrelon.lanes.viewer")) {}

ScreenLanesViewer::~ScreenLanesViewer() {
    std::lock_guard guard(lock_);
    if (timer_) timer_->cancel();
}

std::uint32_t ScreenLanesViewer::expected() const {
    std::lock_guard guard(lock_);
    return expected_;
}
std::size_t ScreenLanesViewer::waitingCount() const {
    std::lock_guard guard(lock_);
    return waiting_.size();
}
void ScreenLanesViewer::setExpectedForTest(std::uint32_t n) {
    std::lock_guard guard(lock_);
    expected_ = confirmed_ = n;
}
std::int64_t ScreenLanesViewer::gapsGivenUp() const {
    std::lock_guard guard(lock_);
    return gapsGivenUp_;
}

void ScreenLanesViewer::startTimer() {
    progressAt_ = seconds();
    std::weak_ptr<ScreenLanesViewer> weak = weak_from_this();
    timer_.emplace(*timerQueue_, 100ms, [weak] {
        if (auto self = weak.lock()) self->timerTick();
    });
}

void ScreenLanesViewer::receive(CodecView message) {
    // A hook of ours that hands a message back on this thread: it waits until the current one is done.
    if (delivering == this && reentered) {
        reentered->emplace_back(message.begin(), message.end());
        return;
    }
    std::deque<CodecBytes> later;
    CodecBytes current(message.begin(), message.end());
    for (;;) {
        auto numberedMessage = lanes::readNumbered(current);
        if (!numberedMessage) {
            if (deliver) {
                delivering = this;
                reentered = &later;
                deliver(current);
                delivering = nullptr;
                reentered = nullptr;
            }
        } else {
            std::vector<CodecBytes> outgoing;
            bool anew = false;
            {
                std::lock_guard guard(lock_);
                delivering = this;
                reentered = &later;
                receiveNumbered(current, numberedMessage->number, outgoing, anew);
                delivering = nullptr;
                reentered = nullptr;
            }
            if (anew && askCodecAnew) askCodecAnew();
        }
        if (later.empty()) return;
        current = std::move(later.front());
        later.pop_front();
    }
}

void ScreenLanesViewer::receiveNumbered(CodecView m, std::uint32_t n, std::vector<CodecBytes>&, bool& anew) {
    if (!timer_) startTimer();
    if (lanes::before(n, expected_)) return;
    if (n - expected_ >= limits_.furthestAhead) {
        const double now = seconds();
        if (now - droppedLoggedAt_ >= 1) {
            droppedLoggedAt_ = now;
            log::write("viewer", fmt::format("screen lanes: message {} lies {} ahead of the next one – dropped", n, n - expected_));
        }
        return;
    }
    if (waiting_.contains(n)) return;
    const auto body = m.subspan(5);
    // A backlog past its bounds is given up: delivery skips to the lowest number held.
    if (waiting_.size() >= limits_.waitingCount || waitingBytes_ + std::int64_t(body.size()) > limits_.waitingBytes) {
        log::write("viewer", fmt::format("screen lanes: {} messages ({} KB) wait for number {} – skipped, the codec asked anew",
                                         waiting_.size(), waitingBytes_ / 1024, expected_));
        skipGap();
        anew = true;
        if (lanes::before(n, expected_) || waiting_.contains(n)) return;
    }
    waiting_.emplace(n, CodecBytes(body.begin(), body.end()));
    waitingBytes_ += std::int64_t(body.size());
    if (arrival) arrival(m, std::int64_t(waiting_.size()) - 1);
    deliverInOrder();
}

void ScreenLanesViewer::deliverInOrder() {
    for (auto it = waiting_.find(expected_); it != waiting_.end(); it = waiting_.find(expected_)) {
        CodecBytes body = std::move(it->second);
        waiting_.erase(it);
        waitingBytes_ -= std::int64_t(body.size());
        if (deliver) deliver(body);
        ++expected_;
        progressAt_ = seconds();
        gapAt_.reset();
        gapRequests_ = 0;
    }
}

void ScreenLanesViewer::skipGap() {
    if (waiting_.empty()) return;
    // The lowest held number: the one nearest ahead of `expected`.
    std::uint32_t lowest = waiting_.begin()->first;
    for (const auto& [n, body] : waiting_)
        if (n - expected_ < lowest - expected_) lowest = n;
    expected_ = lowest;
    ++gapsGivenUp_;
    deliverInOrder();
}

void ScreenLanesViewer::timerTick() {
    const double now = seconds();
    std::vector<CodecBytes> outgoing;
    std::deque<CodecBytes> later;
    bool anew = false;
    {
        std::lock_guard guard(lock_);
        if (expected_ != confirmed_ && now - confirmedAt_ >= 0.2) {
            outgoing.push_back(lanes::confirmation(expected_));
            confirmed_ = expected_;
            confirmedAt_ = now;
        }
        if (!waiting_.empty() && now - progressAt_ > 0.5 && now - askedAt_ > 0.5) {
            // A gap that stayed open through several requests is given up (the host may have let those
            // messages go); the codec is asked for anew so that a fresh set-up repairs the picture.
            if (gapAt_ == expected_ && gapRequests_ >= limits_.requestsBeforeSkip) {
                log::write("viewer", fmt::format("screen lanes: number {} never came after {} requests – skipped, the codec asked anew",
                                                 expected_, gapRequests_));
                delivering = this;
                reentered = &later;
                skipGap();
                delivering = nullptr;
                reentered = nullptr;
                anew = true;
            } else {
                std::uint32_t furthest = expected_;
                for (const auto& [n, body] : waiting_)
                    if (n - expected_ > furthest - expected_) furthest = n;
                std::vector<std::uint32_t> missing;
                for (std::uint32_t k = expected_; k != furthest && missing.size() < lanes::kMaxRequested; ++k)
                    if (!waiting_.contains(k)) missing.push_back(k);
                if (!missing.empty()) {
                    outgoing.push_back(lanes::request(missing));
                    askedAt_ = now;
                    if (gapAt_ != expected_) gapRequests_ = 0;
                    gapAt_ = expected_;
                    ++gapRequests_;
                }
            }
        }
    }
    if (send)
        for (auto& m : outgoing) send(std::move(m));
    if (anew && askCodecAnew) askCodecAnew();
    for (auto& m : later) receive(m);
}

void ScreenLanesViewer::confirmNow() {
    CodecBytes m;
    {
        std::lock_guard guard(lock_);
        m = lanes::confirmation(expected_);
        confirmed_ = expected_;
        confirmedAt_ = seconds();
    }
    if (send) send(std::move(m));
}

}  // namespace kn
