// A peer on the program's WebRTC layer that a peer written by others talks to, for the interoperability
// tests. It takes commands as JSON lines on standard input and reports events as JSON lines on standard
// output; the test's driver carries the signalling between it and the other peer.
//
// Commands (the member "do" names one):
//   {"do":"channel","label":L,"ordered":B,"maxRetransmits":N}  open a data channel
//   {"do":"video","codec":"H264"}         send a made-up picture at 30 frames a second, only that codec
//   {"do":"video"}                        the same in the codec order of the program's video hook
//   {"do":"stats"}                        report the connection's statistics as a "stats" event
//   {"do":"offer","iceRestart":B}         make and apply an offer; it comes back as a "description" event
//   {"do":"description","type":T,"sdp":S} apply the peer's description; an offer is answered
//   {"do":"candidate","candidate":C,"sdpMid":M,"sdpMLineIndex":I}
//   {"do":"rollback"}                     take the local offer back
//   {"do":"send","label":L,"text":S} or {"do":"send","label":L,"hex":H}
// Each command but "candidate" ends with {"event":"done","do":...,"ok":B,"error":E,"signaling":S}; a
// candidate the layer refuses is reported as {"event":"error","error":E}.
// Events: "description", "candidate", "connection", "channel" (the peer opened one), "open",
// "message" (with "text" or "hex"). Messages that arrive on a channel whose label starts with "echo"
// are sent back as they came.
//
// Usage: kn_webrtc_interop_peer [--loopback]   (--loopback: gather loopback candidates only)
//
// Programs that test their own glue around the layer run the same peer with hooks (interop_peer.h).

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/webrtc/interop/interop_peer.h"
#include "platform/webrtc/peer_connection.h"

namespace kn::webrtc {
namespace {

const char* signalingText(SignalingState state) {
    switch (state) {
        case SignalingState::stable: return "stable";
        case SignalingState::haveLocalOffer: return "have-local-offer";
        case SignalingState::haveLocalPrAnswer: return "have-local-pranswer";
        case SignalingState::haveRemoteOffer: return "have-remote-offer";
        case SignalingState::haveRemotePrAnswer: return "have-remote-pranswer";
        case SignalingState::closed: return "closed";
    }
    return "?";
}

const char* connectionText(ConnectionState state) {
    switch (state) {
        case ConnectionState::newState: return "new";
        case ConnectionState::connecting: return "connecting";
        case ConnectionState::connected: return "connected";
        case ConnectionState::disconnected: return "disconnected";
        case ConnectionState::failed: return "failed";
        case ConnectionState::closed: return "closed";
    }
    return "?";
}

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::optional<std::string> fromHex(const std::string& hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (hex.size() % 2) return std::nullopt;
    std::string bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

void report(Json event) {
    std::cout << event.dump() << std::endl;
}

// A moving diagonal gradient, so that the encoder has something to code in every frame.
VideoFrame madeUpFrame(int number) {
    constexpr int width = 320, height = 240;
    VideoFrame frame{width, height, {}, 0};
    frame.i420.reserve(width * height * 3 / 2);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) frame.i420.push_back(static_cast<std::uint8_t>((x + y + 4 * number) % 200 + 28));
    frame.i420.resize(width * height * 3 / 2, 128);
    return frame;
}

class Peer {
public:
    explicit Peer(interop::Hooks hooks) : hooks_(std::move(hooks)) {}

    Result<void> start(bool loopbackOnly) {
        FactoryOptions options;
        options.loopbackOnly = loopbackOnly;
        auto factory = Factory::create(std::move(options));
        if (!factory) return std::unexpected(factory.error());
        factory_ = *factory;
        auto pc = factory_->createPeerConnection({});
        if (!pc) return std::unexpected(pc.error());
        pc_ = *pc;
        if (hooks_.connection) hooks_.connection(*pc_);
        pc_->onIceCandidate = [](const IceCandidate& c) {
            report({{"event", "candidate"}, {"candidate", c.candidate}, {"sdpMid", c.sdpMid}, {"sdpMLineIndex", c.sdpMLineIndex}});
        };
        pc_->onConnectionState = [](ConnectionState s) { report({{"event", "connection"}, {"state", connectionText(s)}}); };
        pc_->onDataChannel = [this](std::shared_ptr<DataChannel> channel) {
            report({{"event", "channel"}, {"label", channel->label()}});
            adopt(std::move(channel));
        };
        return {};
    }

