#include "connect/ice_candidate_lines.h"

#include <array>
#include <charconv>
#include <vector>

#include "platform/net/ip_address.h"

namespace kn::connect {
namespace {

std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Tokens of a whole candidate line, with the SDP attribute prefix taken off the first one.
std::vector<std::string_view> lineTokens(std::string_view line) {
    auto out = tokens(line);
    if (!out.empty() && out[0].starts_with("a=")) out[0].remove_prefix(2);
    return out;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An optional sign, then at least one decimal digit, nothing else, no overflow.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (!text.empty() && text[0] == '+') {
        text.remove_prefix(1);
        if (text.empty() || text[0] == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string_view> keywordValue(const std::vector<std::string_view>& tokens,
                                             std::string_view keyword) {
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i] == keyword) {
            if (i + 1 < tokens.size()) return tokens[i + 1];
            return std::nullopt;
        }
    return std::nullopt;
}

bool readable(const std::vector<std::string_view>& t) { return t.size() > 7 && t[6] == "typ"; }

// The dot-separated pieces of an address that read as decimal numbers; empty pieces are skipped.
// `allRead` tells whether every non-empty piece was a number. Only the private-network filter reads
// addresses this loosely: it errs towards dropping a candidate, never towards following one.
std::vector<std::int64_t> dottedNumbers(std::string_view address, bool& allRead) {
    std::vector<std::int64_t> out;
    allRead = true;
    std::size_t start = 0;
    while (start <= address.size()) {
        std::size_t dot = address.find('.', start);
        if (dot == std::string_view::npos) dot = address.size();
        std::string_view piece = address.substr(start, dot - start);
        if (!piece.empty()) {
            if (auto n = decimal(piece))
                out.push_back(*n);
            else
                allRead = false;
        }
        start = dot + 1;
    }
    return out;
}

}  // namespace

std::optional<CandidateLine> parseCandidate(std::string_view line) {
    auto t = lineTokens(line);
    if (!readable(t)) return std::nullopt;
    auto port = decimal(t[5]);
    if (!port) return std::nullopt;
    CandidateLine out{lower(t[2]), lower(t[4]), *port, std::string(t[7]), std::nullopt, std::nullopt};
    if (auto ufrag = keywordValue(t, "ufrag")) out.ufrag = std::string(*ufrag);
    auto raddr = keywordValue(t, "raddr");
    auto rport = keywordValue(t, "rport");
    if (raddr && rport) out.related = lower(*raddr) + ":" + std::string(*rport);
    return out;
}

std::optional<CandidateSummary> candidateSummary(std::string_view line) {
    auto t = lineTokens(line);
    if (!readable(t)) return std::nullopt;
    return CandidateSummary{lower(t[2]), lower(t[4]), std::string(t[7])};
}

bool isPrivateNetworkCandidate(std::string_view line) {
    auto t = tokens(line);
    if (t.size() < 5) return false;
    bool allRead = false;
    auto numbers = dottedNumbers(t[4], allRead);
    return numbers.size() == 4 && numbers[0] == 100 && numbers[1] == 77;
}

std::optional<std::string> iceUfrag(std::string_view sdp) {
    static constexpr std::string_view kPrefix = "a=ice-ufrag:";
    std::size_t start = 0;
    std::size_t i = 0;
    auto lineEnds = [&]() -> std::optional<std::string> {
        std::string_view line = sdp.substr(start, i - start);
        if (line.starts_with(kPrefix)) return std::string(line.substr(kPrefix.size()));
        return std::nullopt;
    };
    while (i < sdp.size()) {
        // Line breaks: LF, VT, FF, CR, and in UTF-8 NEL (C2 85), U+2028 and U+2029 (E2 80 A8/A9).
        std::size_t breakSize = 0;
        unsigned char c = static_cast<unsigned char>(sdp[i]);
        if (c >= 0x0A && c <= 0x0D)
            breakSize = 1;
        else if (c == 0xC2 && i + 1 < sdp.size() && static_cast<unsigned char>(sdp[i + 1]) == 0x85)
            breakSize = 2;
        else if (c == 0xE2 && i + 2 < sdp.size() && static_cast<unsigned char>(sdp[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(sdp[i + 2]) == 0xA8 || static_cast<unsigned char>(sdp[i + 2]) == 0xA9))
            breakSize = 3;
        if (breakSize == 0) {
            ++i;
            continue;
        }
        if (auto found = lineEnds()) return found;
        i += breakSize;
        start = i;
    }
    return lineEnds();
}

bool isRoutableIPv4(std::string_view address) {
    // Strictly the system's reading: an address we would send packets to is one the socket layer
    // reads the same way, never "300.1.1.1" or "+5.6.7.8".
    const auto octets = net::parseIPv4(address);
    if (!octets) return false;
    const int a = (*octets)[0], b = (*octets)[1];
    if (a == 0 || a == 10 || a == 127) return false;
    if (a == 100 && b >= 64 && b <= 127) return false;
    if (a == 169 && b == 254) return false;
    if (a == 172 && b >= 16 && b <= 31) return false;
    if (a == 192 && b == 168) return false;
    return a < 224;
}

std::optional<std::string> candidateTarget(const CandidateLine& candidate) {
    if (candidate.protocol != "udp" || candidate.type == "relay" || !isRoutableIPv4(candidate.address))
        return std::nullopt;
    return candidate.address + ":" + std::to_string(candidate.port);
}

}  // namespace kn::connect
