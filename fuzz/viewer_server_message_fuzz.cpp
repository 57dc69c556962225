// The viewer's handling of what the server and the host answer on the signalling link. Input: a flags
// byte (bits 0-1 the mode, bits 2-4 the phase, bit 5 a resume token, bit 6 an access key, bit 7 the
// LAN withheld the password), then a SignalMessage's JSON text. The timers that follow run too.
// Properties: nothing throws; a session id longer than 64 characters is never kept; an ended session
// stays ended.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto flags = in.byte();
    using Kind = ViewerController::Phase::Kind;
    const auto mode = static_cast<ViewerController::Mode>(flags & 3);
    fuzz::Viewer v(mode, flags & 64 ? std::optional(std::vector<std::uint8_t>(32, 1)) : std::nullopt);
    auto& viewer = *v.viewer;
    constexpr Kind kinds[] = {Kind::connecting, Kind::waitingForConsent, Kind::connected, Kind::reconnecting,
                              Kind::ended};
    viewer.setPhase({kinds[((flags >> 2) & 7) % 5]});
    if (flags & 32) viewer.connect.resumeToken = (flags & 1) ? "join:a:b:c" : "resume";
    viewer.session.lanWithholdsPassword = flags & 128;

    auto json = parsePeerJson(in.take(in.size()));
    if (json.is_discarded()) return 0;
    auto message = SignalMessage::decode(json);
    if (!message) return 0;
    const bool endedBefore = viewer.session.phase.kind == Kind::ended;
    viewer.handleServerMessage(*message);
    v.clock.advance(std::chrono::seconds(120));
    if (viewer.connect.figuresSid && viewer.connect.figuresSid->size() > ViewerController::kMaxSessionIDLength)
        std::abort();
    if (endedBefore && viewer.session.phase.kind != Kind::ended) std::abort();
    return 0;
}
