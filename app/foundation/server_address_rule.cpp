#include "app/foundation/server_address_rule.h"

#include "platform/net/url.h"

namespace kn {

bool isPermittedServerAddress(std::string_view address) {
    auto parts = net::parseUrl(address);
    if (!parts || parts->host.empty()) return false;
    if (parts->scheme == "https") return true;
    return parts->scheme == "http" && net::isLoopbackHost(parts->host);
}

}  // namespace kn
