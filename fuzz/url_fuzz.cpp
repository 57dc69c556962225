// Addresses from servers, peers and links: taken apart, decoded, and judged as server addresses.
// The whole input is one address text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/foundation/server_address_rule.h"
#include "fuzz/fuzz_input.h"
#include "platform/net/url.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    auto text = input.rest();
    if (auto parts = net::parseUrl(text)) {
        for (const auto& [name, value] : net::queryItems(parts->query)) (void)value;
        (void)net::isLoopbackHost(parts->host);
    }
    (void)isPermittedServerAddress(text);
    (void)net::isLoopbackHost(text);
    // Every text must come back from its percent-encoded form.
    if (net::percentDecode(net::percentEncode(text)) != text) fuzz::fail("percent encoding does not round-trip");
    if (net::percentDecode(net::percentEncode(text, "/:?&=")) != text)
        fuzz::fail("percent encoding with kept characters does not round-trip");
    return 0;
}
