// The reader of a hardware address in a wake request. Input: the address text.
// Properties: nothing throws; an address that reads gives a 102-byte packet carrying its bytes 16 times.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/netwatch/wake_on_lan.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto address = netwatch::readHardwareAddress(text);
    if (!address) return 0;
    auto packet = netwatch::magicPacket(*address);
    if (packet.size() != 102) std::abort();
    for (std::size_t i = 6; i < packet.size(); ++i)
        if (packet[i] != (*address)[(i - 6) % 6]) std::abort();
    return 0;
}
