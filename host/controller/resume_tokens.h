#pragma once
// The forms a request's "resume" token takes: a window for another monitor ("<token>#monitor"), an
// invitation link ("join:<invite>:<passcode>:<pass>:<guest ID>"), and a call-back reference
// ("back:" and 16 characters). Pure text work, safe for any input.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kn::ResumeTokens {

constexpr std::string_view kMonitorSuffix = "#monitor";

// The session token a "#monitor" token names, or none.
std::optional<std::string> monitorParent(std::string_view resume);

struct JoinLink {
    std::vector<std::string> parts;  // split at every ":", "join" first
    bool longEnough() const { return parts.size() >= 4; }
    std::string invite() const { return parts.size() > 1 ? parts[1] : ""; }
    std::string passcode() const { return parts.size() > 2 ? parts[2] : ""; }
    std::string pass() const { return parts.size() > 3 ? parts[3] : ""; }
    std::string guestDigits() const;  // the digits of part 4
};
// None unless the token begins with "join:". At most 64 parts are kept.
std::optional<JoinLink> parseJoinLink(std::string_view resume);

// "back:" followed by exactly 16 letters or digits gives those 16; anything else none.
std::optional<std::string> callBackReference(std::string_view resume);

}  // namespace kn::ResumeTokens
