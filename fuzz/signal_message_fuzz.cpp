// Signal messages arrive from the server link and the LAN link as JSON text. The first byte picks the
// reader: the whole message, or one of the nested records that other parts read on their own.
#include <cstddef>
#include <cstdint>

#include "connect/signal_message.h"
#include "fuzz/fuzz_input.h"

namespace {

// Whatever was read must write back out and read again to the same value.
template <typename T, typename Encode, typename Decode>
void roundTrip(const T& value, Encode encode, Decode decode) {
    auto json = encode(value);
    if (!json) return;  // a value no JSON text can carry; the sender leaves it out
    auto again = decode(*json);
    if (!again) kn::fuzz::fail("a decoded record does not decode after encoding");
    if (!(*again == value)) kn::fuzz::fail("a decoded record changes on the way out and back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 4;
    auto text = input.rest();
    if (selector == 3) {  // a file name from an offer, as it is shown
        (void)kn::SendOffer::cleanName(text);
        return 0;
    }
    auto object = kn::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded()) return 0;
    switch (selector) {
        case 0:
            if (auto message = kn::SignalMessage::decode(object)) {
                roundTrip(*message, [](auto& m) { return m.encode(); },
                          [](auto& j) { return kn::SignalMessage::decode(j); });
                if (message->send) (void)message->send->cleaned();
            }
            break;
        case 1:
            if (auto signal = kn::decodeSignalData(object))
                roundTrip(*signal, kn::encodeSignalData, kn::decodeSignalData);
            break;
        case 2:
            if (auto server = kn::decodeIceServerConfig(object))
                roundTrip(*server, kn::encodeIceServerConfig, kn::decodeIceServerConfig);
            break;
    }
    return 0;
}
