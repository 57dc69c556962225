// Data-channel messages arrive from the peer as JSON text or in the compact binary forms. The first
// byte's low bit is the channel's binary flag; the rest is the buffer.
#include <cstddef>
#include <cstdint>

#include "connect/channel_message_codec.h"
#include "fuzz/fuzz_input.h"

using namespace kn::connect;

namespace {

// A message the decoder gave must pass through every encoder and come back readable.
void reencode(const kn::Json& message) {
    for (bool compact : {false, true}) {
        auto buffer = encodeChannelMessage(message, compact);
        if (!buffer) continue;  // not serialisable (binary stream chunks): not sent in that form
        auto again = decodeChannelMessage(*buffer);
        if (!again) kn::fuzz::fail("the codec's own encoding does not decode");
        if (!compact && !buffer->binary && !message.contains("z") && *again != message)
            kn::fuzz::fail("a message changes on its way through the JSON text form");
    }
    if (auto input = encodeCompactInput(message)) {
        auto again = decodeChannelMessage(*input);
        if (!again || *again != message) kn::fuzz::fail("a compact input form does not come back exactly");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    ChannelBuffer buffer;
    buffer.binary = input.byte() & 1;
    auto rest = kn::fuzz::bytesOf(input.rest());
    buffer.data.assign(rest.begin(), rest.end());
    auto message = decodeChannelMessage(buffer);
    if (message) reencode(*message);
    return 0;
}
