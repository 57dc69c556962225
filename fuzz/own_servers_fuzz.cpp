// The server's ICE list as the own transport reads it three ways: the engine's servers, the TURN
// credentials and the tunnel endpoints. Input: a server base URL line, then ICE entries as JSON.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connect/signal_message.h"
#include "connect/transport_servers.h"
#include "fuzz/fuzz_input.h"
#include "platform/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    std::string base(input.take(input.byte()));
    auto json = kn::Json::parse(input.rest(), nullptr, false);
    if (!json.is_array()) return 0;
    std::vector<kn::IceServerConfig> ice;
    for (const auto& item : json)
        if (auto entry = kn::decodeIceServerConfig(item)) ice.push_back(std::move(*entry));

    for (const auto& server : kn::ownServers(ice))
        if (server.host.empty() || server.host.find(':') != std::string::npos)
            kn::fuzz::fail("an engine server without a host, or with a colon in it");
    if (auto credentials = kn::turnCredentials(ice))
        if (credentials->user.empty() || credentials->pass.empty()) kn::fuzz::fail("empty TURN credentials");
    auto endpoints = kn::tunnelEndpoints(ice, base);
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
        const auto& e = endpoints[i];
        if (!(e.starts_with("ws://") || e.starts_with("wss://")) || !e.ends_with("/tunnel"))
            kn::fuzz::fail("an endpoint that is no tunnel address");
        for (std::size_t j = 0; j < i; ++j)
            if (endpoints[j] == e) kn::fuzz::fail("a repeated endpoint");
    }
    return 0;
}
