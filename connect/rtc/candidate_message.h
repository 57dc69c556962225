#pragma once
// The ICE candidate of a peer's probe message: {"candidate": line, "mid": media id, "index": m-line index}.

#include <optional>

#include "platform/base/json.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn {

// Nothing unless "candidate" is a non-empty text. "mid": a text (empty or missing: none). "index": the
// m-line index, 0 when missing or not a number; a number that is not a whole signed 32-bit value gives
// no candidate at all rather than a wrapped one.
std::optional<webrtc::IceCandidate> candidateFromMessage(const Json& message);

}  // namespace kn
