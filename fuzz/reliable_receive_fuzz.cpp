// Data and acknowledgement packets arrive from the peer inside DTLS. The input is a sequence of steps:
// one byte of operation and time step, then for a packet two bytes of length (little-endian) and the
// packet. Between packets this side queues and sends messages of its own, so that acknowledgements find
// something to acknowledge. Whatever the peer sends, the counters stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "connect/engine/rtc_reliable.h"

namespace {

rtc_reliable* shared() {
  // Creating allocates some 17 MiB; one object per process keeps the fuzzer fast, and each input starts
  // from where the last left off, which also explores long-lived states.
  static rtc_reliable* r = [] {
    rtc_reliable_upcalls up{};
    up.deliver = [](void*, int kind, const uint8_t*, size_t length, double) {
      if (kind < 0 || kind > 5 || length > RTC_RELIABLE_MAX_PAYLOAD) std::abort();
    };
    return rtc_reliable_create(&up);
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rtc_reliable* r = shared();
  if (!r) return 0;
  static double now = 0;
  uint8_t buf[1100];
  const uint8_t payload[RTC_RELIABLE_MAX_PAYLOAD] = {};
  size_t at = 0;
  while (at < size) {
    uint8_t op = data[at++];
    now += (op >> 4) * 0.003;
    switch (op & 3) {
    case 0: rtc_reliable_queue(r, (op >> 2) & 3 ? (op >> 2) & 3 : 5, op, payload, 100 + op, now); break;
    case 1: rtc_reliable_next_paced(r, buf, sizeof buf, now); break;
    default: {
      if (at + 2 > size) return 0;
      size_t length = size_t(data[at]) | (size_t(data[at + 1]) << 8);
      at += 2;
      if (length > size - at) length = size - at;
      rtc_reliable_receive(r, data + at, length, now);
      at += length;
    }
    }
    rtc_transport_stats s{};
    rtc_reliable_stats(r, &s);
    int free = rtc_reliable_free_slots(r);
    if (free < 0 || free > RTC_RELIABLE_MAX_OUTSTANDING) std::abort();
    if (s.bytes_in_flight > 8190.0 * 1039) std::abort();
    if (rtc_reliable_queued_bytes(r) > 8190u * 1024u) std::abort();
  }
  return 0;
}
