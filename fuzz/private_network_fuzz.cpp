// A technician's "vpn" and "vpn-open" messages through the control table's key reading into the host
// controller's private network, against a stand-in helper, gateway and flows: an answer byte for the
// customer's question, then JSON messages split at 0xFF. The helper only ever gets free numbers of 0 to
// 255; a flow's channel label is "vflow|conn|address|port" with a dotted address of the allowed
// network and a port of 1 to 65535; every answer is an object with its type.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/host_stand_ins.h"
#include "host/controller/host_controller.h"
#include "host/dispatch/control_table.h"
#include "platform/netwatch/local_networks.h"

namespace {

struct Link : kn::HostVPNLink {
    void start(const std::shared_ptr<kn::webrtc::DataChannel>&) override {}
    void close() override {}
    void setGateway(std::shared_ptr<kn::VPNGateway>) override {}
};

// 100.64.1.0/24 stands for 192.168.1.0/24.
struct Gateway : kn::VPNGateway {
    std::optional<std::uint32_t> realAddress(std::uint32_t mapped) const override {
        if ((mapped & 0xFFFFFF00u) != 0x64400100u) return std::nullopt;
        return 0xC0A80100u | (mapped & 0xFFu);
    }
    void noteDestination(std::uint32_t address, std::uint16_t port, const std::string&) override {
        if ((address & 0xFFFFFF00u) != 0xC0A80100u || port == 0) kn::fuzz::fail("a destination outside the network noted");
    }
};

struct Flow : kn::VPNFlowEndpoint {
    void start() override {
        if (onUsed) onUsed();
    }
    void close() override {}
};

struct Helper : kn::PrivateNetworkHelper {
    Answer answer = Answer::network;
    State helperState() override { return State::ready; }
    void installHelper(std::function<void(std::optional<kn::Error>)> done) override { done(std::nullopt); }
    void openTunnel(const std::string&, const std::string&, std::function<void(kn::Result<std::shared_ptr<kn::HostVPNLink>>)> done) override {
        done(std::make_shared<Link>());
    }
    std::vector<kn::HostVPNNetwork> ownNetworks(const std::vector<std::int64_t>& free) override {
        for (auto n : free)
            if (n < 0 || n > 255) kn::fuzz::fail("a free number outside 0 to 255 passed");
        return {kn::HostVPNNetwork{"Office", 0xC0A80100u, 24, 0x64400100u}};
    }
    void ask(const std::string&, const std::vector<kn::HostVPNNetwork>&, std::function<void(Answer)> done) override { done(answer); }
    std::shared_ptr<kn::VPNGateway> makeGateway(const std::vector<kn::HostVPNNetwork>&, std::uint32_t) override {
        return std::make_shared<Gateway>();
    }
    std::shared_ptr<kn::VPNFlowEndpoint> makeFlow(const std::shared_ptr<kn::webrtc::DataChannel>&, std::uint32_t address,
                                                  std::uint16_t port) override {
        if ((address & 0xFFFFFF00u) != 0xC0A80100u || port == 0) kn::fuzz::fail("a flow outside the network made");
        return std::make_shared<Flow>();
    }
};

class Session : public kn::fuzz::CheckedSession {
public:
    using CheckedSession::CheckedSession;
    // The stand-ins never touch a channel: a label check and a token stand for it.
    std::shared_ptr<kn::webrtc::DataChannel> makeDataChannel(const std::string& label, bool, std::optional<int>) override {
        if (label.starts_with("vflow|")) checkFlowLabel(label);
        static int token;
        return std::shared_ptr<kn::webrtc::DataChannel>(std::shared_ptr<void>(), reinterpret_cast<kn::webrtc::DataChannel*>(&token));
    }
    static void checkFlowLabel(const std::string& label) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        for (std::size_t bar; (bar = label.find('|', start)) != std::string::npos; start = bar + 1)
            parts.push_back(label.substr(start, bar - start));
        parts.push_back(label.substr(start));
        if (parts.size() != 4 || parts[2].empty()) kn::fuzz::fail("a flow label not of four fields");
        auto address = kn::netwatch::ipv4Value(parts[2]);
        if (!address || (*address & 0xFFFFFF00u) != 0xC0A80100u) kn::fuzz::fail("a flow to an address outside the network");
        if (parts[3].empty() || parts[3].size() > 5 || parts[3].find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(parts[3]) < 1 || std::stoi(parts[3]) > 65535)
            kn::fuzz::fail("a flow to a port outside 1 to 65535");
    }
};

struct World : kn::fuzz::HostWorld {
    std::shared_ptr<Helper> helper = std::make_shared<Helper>();
    World() : HostWorld("vpn") {
        auto s = services();
        s.privateNetwork = helper;
        host = std::make_unique<kn::HostController>(s);
    }
};

// The keys of the message as the dispatcher reads them for its row; none when the row refuses it.
std::optional<kn::ControlValues> readKeys(const kn::Json& message, const kn::ControlRow& row) {
    kn::ControlValues values;
    for (const auto& key : row.keys) {
        auto read = kn::readControlKey(message, key.name, key.kind);
        if (read.state == kn::ControlRead::State::refused) return std::nullopt;
        if (read.state == kn::ControlRead::State::value) values.set(key.name, read.value);
        else if (key.need == kn::ControlNeed::required) return std::nullopt;
        else if (key.need == kn::ControlNeed::defaulted && key.fallback) values.set(key.name, *key.fallback);
    }
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    kn::fuzz::Input in(data, size);
    world.helper->answer = static_cast<kn::PrivateNetworkHelper::Answer>(in.byte() % 3);
    auto session = std::make_shared<Session>("s1", kn::TechnicianIdentity{}, kn::ControlledSession::Mode::screen, true);
    session->connected = true;
    session->permissions.tunnel = in.byte() & 1;
    world.host->setSessions({session});
    while (!in.empty()) {
        auto text = in.field();
        auto message = kn::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (!message.is_object() || !message.contains("t") || !message["t"].is_string()) continue;
        const auto type = message["t"].get<std::string>();
        if (type != "vpn" && type != "vpn-open") continue;
        auto values = readKeys(message, *kn::findControlRow(type));
        if (!values) continue;
        if (type == "vpn-open") {
            world.host->openPrivateNetworkFlow(session, *values->string("conn"), *values->string("host"), *values->integer("port"));
        } else if (values->boolean("on").value_or(false)) {
            world.host->startPrivateNetwork(session, values->boolean("network").value_or(false), values->integers("free"));
        } else {
            world.host->stopPrivateNetwork(session, true);
        }
        world.clock.advance(std::chrono::seconds(1));
    }
    world.host->setSessions({});
    world.clock.advance(std::chrono::seconds(6));
    return 0;
}
