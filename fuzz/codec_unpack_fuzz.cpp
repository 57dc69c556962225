// Packed codec batches arrive from the host: one-shot zstd, stored, and messages of the continuing zstd
// stream. Input: flags (1 byte), rawLength (u32), then messages each with a u16 length in front; all go
// through one ZstdUnstream in order, as a viewer's decoder would take them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/codec/codec_parts.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScreenCodec::Reader in{CodecView(data, size)};
  auto flags = in.u8();
  auto rawLength = in.u32();
  if (!flags || !rawLength) return 0;
  ScreenCodec::ZstdUnstream unstream;
  while (auto length = in.u16()) {
    auto batch = in.slice(*length);
    if (!batch) break;
    const std::uint8_t before = unstream.count();
    auto out = ScreenCodec::unpackBody(*batch, *flags, &unstream, *rawLength);
    if (!out) {
      if (unstream.count() != before) std::abort();  // a refusal moves nothing
      continue;
    }
    const bool asIs = !(*flags & ScreenCodec::kFlagStream) && (*rawLength == 0 || (*flags & ScreenCodec::kFlagStored));
    if (asIs ? out->size() != batch->size() : out->size() != *rawLength) std::abort();
  }
  return 0;
}
