#include "connect/transport_servers.h"

#include <algorithm>

#include "platform/text/patterns.h"

namespace kn {

std::optional<TurnCredential> turnCredentials(const std::vector<IceServerConfig>& servers) {
    for (const auto& server : servers) {
        bool turn = std::ranges::any_of(server.urls, [](const std::string& url) {
            return text::lowercased(url).starts_with("turn:");
        });
        if (!turn) continue;
        if (server.username && server.credential && !server.username->empty() && !server.credential->empty())
            return TurnCredential{*server.username, *server.credential};
    }
    return std::nullopt;
}

}  // namespace kn
