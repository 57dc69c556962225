// Probe messages carry a peer's ICE candidate as JSON.
#include <cstddef>
#include <cstdint>

#include "connect/rtc/candidate_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto object = kn::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return 0;
  (void)kn::candidateFromMessage(object);
  return 0;
}
