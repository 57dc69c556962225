#pragma once
// Readings of ICE candidate lines (the "candidate" attribute of RFC 8839) and of the ICE user fragment
// of a session description, plus the address tests that decide which candidates a side signals, applies
// or follows.
//
// Everything here is a pure function of its text: a line that cannot be read gives nullopt (or false)
// and the caller treats that candidate as not matching its rule. Nothing logs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kn::connect {

// One candidate line as read by parseCandidate.
struct CandidateLine {
    std::string protocol;  // transport token, lower-cased ("udp", "tcp")
    std::string address;   // connection address, lower-cased
    std::int64_t port = 0;
    std::string type;      // the token after "typ", as written ("host", "srflx", "prflx", "relay")
    std::optional<std::string> ufrag;    // the token after the first "ufrag"
    std::optional<std::string> related;  // "<raddr lower-cased>:<rport>", only when both are present

    bool operator==(const CandidateLine&) const = default;
};

// What the lanes need of a candidate: the port is not read, so a line with an unreadable port still has one.
struct CandidateSummary {
    std::string protocol;
    std::string address;
    std::string type;

    bool operator==(const CandidateSummary&) const = default;
};

// The line may carry its "a=" attribute prefix or not; runs of blanks count as one.
// nullopt unless there are more than seven tokens, the seventh is "typ" and the port reads as a
// decimal integer.
std::optional<CandidateLine> parseCandidate(std::string_view line);
// As parseCandidate without reading the port.
std::optional<CandidateSummary> candidateSummary(std::string_view line);

// True when the line's address lies in 100.77.0.0/16, the range of our private network: such candidates
// are neither signalled nor applied.
bool isPrivateNetworkCandidate(std::string_view line);

// The rest of the first "a=ice-ufrag:" line (possibly empty); nullopt when there is none.
std::optional<std::string> iceUfrag(std::string_view sdp);

// A dotted IPv4 address outside 0/8, 10/8, 127/8, 100.64/10, 169.254/16, 172.16/12 and 192.168/16 and
// below 224.0.0.0. Anything that inet_pton would not read as an IPv4 address is not routable.
bool isRoutableIPv4(std::string_view address);

// "address:port" of a UDP candidate that is not a relay and whose address is routable; else nullopt.
std::optional<std::string> candidateTarget(const CandidateLine& candidate);

}  // namespace kn::connect
