#pragma once
// The host's video over WebRTC: the order of its codecs, the playout-delay header extension, and the
// text rewrites of session descriptions between the two peer connections (H.264 level 5.2, H.265 level
// 6.2, bitrate hints in the answer, no encrypted header extensions on the viewer).
//
// The rewrites split the text at each "\r\n", change or drop whole lines and join them again, so every
// other byte is kept. They cannot fail: a line that does not match stays as it is.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webrtc/video.h"

namespace kn {

// The playout-delay header extension the library offers.
inline constexpr std::string_view playoutDelayExtensionUri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";

// Lower ranks come first: AV1 (when preferred), H.265 (when preferred), Constrained High H.264 in
// packetization mode 1, other H.264 in mode 1, ..., VP9, VP8, AV1, then everything else.
int rankVideoCodec(const webrtc::Codec& codec, bool preferHEVC, bool preferAV1);
// The codecs sorted by rank; equal ranks keep the library's order and nothing is removed.
std::vector<webrtc::Codec> rankedVideoCodecs(std::vector<webrtc::Codec> codecs, bool preferHEVC, bool preferAV1);

// Orders the transceiver's codecs by rank (from the shared factory's list).
void setVideoCodecPreferences(webrtc::VideoTransceiver& transceiver, bool preferHEVC, bool preferAV1);
// Puts the playout-delay extension into the next offer or answer.
void enablePlayoutDelay(webrtc::VideoTransceiver& transceiver);

// The text with `length` characters from `position` replaced (clamped to the text).
std::string replaceRange(std::string_view text, std::size_t position, std::size_t length, std::string_view replacement);
// Writes level 5.2 ("34") into the first "profile-level-id=" of the line when it holds six hex digits;
// any other line comes back unchanged.
std::string forceH264Level(std::string_view line);

// The host's offer: H.264 at level 5.2 and H.265 at level 6.2 on every format line.
std::string rewriteOfferFmtp(std::string_view sdp);
// The viewer's answer on the host: the offer's levels plus start and highest bitrate hints on every
// format line that is not a retransmission entry. Applying it twice changes nothing more.
std::string rewriteAnswerFmtp(std::string_view sdp);
// The host's offer on the viewer: drops the "a=extmap:" lines of encrypted header extensions (RFC 6904).
std::string stripEncryptedExtmap(std::string_view sdp);

}  // namespace kn