    void handle(const std::string& line) {
        Json command = Json::parse(line, nullptr, false);
        if (!command.is_object() || !command.contains("do") || !command["do"].is_string()) {
            report({{"event", "done"}, {"ok", false}, {"error", "not a command: " + line}});
            return;
        }
        std::string verb = command["do"];
        try {
            run(verb, command);
        } catch (const Json::exception& e) {
            finish(verb, failure(std::string("bad command: ") + e.what()));
        }
    }

    void stop() {
        frames_.cancel();
        for (auto& [label, channel] : channels_) {
            channel->onMessage = nullptr;
            channel->onStateChange = nullptr;
        }
        if (pc_) pc_->close();
    }

private:
    void run(const std::string& verb, const Json& command) {
        if (verb == "channel") {
            DataChannelOptions options;
            options.ordered = command.value("ordered", true);
            if (command.contains("maxRetransmits")) options.maxRetransmits = command["maxRetransmits"].get<int>();
            auto channel = pc_->createDataChannel(command.at("label").get<std::string>(), options);
            if (!channel) return finish(verb, std::unexpected(channel.error()));
            adopt(*channel);
            return finish(verb, {});
        }
        if (verb == "video") return addVideo(verb, command.value("codec", std::string()));
        if (verb == "stats") {
            pc_->getStats([this, verb](StatsReport stats) {
                Json entries = Json::array();
                for (auto& entry : stats.entries) entries.push_back({{"id", entry.id}, {"type", entry.type}, {"values", entry.values}});
                report({{"event", "stats"}, {"entries", std::move(entries)}});
                finish(verb, {});
            });
            return;
        }
        if (verb == "offer") {
            OfferOptions options{.iceRestart = command.value("iceRestart", false)};
            if (options.iceRestart) pc_->restartIce();
            pc_->createOffer(options, [this, verb](Result<SessionDescription> offer) {
                if (!offer) return finish(verb, std::unexpected(offer.error()));
                if (hooks_.localOffer) offer->sdp = hooks_.localOffer(offer->sdp);
                applyLocal(verb, *offer);
            });
            return;
        }
        if (verb == "description") {
            auto type = sdpTypeFromText(command.at("type").get<std::string>());
            if (!type) return finish(verb, failure("unknown description type"));
            std::string sdp = command.at("sdp").get<std::string>();
            if (*type == SdpType::answer && hooks_.remoteAnswer) sdp = hooks_.remoteAnswer(sdp);
            pc_->setRemoteDescription({*type, std::move(sdp)}, [this, verb, type](Result<void> set) {
                if (!set) return finish(verb, set);
                hasRemote_ = true;
                for (auto& candidate : std::exchange(early_, {})) addCandidate(std::move(candidate));
                if (*type != SdpType::offer) return finish(verb, {});
                pc_->createAnswer([this, verb](Result<SessionDescription> answer) {
                    if (!answer) return finish(verb, std::unexpected(answer.error()));
                    applyLocal(verb, *answer);
                });
            });
            return;
        }
        if (verb == "candidate") {
            IceCandidate candidate{command.at("candidate").get<std::string>(), command.value("sdpMid", std::string()),
                                   command.value("sdpMLineIndex", 0)};
            // The peer's candidates may overtake its description; they wait for it.
            if (!hasRemote_) early_.push_back(std::move(candidate));
            else addCandidate(std::move(candidate));
            return;
        }
        if (verb == "rollback") {
            pc_->rollback([this, verb](Result<void> done) { finish(verb, done); });
            return;
        }
        if (verb == "send") {
            auto channel = channels_.find(command.at("label").get<std::string>());
            if (channel == channels_.end()) return finish(verb, failure("no such channel"));
            DataBuffer buffer;
            if (command.contains("hex")) {
                auto bytes = fromHex(command["hex"].get<std::string>());
                if (!bytes) return finish(verb, failure("bad hex"));
                buffer = {*bytes, true};
            } else {
                buffer = {command.at("text").get<std::string>(), false};
            }
            return finish(verb, channel->second->send(buffer) ? Result<void>{} : failure("send refused"));
        }
        finish(verb, failure("unknown command"));
    }

