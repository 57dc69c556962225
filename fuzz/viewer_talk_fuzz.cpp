// The host's talk messages as the viewer's handlers read them: chat, group-call control, call state, the
// customer's microphone, the voice on the host and its reception report, in a call session that is a
// group call's leg or not. Input: one byte picking the type (its high bit: a group call's leg), then the
// message's JSON text (its "t" is set to the type).
// Properties: nothing throws; the reception counters only grow and stay within 10000 per message; a
// notice stays bounded.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "viewer/viewer_messages.h"

using namespace kn;

namespace {
constexpr std::array<std::string_view, 17> kTypes{
    "chat", "chat-react", "chat-preview", "chat-people", "call-hand", "call-view", "camera", "call-hold", "share",
    "device-camera", "device-mic", "permissions", "customer-mic", "voice-status", "voice-report", "chat-file", "call-poll-new"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool leg = data[0] & 0x80;
    fuzz::Input in(data, size);
    auto message = fuzz::typedMessage(in, kTypes);
    if (!message) return 0;
    fuzz::Viewer v(ViewerController::Mode::call);
    auto& c = *v.viewer;
    c.services.otherMessages = std::make_shared<ViewerMessages>();
    auto group = std::make_shared<fakes::Group>();
    if (leg) c.call.group = group;
    c.setPhase({ViewerController::Phase::Kind::connected});
    c.handleChannelMessage(*message);
    const auto once = c.talk.voiceReport;
    c.handleChannelMessage(*message);
    v.settle();
    if (once) {
        const auto& r = *c.talk.voiceReport;
        for (auto [a, b] : {std::pair{once->got, r.got}, {once->lost, r.lost}, {once->late, r.late}, {once->ranOut, r.ranOut}})
            if (a < 0 || a > 10000 || b != 2 * a) fuzz::fail("a reception counter left its bounds");
    }
    if (c.session.notice && c.session.notice->size() > 2 * ViewerMessages::kMaxText) fuzz::fail("an unbounded notice");
    return 0;
}
