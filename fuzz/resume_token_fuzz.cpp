// The text forms a connect request carries from a peer: resume tokens, and the day and time texts the
// unattended hours read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/controller/resume_tokens.h"
#include "host/permissions/unattended_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    (void)kn::ResumeTokens::monitorParent(text);
    if (auto link = kn::ResumeTokens::parseJoinLink(text)) {
        (void)link->invite();
        (void)link->passcode();
        (void)link->pass();
        (void)link->guestDigits();
    }
    (void)kn::ResumeTokens::callBackReference(text);
    (void)kn::accessPasswordSpellings(text);
    (void)kn::UnattendedHours::parseDays(text);
    (void)kn::UnattendedHours::parseTime(text);
    return 0;
}
