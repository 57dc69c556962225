#include "connect/far_relay.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/text/patterns.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

std::string farRelayDomain(const UserDefaults& defaults) {
    auto setting = defaults.string("farRelayDomain");
    if (setting) {
        std::string domain = text::lowercased(text::trimHorizontalSpace(*setting));
        while (domain.starts_with('.')) domain.erase(0, 1);
        auto dot = domain.find('.');
        if (dot != std::string::npos && dot > 0 && !domain.ends_with('.') && domain.find_first_of(" /:?@") == std::string::npos)
            return domain;
    }
    return kBuiltInFarRelayDomain;
}

std::optional<std::string> iceHost(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string rest = url.substr(colon + 1);
    if (rest.starts_with("//")) rest.erase(0, 2);
    std::string host = rest.substr(0, rest.find_first_of(":?/"));
    if (host.empty()) return std::nullopt;
    return text::lowercased(host);
}

std::vector<IceServerConfig> farRelayServers(const std::vector<IceServerConfig>& servers, const std::string& domain) {
    std::vector<IceServerConfig> out;
    for (const auto& server : servers) {
        IceServerConfig copy = server;
        copy.urls.clear();
        for (const auto& url : server.urls) {
            auto lower = text::lowercased(url);
            if (!lower.starts_with("turn:") && !lower.starts_with("turns:")) continue;
            auto host = iceHost(url);
            if (host && (*host == domain || host->ends_with("." + domain))) copy.urls.push_back(url);
        }
        if (!copy.urls.empty()) out.push_back(std::move(copy));
    }
    return out;
}

std::vector<IceServerConfig> directProbeServers(const std::vector<IceServerConfig>& servers) {
    std::vector<IceServerConfig> out;
    for (const auto& server : servers) {
        IceServerConfig copy{{}, server.username, server.credential, std::nullopt};
        for (const auto& url : server.urls)
            if (text::lowercased(url).starts_with("stun")) copy.urls.push_back(url);
        if (!copy.urls.empty()) out.push_back(std::move(copy));
    }
    return out;
}

std::vector<webrtc::IceServer> iceServerObjects(const std::vector<IceServerConfig>& servers) {
    std::vector<webrtc::IceServer> out;
    for (const auto& server : servers) out.push_back(webrtc::IceServer{server.urls, server.username.value_or(""), server.credential.value_or("")});
    return out;
}

bool applyAllServers(webrtc::PeerConnection& pc, const std::vector<IceServerConfig>& servers) {
    auto configuration = pc.configuration();
    configuration.iceServers = iceServerObjects(servers);
    configuration.transportPolicy = webrtc::TransportPolicy::all;
    return pc.setConfiguration(configuration).has_value();
}

double medianRTT(std::vector<double> rtts) {
    if (rtts.empty()) return 0;
    std::ranges::sort(rtts);
    return rtts[rtts.size() / 2];
}

namespace {

double loss(const FarRelay::Sample& sample) {
    if (sample.sent <= 0) return 0;
    auto lost = std::max<std::int64_t>(0, sample.sent - static_cast<std::int64_t>(sample.rtts.size()));
    return static_cast<double>(lost) / static_cast<double>(sample.sent);
}

}  // namespace

std::optional<std::string> farRelayVerdict(const FarRelay::Sample& direct, const FarRelay::Sample& relay) {
    if (direct.rtts.empty() || relay.rtts.empty()) return std::nullopt;
    double d = medianRTT(direct.rtts), r = medianRTT(relay.rtts);
    if (d < 0.1) return std::nullopt;
    if (r <= 0.85 * d && r <= d - 0.015) return "faster";
    if (direct.sent > 0) {
        double directLoss = loss(direct);
        if (directLoss >= 0.05 && loss(relay) <= directLoss / 3 && r <= 1.1 * d) return "less loss";
    }
    return std::nullopt;
}

std::string sampleText(const FarRelay::Sample& sample) {
    if (!sample.rtts.empty())
        return fmt::format("{:.0f} ms, {} of {} lost", medianRTT(sample.rtts) * 1000,
                           std::max<std::int64_t>(0, sample.sent - static_cast<std::int64_t>(sample.rtts.size())), sample.sent);
    if (sample.sent < 1) return "not measured";
    return "no answer (" + std::to_string(sample.sent) + " sent)";
}

}  // namespace kn
