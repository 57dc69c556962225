#include "host/controller/pointer_route.h"

#include "connect/channel_message_codec.h"

namespace kn {

const char* sendPointer(const Json& message, const PointerPaths& paths) {
    auto compact = paths.binaryPointer ? connect::encodeCompactInput(message) : std::nullopt;
    if (paths.ownLink) {
        bool sent = false;
        if (compact) {
            sent = paths.ownLink(compact->data, true);
        } else {
            const std::string text = message.dump();
            sent = paths.ownLink({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, false);
        }
        if (sent) return "own";
    }
    if (compact && paths.inputChannel) {
        paths.inputChannel(compact->data);
        return "input";
    }
    if (paths.control) paths.control(message);
    return "control";
}

}  // namespace kn
