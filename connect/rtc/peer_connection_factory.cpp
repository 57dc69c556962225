#include "connect/rtc/peer_connection_factory.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "account/account_store.h"
#include "connect/rtc/bridge_server.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {
namespace {

std::mutex optionsLock;
bool loopbackOnly = false;  // under optionsLock

webrtc::FactoryOptions factoryOptions() {
    std::lock_guard lock(optionsLock);
    // The program's video coder factories join here once the video pipeline provides them.
    return webrtc::FactoryOptions{.loopbackOnly = loopbackOnly};
}

double millisecondsSince(dispatch::TimePoint start) {
    return std::chrono::duration<double, std::milli>(dispatch::now() - start).count();
}

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::mutex warmUpLock;
std::function<void()>& warmUpVideoSlot() {
    static std::function<void()> slot;
    return slot;
}

template <class Server, class Urls>
std::string listText(const std::vector<Server>& servers, Urls urls) {
    std::string text;
    for (const auto& server : servers) {
        if (!text.empty()) text += ' ';
        text += '[';
        bool first = true;
        for (const auto& url : urls(server)) {
            if (!std::exchange(first, false)) text += ", ";
            text += '"' + url + '"';
        }
        text += ']';
    }
    return text;
}

bool sharedFactorySends(const char* name) {
    auto factory = sharedFactory();
    if (!factory) return false;
    for (const auto& codec : factory->videoCodecs()) {
        std::string upper = codec.name;
        std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper == name) return true;
    }
    return false;
}

