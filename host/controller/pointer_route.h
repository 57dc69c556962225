#pragma once
// The way one pointer message (position, shape) goes to a viewer: over the own link when it is ready on
// both sides and carries the session or is not held back (the compact binary form when the viewer takes
// it), else as compact bytes on the open "input" channel, else as a control message.

#include <cstdint>
#include <functional>
#include <span>

#include "platform/base/json.h"

namespace kn {

struct PointerPaths {
    // Sends the bytes as input on the own link (binary or JSON text); answers whether it was sent.
    // Empty: the own link is not ready or held back.
    std::function<bool(std::span<const std::uint8_t> bytes, bool binary)> ownLink;
    // The viewer takes the compact binary pointer messages.
    bool binaryPointer = false;
    // Sends binary bytes on the "input" channel; empty: the channel is not open.
    std::function<void(std::span<const std::uint8_t> bytes)> inputChannel;
    std::function<void(const Json&)> control;
};

// Which way it went: "own", "input" or "control" (for the tests and the statistics).
const char* sendPointer(const Json& message, const PointerPaths& paths);

}  // namespace kn
