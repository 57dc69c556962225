// The viewer's answers: acknowledgements (round trips, how far ahead the encoder may run) and the
// request for the picture anew, which restarts the stream, the dictionary and the canvas.

#include <algorithm>

#include "picture/coders/piece_encoder.h"

namespace kn {

void PieceEncoder::receiveFeedback(CodecView message) {
    auto feedback = piece::readFeedback(message);
    if (!feedback) return;
    if (feedback->pictureAnew) {
        queue_->async([self = shared_from_this()] { self->pictureAnew(); });
        return;
    }
    const Time arrived = now();
    queue_->async([self = shared_from_this(), f = *feedback, arrived] { self->acknowledge(f.video, f.number, arrived); });
}

void PieceEncoder::acknowledge(bool video, std::uint32_t number, Time arrived) {
    auto& list = acks_.unconfirmed;
    auto found = std::find_if(list.begin(), list.end(), [&](const Acks::Sent& s) { return s.video == video && s.number == number; });
    if (found == list.end()) return;
    const Time sent = found->at;
    std::erase_if(list, [&](const Acks::Sent& s) { return s.video == video && s.at <= sent; });
    const bool trim = acks_.trips.size() >= 600 || (!acks_.trips.empty() && arrived - acks_.trips.front().first > 10);
    acks_.trips.emplace_back(arrived, arrived - sent);
    if (trim) std::erase_if(acks_.trips, [&](const auto& t) { return arrived - t.first > 10; });
    if (acks_.aheadWaits) {
        acks_.aheadWaits = false;
        encodeLatest();
    }
}

bool PieceEncoder::tooFarAhead(Time t) {
    if (format_ < 7 || acks_.unconfirmed.empty()) return false;
    const double age = t - acks_.unconfirmed.front().at;
    if (age > 5) {
        acks_.unconfirmed.clear();
        return false;
    }
    double limit = 0.36;
    if (!acks_.trips.empty()) {
        double best = acks_.trips.front().second;
        for (const auto& trip : acks_.trips) best = std::min(best, trip.second);
        limit = std::max(2.5 * std::min(best, 0.12) + 0.06, 0.18);
    }
    if (age > limit) {
        acks_.aheadAt = t;
        return true;
    }
    return false;
}

bool PieceEncoder::linkCongested(Time t) const {
    if (format_ < 7 || acks_.trips.empty() || t - acks_.trips.back().first >= 1) return false;
    if (acks_.aheadAt > 0 && t - acks_.aheadAt < 0.25) return true;
    double best = acks_.trips.front().second;
    for (const auto& trip : acks_.trips) best = std::min(best, trip.second);
    std::vector<double> newest;
    for (auto it = acks_.trips.rbegin(); it != acks_.trips.rend() && newest.size() < 5; ++it) newest.push_back(it->second);
    std::sort(newest.begin(), newest.end());
    return newest[newest.size() / 2] > 1.5 * best + 0.06;
}

void PieceEncoder::pictureAnew() {
    log("Kestrelon host: text codec: the viewer asks for the picture anew");
    restart();
    encodeLatest();
}

void PieceEncoder::restart() {
    acks_.unconfirmed.clear();
    link_.outbox.clear();
    link_.outboxBytes = 0;
    fresh_ = true;
    dict_.reset = true;
    if (stream_) stream_->reset();
    streamBroken_ = false;
    streamCount_ = 0;
    streamFresh_ = true;
    {
        std::lock_guard lock(waitingLock_);
        if (!latest_ && last_) latest_ = last_;
        latestRows_.reset();
    }
    queue_->async([self = shared_from_this()] { self->encodeLatest(); });
}

}  // namespace kn
