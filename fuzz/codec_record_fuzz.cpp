// Record batches arrive from the host once unpacked. Input: picture width and height (u16 each, kept to
// the sizes a setup admits), then the batch. Every record is read with the checks of the viewer; a
// damaged record must leave the reader where it stood, a good one must stay inside the batch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/codec/codec_records.h"

using namespace kn;

namespace {

void inside(CodecView view, CodecView batch) {
  if (view.data() < batch.data() || view.data() + view.size() > batch.data() + batch.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ScreenCodec::Reader head{CodecView(data, size)};
  auto width = head.u16(), height = head.u16();
  if (!width || !height) return 0;
  const ScreenCodec::Grid grid{1 + *width % 2048, 1 + *height % 2048, 64};
  const CodecView batch = CodecView(data, size).subspan(4);
  ScreenCodec::Reader r{batch};
  while (!r.atEnd()) {
    const std::int64_t before = r.at;
    auto record = ScreenCodec::readRecord(r, grid);
    if (!record) {
      if (r.at != before) std::abort();
      break;
    }
    if (r.at <= before || r.at > static_cast<std::int64_t>(batch.size())) std::abort();
    if (auto* c = std::get_if<ScreenCodec::ContentRecord>(&*record)) inside(c->bytes, batch);
    if (auto* p = std::get_if<ScreenCodec::PatchRecord>(&*record)) inside(p->bytes, batch);
    if (auto* q = std::get_if<ScreenCodec::QuartersRecord>(&*record)) {
      for (const auto& part : q->parts) {
        if (part.bytes) inside(*part.bytes, batch);
      }
    }
  }
  // Each coding on its own, for a rectangle taken from the first bytes.
  for (std::uint8_t op = 0; op < ScreenCodec::kOpCount; ++op) {
    ScreenCodec::Reader c{batch};
    auto content = ScreenCodec::readTileContent(static_cast<ScreenCodec::Op>(op), c, 1 + *width % 64, 1 + *height % 64);
    if (!content && c.at != 0) std::abort();
    if (content) inside(*content, batch);
  }
  return 0;
}
