#include "connect/far_relay_check.h"

#include <fmt/format.h>

#include "platform/log/log.h"

namespace kn {

std::shared_ptr<FarRelayCheck> FarRelayCheck::create(const std::shared_ptr<webrtc::Factory>& factory,
                                                     const std::vector<IceServerConfig>& sessionServers, ControlSignal signal) {
    auto relay = FarRelayProbe::create(factory, "relay", farRelayServers(sessionServers), signal);
    if (!relay) return nullptr;
    auto direct = FarRelayProbe::create(factory, "direct", directProbeServers(sessionServers), signal);
    if (!direct) {
        relay->close();
        return nullptr;
    }
    auto check = std::shared_ptr<FarRelayCheck>(new FarRelayCheck());
    check->direct_ = std::move(direct);
    check->relay_ = std::move(relay);
    return check;
}

void FarRelayCheck::start(Done done) {
    done_ = std::move(done);
    pings_ = FarRelayPings::create(std::vector<std::shared_ptr<webrtc::DataChannel>>{direct_->channel(), relay_->channel()});
    direct_->makeOffer();
    relay_->makeOffer();
    std::weak_ptr<FarRelayCheck> weak = weak_from_this();
    pings_->setOpened([weak] {
        auto self = weak.lock();
        if (!self || !self->done_ || !self->pings_) return;
        self->pings_->start([weak](std::vector<FarRelay::Sample> samples) {
            if (auto self = weak.lock()) self->samplesArrived(std::move(samples));
        });
    });
    pings_->channelStateChanged();
    dispatch::mainQueue().asyncAfter(openTimeout, [weak] {
        auto self = weak.lock();
        if (!self || !self->done_) return;
        auto open = [](const std::shared_ptr<FarRelayProbe>& p) { return p->channel()->state() == webrtc::DataChannelState::open; };
        if (open(self->direct_) && open(self->relay_)) return;
        self->report(std::nullopt, open(self->relay_) ? "the direct probe didn't connect" : "the far relay's probe didn't connect");
    });
}

void FarRelayCheck::samplesArrived(std::vector<FarRelay::Sample> samples) {
    if (samples.size() != 2) return;
    std::weak_ptr<FarRelayCheck> weak = weak_from_this();
    relay_->pc()->getStats([weak, samples = std::move(samples)](webrtc::StatsReport report) {
        std::int64_t out = 0, in = 0;
        for (const auto* entry : transportStats(report)) {
            out += static_cast<std::int64_t>(entry->number("bytesSent").value_or(0));
            in += static_cast<std::int64_t>(entry->number("bytesReceived").value_or(0));
        }
        log::line(fmt::format("Kestrelon viewer: far relay check: its probe at the far relay took {} bytes out, {} in", out, in));
        if (auto self = weak.lock()) self->report(Result{samples[0], samples[1]}, "");
    });
}

void FarRelayCheck::report(std::optional<Result> result, std::string why) {
    auto done = std::exchange(done_, nullptr);
    if (!done) return;
    stop();
    done(std::move(result), std::move(why));
}

void FarRelayCheck::receive(const Json& message) {
    if (!message.is_object()) return;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = message.find(key);
        return it != message.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    if (text("t") == "far-probe-answer" && text("error")) {
        report(std::nullopt, "the remote computer made no " + text("kind").value_or("") + " probe (" + *text("error") + ")");
        return;
    }
    auto kind = text("kind");
    if (kind == "direct")
        direct_->receive(message);
    else if (kind == "relay")
        relay_->receive(message);
}

void FarRelayCheck::stop() {
    done_ = nullptr;
    if (pings_) pings_->stop();
    direct_->close();
    relay_->close();
}

}  // namespace kn
