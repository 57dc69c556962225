// A technician's "chat-preview" object: read as a link preview within its bounds, or refused. What is
// read writes back to the same fields.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/chat_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input in(data, size);
    auto json = kn::parsePeerJson(in.rest());
    if (json.is_discarded()) return 0;
    auto preview = kn::LinkPreview::fromJson(json);
    if (!preview) return 0;
    if (preview->url.empty() || preview->url.size() > kn::LinkPreview::kMaxURL) kn::fuzz::fail("url out of bounds");
    if (preview->image && preview->image->size() > kn::LinkPreview::kMaxImageBase64) kn::fuzz::fail("image too large");
    if (kn::LinkPreview::fromJson(preview->json()) != preview) kn::fuzz::fail("preview does not read back");
    return 0;
}
