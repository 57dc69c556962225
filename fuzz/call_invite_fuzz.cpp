// The "invite_hub" answer comes from the server, the resume token back from the hub and the
// "join-moved:" refusal from the hub: each reader must refuse what it cannot use without fault.
#include <cstddef>
#include <cstdint>

#include "connect/session/call_invite.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 3;
    auto text = input.rest();
    namespace CL = kn::ConnectLink;
    if (selector == 0) {
        auto answer = CL::readInviteHubAnswer(text);
        if (answer.meeting) (void)answer.meeting->isOver(0);
    } else if (selector == 1) {
        if (auto token = CL::readJoinToken(text)) {
            auto again = CL::readJoinToken(CL::makeJoinToken(*token));
            // A token whose last piece holds ":" reads back differently; the rest must hold.
            if (!again || again->invite != token->invite || again->passcode != token->passcode)
                kn::fuzz::fail("a join token does not read back");
        }
    } else {
        (void)CL::movedHub(text);
    }
    return 0;
}
