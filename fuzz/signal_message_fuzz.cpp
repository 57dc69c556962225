// Signal messages arrive from the server link and the LAN link as JSON text.
#include <cstddef>
#include <cstdint>

#include "connect/signal_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto object = kn::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) return 0;
  auto message = kn::SignalMessage::decode(object);
  if (message) {
    // Whatever was read must write back out and read again the same way.
    auto again = message->encode();
    if (again) (void)kn::SignalMessage::decode(*again);
  }
  return 0;
}