std::shared_ptr<webrtc::PeerConnection> tryConnection(webrtc::Factory& factory, const webrtc::Configuration& configuration) {
    auto made = factory.createPeerConnection(configuration);
    return made ? *made : nullptr;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& webrtcFieldTrials() {
    static const std::vector<std::pair<std::string, std::string>> trials = {
        {"WebRTC-ForceSendPlayoutDelay", "min_ms:0,max_ms:0"},
        {"WebRTC-ForcePlayoutDelay", "min_ms:0,max_ms:0"},
        {"WebRTC-CongestionWindow", "QueueSize:150,MinBitrate:30000,DropFrame:true"},
        {"WebRTC-H264HighProfile", "Enabled"},
        {"WebRTC-FlexFEC-03-Advertised", "Enabled"},
        {"WebRTC-FlexFEC-03", "Enabled"},
        {"WebRTC-Bwe-AlrProbing", "Enabled"},
    };
    return trials;
}

void useLoopbackFactoriesForTesting() {
    std::lock_guard lock(optionsLock);
    loopbackOnly = true;
}

std::shared_ptr<webrtc::Factory> sharedFactory() {
    static const std::shared_ptr<webrtc::Factory> factory = [] () -> std::shared_ptr<webrtc::Factory> {
        // Only a process that made another factory first (a test) gets here too late for the trials.
        if (auto set = webrtc::setFieldTrials(webrtcFieldTrials()); !set)
            log::write("WebRTC", "field trials not installed: " + set.error().message);
        auto made = webrtc::Factory::create(factoryOptions());
        if (!made) {
            log::write("WebRTC", "no peer-connection factory: " + made.error().message);
            return nullptr;
        }
        return *made;
    }();
    return factory;
}

std::shared_ptr<webrtc::Factory> laneFactory(int lane) {
    static std::mutex tableLock;
    static std::map<int, std::shared_ptr<webrtc::Factory>> table;
    sharedFactory();
    int key = lane % 4;
    std::lock_guard lock(tableLock);
    if (auto found = table.find(key); found != table.end()) return found->second;
    auto start = dispatch::now();
    auto made = webrtc::Factory::create(factoryOptions());
    if (!made) return nullptr;
    table[key] = *made;
    if (operatorLogging()) log::line(fmt::format("Kestrelon: WebRTC threads for lane {} in {:.1f} ms", key, millisecondsSince(start)));
    return *made;
}

webrtc::Configuration rtcConfiguration(const std::vector<IceServerConfig>& servers, bool gatherOnce, bool weakCheck,
                                       bool relayOnly) {
    webrtc::Configuration configuration;
    for (const auto& server : servers) {
        webrtc::IceServer entry;
        for (const auto& url : server.urls)
            if (auto clean = trimmed(url); !clean.empty()) entry.urls.push_back(std::move(clean));
        if (entry.urls.empty()) continue;
        entry.username = server.username.value_or("");
        entry.credential = server.credential.value_or("");
        configuration.iceServers.push_back(std::move(entry));
    }
    configuration.bundlePolicy = webrtc::BundlePolicy::maxBundle;
    configuration.rtcpMuxPolicy = webrtc::RtcpMuxPolicy::require;
    configuration.gatheringPolicy = gatherOnce ? webrtc::GatheringPolicy::once : webrtc::GatheringPolicy::continually;
    if (weakCheck) configuration.weakCheckIntervalMs = 16;
    if (relayOnly) {
        configuration.transportPolicy = webrtc::TransportPolicy::relay;
    } else if (auto bridge = bridgeServerFor(servers)) {
        configuration.iceServers.push_back({{bridge->url}, bridge->username, bridge->credential});
    }
    configuration.crypto = webrtc::CryptoOptions{.gcmCipherSuites = true, .aes128Sha1_32 = false, .aes128Sha1_80 = true,
                                                 .encryptedHeaderExtensions = true, .requireFrameEncryption = false};
    return configuration;
}

std::vector<IceServerConfig> acceptedIceServers(const std::vector<IceServerConfig>& servers, webrtc::Factory& factory) {
    std::vector<IceServerConfig> accepted;
    for (const auto& server : servers) {
        if (auto connection = tryConnection(factory, rtcConfiguration({server}, false, false, false))) {
            connection->close();
            accepted.push_back(server);
        }
    }
    return accepted;
}

std::shared_ptr<webrtc::PeerConnection> makePeerConnection(const std::vector<IceServerConfig>& servers, bool gatherOnce,
                                                           int lane, bool useSharedFactory, bool weakCheck,
                                                           bool relayOnly) {
    auto factory = useSharedFactory ? sharedFactory() : laneFactory(lane);
    if (!factory) return nullptr;
    if (auto connection = tryConnection(*factory, rtcConfiguration(servers, gatherOnce, weakCheck, relayOnly)))
        return connection;
    log::line("Kestrelon: WebRTC refused the ICE servers " +
              iceServerListText(rtcConfiguration(servers, false, false, false).iceServers) + " (received " +
              iceServerListText(servers) + ")");
    auto accepted = acceptedIceServers(servers, *factory);
    log::line(fmt::format("Kestrelon: WebRTC accepts {} of {} ICE servers one by one", accepted.size(), servers.size()));
    return tryConnection(*factory, rtcConfiguration(accepted, gatherOnce, weakCheck, relayOnly));
}

bool addBridgeServer(webrtc::PeerConnection& connection, const std::vector<IceServerConfig>& servers) {
    auto bridge = bridgeServerFor(servers);
    if (!bridge) return false;
    auto configuration = connection.configuration();
    for (const auto& server : configuration.iceServers)
        if (std::ranges::find(server.urls, bridge->url) != server.urls.end()) return false;
    configuration.iceServers.push_back({{bridge->url}, bridge->username, bridge->credential});
    return connection.setConfiguration(configuration).has_value();
}

bool factorySendsHEVC() {
    static const bool sends = sharedFactorySends("H265");
    return sends;
}

bool factorySendsAV1() {
    static const bool sends = sharedFactorySends("AV1");
    return sends;
}

std::string iceServerListText(const std::vector<IceServerConfig>& servers) {
    return listText(servers, [](const IceServerConfig& s) -> const std::vector<std::string>& { return s.urls; });
}

std::string iceServerListText(const std::vector<webrtc::IceServer>& servers) {
    return listText(servers, [](const webrtc::IceServer& s) -> const std::vector<std::string>& { return s.urls; });
}

void setWarmUpVideo(std::function<void()> warmUp) {
    std::lock_guard lock(warmUpLock);
    warmUpVideoSlot() = std::move(warmUp);
}

void warmUpWebRTC() {
    auto t0 = dispatch::now();
    if (auto factory = sharedFactory())
        if (auto connection = tryConnection(*factory, rtcConfiguration({}, false, false, false))) connection->close();
    auto t1 = dispatch::now();
    std::function<void()> warmUpVideo;
    {
        std::lock_guard lock(warmUpLock);
        warmUpVideo = warmUpVideoSlot();
    }
    if (warmUpVideo) warmUpVideo();
    auto t2 = dispatch::now();
    auto ms = [](dispatch::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    log::line(fmt::format("Kestrelon: WebRTC ready in {:.0f} ms, video in {:.0f} ms", ms(t1 - t0), ms(t2 - t1)));
}

}  // namespace kn
