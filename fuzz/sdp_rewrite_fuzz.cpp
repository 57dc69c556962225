// Session descriptions come from the peer: the three rewrites take any text without failing, keep what
// they do not rewrite, and the answer rewrite settles after one pass.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connect/rtc/sdp_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string sdp(reinterpret_cast<const char*>(data), size);
  auto offered = kn::rewriteOfferFmtp(sdp);
  auto answered = kn::rewriteAnswerFmtp(sdp);
  if (kn::rewriteAnswerFmtp(answered) != answered) std::abort();
  auto stripped = kn::stripEncryptedExtmap(sdp);
  if (stripped.size() > sdp.size()) std::abort();
  // The level and bitrate rewrites change lines, never their number.
  auto lineEnds = [](const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++count;
    return count;
  };
  if (lineEnds(offered) != lineEnds(sdp) || lineEnds(answered) != lineEnds(sdp)) std::abort();
  return 0;
}
