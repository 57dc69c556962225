// 'I' messages carry the peer's description of an ICE restart or upgrade inside DTLS. The input is a
// sequence of messages, each two bytes of length (little-endian) and the message. Whatever arrives, the
// collected text stays within its store, is terminated once complete, and only valid chunks count.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "connect/engine/rtc_attempt.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kn::fuzz::Input in(data, size);
  static rtc_attempt_text text;
  rtc_attempt_text_clear(&text);
  while (!in.empty()) {
    size_t length = in.u16();
    auto message = in.take(length);
    rtc_attempt_chunk chunk;
    if (rtc_attempt_parse(reinterpret_cast<const uint8_t*>(message.data()), message.size(), &chunk)) continue;
    if (chunk.count < 1 || chunk.count > RTC_ATTEMPT_MAX_CHUNKS || chunk.index >= chunk.count ||
        chunk.length > RTC_ATTEMPT_CHUNK_BYTES)
      kn::fuzz::fail("an invalid chunk was accepted");
    if (rtc_attempt_text_add(&text, &chunk) == 1) {
      if (text.length > RTC_ATTEMPT_MAX_TEXT || text.text[text.length] != 0)
        kn::fuzz::fail("complete text out of bounds or unterminated");
      rtc_attempt_text_clear(&text);
    }
  }
  return 0;
}
