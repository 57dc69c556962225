#include "connect/rtc/sdp_rewrite.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "account/account_store.h"
#include "connect/rtc/peer_connection_factory.h"
#include "platform/log/log.h"

namespace kn {
namespace {

constexpr std::string_view encryptUrn = "urn:ietf:params:rtp-hdrext:encrypt";
constexpr std::string_view bitrateHints = ";x-google-start-bitrate=2500;x-google-max-bitrate=100000";

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string upper(std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string parameter(const webrtc::Codec& codec, const std::string& name) {
    auto found = codec.parameters.find(name);
    return found == codec.parameters.end() ? std::string() : found->second;
}

// Every line of the text (split at "\r\n") through the rewrite; a line it answers nothing for is dropped.
template <class Rewrite>
std::string eachLine(std::string_view sdp, Rewrite rewrite) {
    std::string out;
    bool first = true;
    std::size_t start = 0;
    while (true) {
        std::size_t end = sdp.find("\r\n", start);
        std::string_view line = sdp.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (auto kept = rewrite(line)) {
            if (!std::exchange(first, false)) out += "\r\n";
            out += *kept;
        }
        if (end == std::string_view::npos) break;
        start = end + 2;
    }
    return out;
}

// The first "level-id=<digits>" not inside "profile-level-id=" becomes level 6.2 of H.265 (186); only
// on lines that carry an H.265 "profile-id=".
std::string forceH265Level(std::string line) {
    if (line.find("profile-id=") == std::string::npos) return line;
    constexpr std::string_view key = "level-id=";
    for (std::size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        if (at >= 8 && std::string_view(line).substr(at - 8, 8) == "profile-") continue;
        std::size_t digits = at + key.size();
        std::size_t end = digits;
        while (end < line.size() && isDigit(line[end])) ++end;
        if (end == digits) continue;
        return replaceRange(line, digits, end - digits, "186");
    }
    return line;
}

std::string offerLevels(std::string_view line) { return forceH265Level(forceH264Level(line)); }

}  // namespace

int rankVideoCodec(const webrtc::Codec& codec, bool preferHEVC, bool preferAV1) {
    std::string name = upper(codec.name);
    if (name == "AV1") return preferAV1 ? -2 : 6;
    if (name == "H265") return preferHEVC ? -1 : 3;
    if (name == "H264") {
        bool constrainedHigh = parameter(codec, "profile-level-id").starts_with("640c");
        bool modeOne = parameter(codec, "packetization-mode") == "1";
        return (modeOne ? 0 : 2) + (constrainedHigh ? 0 : 1);
    }
    if (name == "VP9") return 4;
    if (name == "VP8") return 5;
    return 7;
}

std::vector<webrtc::Codec> rankedVideoCodecs(std::vector<webrtc::Codec> codecs, bool preferHEVC, bool preferAV1) {
    std::ranges::stable_sort(codecs, {}, [&](const webrtc::Codec& c) { return rankVideoCodec(c, preferHEVC, preferAV1); });
    return codecs;
}

void setVideoCodecPreferences(webrtc::VideoTransceiver& transceiver, bool preferHEVC, bool preferAV1) {
    auto factory = sharedFactory();
    if (!factory) return;
    auto set = transceiver.setCodecPreferences(rankedVideoCodecs(factory->videoCodecs(), preferHEVC, preferAV1));
    if (!set && operatorLogging()) log::line("setCodecPreferences: " + set.error().message);
}

void enablePlayoutDelay(webrtc::VideoTransceiver& transceiver) {
    auto extensions = transceiver.headerExtensionsToNegotiate();
    auto playoutDelay = std::ranges::find(extensions, playoutDelayExtensionUri, &webrtc::HeaderExtension::uri);
    if (playoutDelay == extensions.end()) {
        if (operatorLogging()) log::line("Kestrelon: playout-delay extension not available");
        return;
    }
    if (playoutDelay->direction == webrtc::TransceiverDirection::stopped)
        playoutDelay->direction = webrtc::TransceiverDirection::sendRecv;
    auto set = transceiver.setHeaderExtensionsToNegotiate(extensions);
    if (!set && operatorLogging()) log::line("setHeaderExtensionsToNegotiate: " + set.error().message);
}

std::string replaceRange(std::string_view text, std::size_t position, std::size_t length, std::string_view replacement) {
    position = std::min(position, text.size());
    length = std::min(length, text.size() - position);
    std::string out(text.substr(0, position));
    out += replacement;
    out += text.substr(position + length);
    return out;
}

std::string forceH264Level(std::string_view line) {
    constexpr std::string_view key = "profile-level-id=";
    // The first place where four hex digits follow the key, as a regular expression search would find it.
    for (std::size_t at = line.find(key); at != std::string_view::npos; at = line.find(key, at + 1)) {
        std::size_t digits = at + key.size();
        if (digits + 4 > line.size() || !std::all_of(line.begin() + digits, line.begin() + digits + 4, isHex)) continue;
        // Only the level byte of a six-digit profile-level-id is ours to change; anything else is not an
        // H.264 level and stays as written.
        std::size_t level = digits + 4;
        bool sixDigits = level + 2 <= line.size() && isHex(line[level]) && isHex(line[level + 1]) &&
                         (level + 2 == line.size() || !isHex(line[level + 2]));
        if (!sixDigits) return std::string(line);
        return replaceRange(line, level, 2, "34");
    }
    return std::string(line);
}

std::string rewriteOfferFmtp(std::string_view sdp) {
    return eachLine(sdp, [](std::string_view line) -> std::optional<std::string> {
        if (!line.starts_with("a=fmtp:")) return std::string(line);
        return offerLevels(line);
    });
}

std::string rewriteAnswerFmtp(std::string_view sdp) {
    return eachLine(sdp, [](std::string_view line) -> std::optional<std::string> {
        if (!line.starts_with("a=fmtp:") || line.find("apt=") != std::string_view::npos ||
            line.find("x-google-") != std::string_view::npos)
            return std::string(line);
        return offerLevels(line) + std::string(bitrateHints);
    });
}

std::string stripEncryptedExtmap(std::string_view sdp) {
    if (sdp.find(encryptUrn) == std::string_view::npos) return std::string(sdp);
    return eachLine(sdp, [](std::string_view line) -> std::optional<std::string> {
        if (line.starts_with("a=extmap:") && line.find(encryptUrn) != std::string_view::npos) return std::nullopt;
        return std::string(line);
    });
}

}  // namespace kn
