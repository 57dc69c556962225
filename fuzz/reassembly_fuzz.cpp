// Fragments arrive from the peer through the reliable layer's deliver upcall. The input is a sequence of
// payloads: one byte of kind, one byte of time step, two bytes of length (little-endian), then the
// payload. Whatever the peer sends, the table stays within its caps and every message handed over is
// within the largest message size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "connect/engine/rtc_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtc_reassembly* r = rtc_reassembly_create();
  if (!r) return 0;
  double now = 0;
  size_t at = 0;
  while (at + 4 <= size) {
    int kind = data[at] % 7;
    now += data[at + 1] * 0.25;
    size_t length = size_t(data[at + 2]) | (size_t(data[at + 3]) << 8);
    at += 4;
    if (length > size - at) length = size - at;
    rtc_reassembly_deliver(r, kind, data + at, length, now);
    at += length;
    if (rtc_reassembly_buffer_bytes(r) > RTC_REASSEMBLY_MAX_BUFFER_BYTES ||
        rtc_reassembly_partial(r) > RTC_REASSEMBLY_SLOTS)
      std::abort();
  }
  rtc_reassembly_drain(
      r,
      [](void*, int kind, const uint8_t*, size_t length) {
        if (kind < 0 || kind > 5 || length > RTC_FRAME_MAX_MESSAGE_BYTES) std::abort();
      },
      nullptr);
  rtc_reassembly_free(r);
  return 0;
}
