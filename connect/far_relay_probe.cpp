#include "connect/far_relay_probe.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "connect/ice_candidate_lines.h"

namespace kn {

double mediaClockNow() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

Json candidateMessage(const webrtc::IceCandidate& candidate, const std::string& kind) {
    return Json{{"t", "far-probe-ice"}, {"kind", kind}, {"candidate", candidate.candidate}, {"mid", candidate.sdpMid},
                {"index", static_cast<std::int32_t>(candidate.sdpMLineIndex)}};
}

std::optional<webrtc::IceCandidate> candidateFromMessage(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto line = message.find("candidate");
    if (line == message.end() || !line->is_string() || line->get<std::string>().empty()) return std::nullopt;
    webrtc::IceCandidate candidate{line->get<std::string>(), {}, 0};
    if (auto mid = message.find("mid"); mid != message.end() && mid->is_string()) candidate.sdpMid = mid->get<std::string>();
    if (auto index = message.find("index"); index != message.end() && index->is_number()) {
        // An index that is no whole 32-bit number names no m-line: no candidate rather than a wrapped one.
        double value = index->get<double>();
        if (index->is_number_integer()) {
            if (index->is_number_unsigned() ? index->get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()
                                            : (index->get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                                               index->get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()))
                return std::nullopt;
            candidate.sdpMLineIndex = static_cast<int>(index->get<std::int64_t>());
        } else {
            if (!std::isfinite(value) || value != std::trunc(value) || value < std::numeric_limits<std::int32_t>::min() ||
                value > std::numeric_limits<std::int32_t>::max())
                return std::nullopt;
            candidate.sdpMLineIndex = static_cast<int>(value);
        }
    }
    return candidate;
}

webrtc::Configuration probeConfiguration(const std::string& kind, const std::vector<IceServerConfig>& servers) {
    webrtc::Configuration configuration;
    configuration.iceServers = iceServerObjects(servers);
    configuration.transportPolicy = kind == "relay" ? webrtc::TransportPolicy::relay : webrtc::TransportPolicy::all;
    configuration.bundlePolicy = webrtc::BundlePolicy::maxBundle;
    configuration.rtcpMuxPolicy = webrtc::RtcpMuxPolicy::require;
    configuration.gatheringPolicy = webrtc::GatheringPolicy::once;
    return configuration;
}

// ---- pings ----

FarRelayPings::FarRelayPings(std::vector<Channel> channels)
    : channels_(std::move(channels)), sentAt_(channels_.size()), sentCount_(channels_.size(), 0), rtts_(channels_.size()) {}

std::shared_ptr<FarRelayPings> FarRelayPings::create(std::vector<Channel> channels) {
    if (channels.size() > 256) channels.resize(256);
    return std::shared_ptr<FarRelayPings>(new FarRelayPings(std::move(channels)));
}

std::shared_ptr<FarRelayPings> FarRelayPings::create(const std::vector<std::shared_ptr<webrtc::DataChannel>>& dataChannels) {
    std::vector<Channel> channels;
    for (const auto& dc : dataChannels) {
        std::weak_ptr<webrtc::DataChannel> weak = dc;
        channels.push_back(Channel{[weak](const std::string& bytes) {
                                       auto c = weak.lock();
                                       return c && c->send({bytes, true});
                                   },
                                   [weak] {
                                       auto c = weak.lock();
                                       return c && c->state() == webrtc::DataChannelState::open;
                                   }});
    }
    auto pings = create(std::move(channels));
    pings->dataChannels_ = dataChannels;
    std::weak_ptr<FarRelayPings> weak = pings;
    for (const auto& dc : dataChannels) {
        dc->onMessage = [weak](const webrtc::DataBuffer& buffer) {
            if (auto p = weak.lock()) p->received(buffer.data);
        };
        dc->onStateChange = [weak](webrtc::DataChannelState) {
            if (auto p = weak.lock()) p->channelStateChanged();
        };
    }
    return pings;
}

void FarRelayPings::setOpened(std::function<void()> opened) {
    std::lock_guard guard(lock_);
    opened_ = std::move(opened);
}

void FarRelayPings::channelStateChanged() {
    for (const auto& channel : channels_)
        if (!channel.isOpen()) return;
    std::function<void()> opened;
    {
        std::lock_guard guard(lock_);
        opened = std::exchange(opened_, nullptr);
    }
    if (opened) dispatch::mainQueue().async(std::move(opened));
}

void FarRelayPings::start(Done done) {
    {
        std::lock_guard guard(lock_);
        if (started_) return;
        started_ = true;
        done_ = std::move(done);
        queue_ = dispatch::makeSerialQueue("Kestrelon.farRelay.pings");
    }
    std::weak_ptr<FarRelayPings> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void FarRelayPings::tick() {
    int c;
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        c = count_++;
    }
    std::weak_ptr<FarRelayPings> weak = weak_from_this();
    if (c >= rounds) {
        next_ = queue_->asyncAfter(settle, [weak] {
            if (auto self = weak.lock()) self->finish();
        });
        return;
    }
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        std::string ping{static_cast<char>(pingMark), static_cast<char>(i), static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF)};
        {
            std::lock_guard guard(lock_);
            sentAt_[i][c] = mediaClockNow();
            ++sentCount_[i];
        }
        channels_[i].send(ping);
    }
    next_ = queue_->asyncAfter(interval, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void FarRelayPings::received(const std::string& bytes) {
    double now = mediaClockNow();
    if (bytes.size() != 4 || static_cast<std::uint8_t>(bytes[0]) != pingMark) return;
    std::size_t i = static_cast<std::uint8_t>(bytes[1]);
    int sequence = static_cast<std::uint8_t>(bytes[2]) | static_cast<std::uint8_t>(bytes[3]) << 8;
    std::lock_guard guard(lock_);
    if (i >= sentAt_.size()) return;
    auto sent = sentAt_[i].find(sequence);
    if (sent == sentAt_[i].end()) return;
    rtts_[i].push_back(now - sent->second);
    sentAt_[i].erase(sent);
}

void FarRelayPings::finish() {
    std::vector<FarRelay::Sample> samples;
    Done done;
    {
        std::lock_guard guard(lock_);
        if (finished_) return;
        finished_ = true;
        for (std::size_t i = 0; i < channels_.size(); ++i) samples.push_back({sentCount_[i], rtts_[i]});
        done = std::move(done_);
    }
    if (done) dispatch::mainQueue().async([done = std::move(done), samples = std::move(samples)] { done(samples); });
}

void FarRelayPings::stop() {
    next_.cancel();
    {
        std::lock_guard guard(lock_);
        finished_ = true;
        opened_ = nullptr;
        done_ = nullptr;
    }
    for (const auto& dc : dataChannels_) {
        dc->onMessage = nullptr;
        dc->onStateChange = nullptr;
    }
}

// ---- echo ----

FarRelayEcho& FarRelayEcho::shared() {
    static FarRelayEcho echo;
    return echo;
}

void FarRelayEcho::attach(const std::shared_ptr<webrtc::DataChannel>& channel) {
    std::weak_ptr<webrtc::DataChannel> weak = channel;
    channel->onMessage = [weak](const webrtc::DataBuffer& buffer) {
        if (buffer.data.size() > 16) return;
        if (auto c = weak.lock()) c->send(buffer);
    };
    channel->onStateChange = nullptr;
}

// ---- probes ----

std::shared_ptr<FarRelayProbe> FarRelayProbe::create(const std::shared_ptr<webrtc::Factory>& factory, const std::string& kind,
                                                     const std::vector<IceServerConfig>& servers, ControlSignal signal) {
    if (kind == "relay" && servers.empty()) return nullptr;
    auto pc = factory->createPeerConnection(probeConfiguration(kind, servers));
    if (!pc) return nullptr;
    webrtc::DataChannelOptions options;
    options.ordered = false;
    options.maxRetransmits = 0;
    auto channel = (*pc)->createDataChannel("far-ping", options);
    if (!channel) {
        (*pc)->close();
        return nullptr;
    }
    auto probe = std::shared_ptr<FarRelayProbe>(new FarRelayProbe());
    probe->kind_ = kind;
    probe->pc_ = *pc;
    probe->channel_ = *channel;
    probe->signal_ = std::move(signal);
    std::weak_ptr<FarRelayProbe> weak = probe;
    probe->pc_->onIceCandidate = [weak, kind](const webrtc::IceCandidate& candidate) {
        if (connect::isPrivateNetworkCandidate(candidate.candidate)) return;
        auto self = weak.lock();
        if (self && !self->closed_ && self->signal_) self->signal_(candidateMessage(candidate, kind));
    };
    return probe;
}

FarRelayProbe::~FarRelayProbe() = default;

void FarRelayProbe::addEarlyCandidates() {
    if (!early_) return;
    auto early = std::move(*early_);
    early_.reset();
    for (auto& candidate : early) pc_->addIceCandidate(std::move(candidate), [](Result<void>) {});
}

void FarRelayProbe::makeOffer() {
    std::weak_ptr<FarRelayProbe> weak = weak_from_this();
    pc_->createOffer({}, [weak](Result<webrtc::SessionDescription> offer) {
        auto self = weak.lock();
        if (!self || !offer) return;
        std::string sdp = offer->sdp;
        self->pc_->setLocalDescription(std::move(*offer), [weak, sdp](Result<void> set) {
            auto self = weak.lock();
            if (!self || !set || self->closed_) return;
            if (self->signal_) self->signal_(Json{{"t", "far-probe"}, {"kind", self->kind_}, {"sdp", sdp}});
        });
    });
}

void FarRelayProbe::receive(const Json& message) {
    if (closed_ || !message.is_object() || message.empty()) return;
    auto t = message.find("t");
    if (t == message.end() || !t->is_string()) return;
    if (*t == "far-probe-answer") {
        auto sdp = message.find("sdp");
        if (sdp == message.end() || !sdp->is_string()) return;
        std::weak_ptr<FarRelayProbe> weak = weak_from_this();
        pc_->setRemoteDescription({webrtc::SdpType::answer, sdp->get<std::string>()}, [weak](Result<void> set) {
            auto self = weak.lock();
            if (self && set) self->addEarlyCandidates();
        });
    } else if (*t == "far-probe-ice") {
        auto candidate = candidateFromMessage(message);
        if (!candidate) return;
        if (early_)
            early_->push_back(std::move(*candidate));
        else
            pc_->addIceCandidate(std::move(*candidate), [](Result<void>) {});
    }
}

void FarRelayProbe::close() {
    if (closed_) return;
    closed_ = true;
    channel_->close();
    pc_->close();
}

std::shared_ptr<FarRelayAnswerer> FarRelayAnswerer::create(const std::shared_ptr<webrtc::Factory>& factory, const std::string& kind,
                                                           const std::vector<IceServerConfig>& sessionServers,
                                                           const std::string& offer, ControlSignal signal) {
    std::vector<IceServerConfig> servers;
    if (kind == "relay")
        servers = farRelayServers(sessionServers);
    else if (kind == "direct")
        servers = directProbeServers(sessionServers);
    else
        return nullptr;
    if (kind == "relay" && servers.empty()) return nullptr;
    auto pc = factory->createPeerConnection(probeConfiguration(kind, servers));
    if (!pc) return nullptr;
    auto answerer = std::shared_ptr<FarRelayAnswerer>(new FarRelayAnswerer());
    answerer->pc_ = *pc;
    answerer->kind_ = kind;
    answerer->signal_ = std::move(signal);
    std::weak_ptr<FarRelayAnswerer> weak = answerer;
    answerer->pc_->onIceCandidate = [weak, kind](const webrtc::IceCandidate& candidate) {
        if (connect::isPrivateNetworkCandidate(candidate.candidate)) return;
        auto self = weak.lock();
        if (self && !self->closed_ && self->signal_) self->signal_(candidateMessage(candidate, kind));
    };
    answerer->pc_->onDataChannel = [weak](std::shared_ptr<webrtc::DataChannel> channel) {
        auto self = weak.lock();
        if (!self || channel->label() != "far-ping") return;
        FarRelayEcho::shared().attach(channel);
        std::lock_guard guard(self->lock_);
        self->channels_.push_back(std::move(channel));
    };
    answerer->pc_->setRemoteDescription({webrtc::SdpType::offer, offer}, [weak](Result<void> set) {
        auto self = weak.lock();
        if (!self || !set) return;
        self->addEarlyCandidates();
        self->pc_->createAnswer([weak](Result<webrtc::SessionDescription> answer) {
            auto self = weak.lock();
            if (!self || !answer) return;
            std::string sdp = answer->sdp;
            self->pc_->setLocalDescription(std::move(*answer), [weak, sdp](Result<void> set) {
                auto self = weak.lock();
                if (!self || !set || self->closed_) return;
                if (self->signal_) self->signal_(Json{{"t", "far-probe-answer"}, {"kind", self->kind_}, {"sdp", sdp}});
            });
        });
    });
    dispatch::mainQueue().asyncAfter(lifetime, [weak] {
        if (auto self = weak.lock()) self->close();
    });
    return answerer;
}

FarRelayAnswerer::~FarRelayAnswerer() = default;

void FarRelayAnswerer::addEarlyCandidates() {
    if (!early_) return;
    auto early = std::move(*early_);
    early_.reset();
    for (auto& candidate : early) pc_->addIceCandidate(std::move(candidate), [](Result<void>) {});
}

void FarRelayAnswerer::close() {
    if (closed_) return;
    closed_ = true;
    std::vector<std::shared_ptr<webrtc::DataChannel>> channels;
    {
        std::lock_guard guard(lock_);
        channels = std::exchange(channels_, {});
    }
    for (auto& channel : channels) channel->close();
    pc_->close();
}

void FarRelayAnswerer::addRemoteCandidate(const Json& message) {
    if (closed_) return;
    auto candidate = candidateFromMessage(message);
    if (!candidate) return;
    if (early_)
        early_->push_back(std::move(*candidate));
    else
        pc_->addIceCandidate(std::move(*candidate), [](Result<void>) {});
}

std::size_t FarRelayAnswerer::channelCount() {
    std::lock_guard guard(lock_);
    return channels_.size();
}

// ---- statistics ----

std::vector<const webrtc::StatsEntry*> transportStats(const webrtc::StatsReport& report) {
    std::vector<const webrtc::StatsEntry*> out;
    for (const auto& entry : report.entries)
        if (entry.type == "transport") out.push_back(&entry);
    return out;
}

const webrtc::StatsEntry* firstTransportStat(const webrtc::StatsReport& report) {
    for (const auto& entry : report.entries)
        if (entry.type == "transport") return &entry;
    return nullptr;
}

std::optional<std::string> statString(const webrtc::StatsEntry& entry, const std::string& key) { return entry.text(key); }

std::string candidateText(const webrtc::StatsEntry& entry) {
    auto address = entry.text("address");
    if (!address) address = entry.text("ip");
    auto port = entry.number("port");
    return fmt::format("{} {} {}:{}", entry.text("candidateType").value_or("?"), entry.text("protocol").value_or("?"),
                       address.value_or("?"), port ? fmt::format("{:.0f}", *port) : std::string("?"));
}

std::optional<std::string> describePath(const webrtc::StatsReport& report) {
    const auto* transport = firstTransportStat(report);
    if (!transport) return std::nullopt;
    auto pairID = transport->text("selectedCandidatePairId");
    const auto* pair = pairID ? report.find(*pairID) : nullptr;
    if (!pair) return std::nullopt;
    auto localID = pair->text("localCandidateId");
    auto remoteID = pair->text("remoteCandidateId");
    const auto* local = localID ? report.find(*localID) : nullptr;
    const auto* remote = remoteID ? report.find(*remoteID) : nullptr;
    if (!local || !remote) return std::nullopt;
    std::string text = candidateText(*local) + " \u2194 " + candidateText(*remote);
    if (local->text("candidateType") == "relay")
        if (auto url = local->text("url"))
            if (auto host = iceHost(*url)) text += " via " + *host;
    return text;
}

}  // namespace kn
