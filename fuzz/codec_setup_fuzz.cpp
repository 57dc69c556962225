// Setup and part messages arrive from the host on the screen channel. Input: messages each with a u16
// length in front. Setups are read with their bounds; parts are gathered into batches, which must stay
// within the gathering bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/codec/codec_parts.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScreenCodec::Reader in{CodecView(data, size)};
  ScreenCodec::PartGatherer gatherer(4096);
  while (auto length = in.u16()) {
    auto message = in.slice(*length);
    if (!message) break;
    if (auto setup = ScreenCodec::readSetup(*message)) {
      const auto grid = setup->grid();
      if (setup->tile != 64 || grid.width > 16'384 || grid.height > 16'384 || grid.tiles() > 65'535) std::abort();
      // What was read writes back out and reads the same.
      auto again = ScreenCodec::readSetup(ScreenCodec::setupMessage(*setup));
      if (!again || again->width != setup->width || again->icc != setup->icc) std::abort();
      continue;
    }
    auto part = ScreenCodec::readPartHeader(*message);
    if (!part) continue;
    if (gatherer.take(*part) == ScreenCodec::PartGatherer::Outcome::batch && gatherer.batch().size() > 4096) {
      std::abort();
    }
  }
  return 0;
}
