// Connect links and call invitations come from other programs: any web page can open one. Every
// reader must answer or refuse without fault, and whatever it accepts must hold what it promises.
#include <cstddef>
#include <cstdint>

#include "connect/session/connect_link.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    auto text = input.rest();
    constexpr std::string_view base = "https://web.example.org/";
    namespace CL = kn::ConnectLink;
    if (auto link = CL::parse(text, base)) {
        if (link->ids.empty() || link->ids.size() > CL::kMaxIDs) kn::fuzz::fail("a link with no or too many IDs");
        if (link->address && link->address->empty()) kn::fuzz::fail("an empty address");
        (void)CL::describe(*link);
        // A link built from what was read reads back to the same computers.
        auto again = CL::parse(CL::make(link->ids, link->kind, link->monitor, base), base);
        if (!again || again->ids != link->ids) kn::fuzz::fail("a built link does not read back");
    }
    (void)CL::isCallInvite(text, base);
    if (auto invite = CL::readCallInvite(text, base)) {
        if (invite->invite.empty() || invite->invite.find(':') != std::string::npos) kn::fuzz::fail("a bad token accepted");
        auto back = CL::readCallInvite(CL::callInviteLink(base, invite->hub, invite->invite, invite->passcode), base);
        if (!back || !(*back == *invite)) kn::fuzz::fail("a built invitation does not read back");
    }
    return 0;
}
