#include "connect/rtc/lane_path.h"

#include "connect/ice_candidate_lines.h"
#include "platform/text/patterns.h"

namespace kn {

std::vector<IceServerConfig> iceServersFor(const std::vector<IceServerConfig>& servers, const RTCPath& path) {
    if (path.localType == "host") return {};
    if (path.localType != "srflx") return servers;
    std::vector<IceServerConfig> stunOnly;
    for (const auto& server : servers) {
        IceServerConfig kept{{}, server.username, server.credential, std::nullopt};
        for (const auto& url : server.urls)
            if (text::lowercased(url).starts_with("stun")) kept.urls.push_back(url);
        if (!kept.urls.empty()) stunOnly.push_back(std::move(kept));
    }
    return stunOnly.empty() ? servers : stunOnly;
}

bool pathAllowsLocalCandidate(std::string_view line, const RTCPath& path) {
    auto candidate = connect::candidateSummary(line);
    if (!candidate) return true;
    if (path.localType == "relay") return candidate->type == "relay";
    if (path.localType == "host")
        return candidate->type == "host" && candidate->address == path.localAddress && candidate->protocol == path.transport;
    if (path.localType == "srflx") return candidate->type == "srflx" && candidate->address == path.localAddress;
    return true;
}

bool pathAllowsRemoteCandidate(std::string_view line, const RTCPath& path) {
    auto candidate = connect::candidateSummary(line);
    if (!candidate) return true;
    if (path.remoteType == "relay") return candidate->type == "relay";
    if (path.remoteType == "host" || path.remoteType == "srflx") {
        if (path.remoteAddress.empty()) return true;
        return candidate->type != "relay" && candidate->address == path.remoteAddress;
    }
    return true;
}

}  // namespace kn