    void applyLocal(const std::string& verb, SessionDescription description) {
        pc_->setLocalDescription(description, [this, verb, description](Result<void> set) {
            if (set) {
                std::string sdp = description.sdp;
                if (description.type == SdpType::offer && hooks_.sentOffer) sdp = hooks_.sentOffer(std::move(sdp));
                report({{"event", "description"}, {"type", sdpTypeText(description.type)}, {"sdp", sdp}});
            }
            finish(verb, set);
        });
    }

    void addCandidate(IceCandidate candidate) {
        pc_->addIceCandidate(std::move(candidate), [](Result<void> added) {
            if (!added) report({{"event", "error"}, {"error", "candidate refused: " + added.error().message}});
        });
    }

    void addVideo(const std::string& verb, const std::string& codecName) {
        std::vector<Codec> wanted;
        for (const auto& codec : factory_->videoCodecs())
            if (codec.name == codecName) wanted.push_back(codec);
        if (codecName.empty() ? !hooks_.video : wanted.empty()) return finish(verb, failure("no such codec"));
        source_ = std::make_shared<VideoSource>();
        auto transceiver = pc_->addVideoTransceiver(TransceiverDirection::sendOnly, source_);
        if (!transceiver) return finish(verb, std::unexpected(transceiver.error()));
        transceiver_ = *transceiver;
        if (codecName.empty()) hooks_.video(*transceiver_);
        else if (auto set = transceiver_->setCodecPreferences(wanted); !set) return finish(verb, set);
        frames_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::milliseconds(33),
                                           [this] { (void)source_->push(madeUpFrame(frameNumber_++)); });
        finish(verb, {});
    }

    void adopt(std::shared_ptr<DataChannel> channel) {
        DataChannel* raw = channel.get();
        std::string label = channel->label();
        bool echo = label.rfind("echo", 0) == 0;
        auto opened = std::make_shared<bool>(false);
        auto reportOpen = [label, opened] {
            if (!std::exchange(*opened, true)) report({{"event", "open"}, {"label", label}});
        };
        channel->onStateChange = [reportOpen](DataChannelState s) {
            if (s == DataChannelState::open) reportOpen();
        };
        // A channel made while the transport is up may open before its slots are set, and the layer
        // does not repeat that state change; its state tells.
        if (channel->state() == DataChannelState::open) reportOpen();
        channel->onMessage = [raw, label, echo](const DataBuffer& buffer) {
            Json event{{"event", "message"}, {"label", label}};
            if (buffer.binary) event["hex"] = toHex(buffer.data);
            else event["text"] = buffer.data;
            report(std::move(event));
            if (echo && !raw->send(buffer)) report({{"event", "error"}, {"error", "echo refused on " + label}});
        };
        channels_[label] = std::move(channel);
    }

    void finish(const std::string& verb, const Result<void>& result) {
        Json event{{"event", "done"}, {"do", verb}, {"ok", result.has_value()}, {"signaling", signalingText(pc_->signalingState())}};
        if (!result) event["error"] = result.error().message;
        report(std::move(event));
    }

    interop::Hooks hooks_;
    std::shared_ptr<Factory> factory_;
    std::shared_ptr<PeerConnection> pc_;
    std::map<std::string, std::shared_ptr<DataChannel>> channels_;
    std::vector<IceCandidate> early_;
    bool hasRemote_ = false;
    std::shared_ptr<VideoSource> source_;
    std::shared_ptr<VideoTransceiver> transceiver_;
    dispatch::RepeatingTimer frames_;
    int frameNumber_ = 0;
};

}  // namespace
}  // namespace kn::webrtc

int kn::webrtc::interop::run(int argc, char** argv, Hooks hooks) {
    QCoreApplication app(argc, argv);
    bool loopbackOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--loopback") loopbackOnly = true;
        else {
            std::cerr << "usage: kn_webrtc_interop_peer [--loopback]\n";
            return 2;
        }
    }
    kn::webrtc::Peer peer(std::move(hooks));
    if (auto started = peer.start(loopbackOnly); !started) {
        kn::log::write("interop peer", "could not start: " + started.error().message);
        return 1;
    }
    // Standard input blocks, so a thread of its own reads it and hands each line to the main queue; the
    // end of input ends the program.
    std::thread reader([&peer] {
        std::string line;
        while (std::getline(std::cin, line))
            kn::dispatch::mainQueue().async([&peer, line] { peer.handle(line); });
        kn::dispatch::mainQueue().async([&peer] {
            peer.stop();
            QCoreApplication::quit();
        });
    });
    int status = app.exec();
    reader.join();
    return status;
}
