// Packing bodies into part messages (alone or with the continuing stream) and handing them on.
#include <fmt/format.h>

#include "picture/capture/screen_capturer.h"
#include "picture/codec/codec_parts.h"
#include "picture/codec/column_transform.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "platform/log/log.h"

namespace kn {

std::optional<ScreenCodec::Packed> ScreenCodecEncoder::packWithStream(CodecView body) {
    if (!s_.streamOffered || s_.streamRefused || s_.streamFailed || !s_.zstd || !s_.columns || !stream_ ||
        body.empty())
        return std::nullopt;
    auto transformed = packColumns(body, static_cast<int>(s_.width), static_cast<int>(s_.height), 64);
    const CodecView input = transformed ? CodecView(*transformed) : body;
    auto packed = stream_->pack(input);
    if (!packed) {
        if (detailedLogging.load())
            log::write("host", fmt::format("Zovuz Irev's stream failed on a part of {} bytes – each part alone from "
                                           "here on",
                                           input.size()));
        s_.streamFailed = true;
        return std::nullopt;
    }
    // The raw count of a stream part is the length of what was packed.
    return ScreenCodec::Packed{std::move(*packed), static_cast<std::uint32_t>(input.size()),
                               static_cast<std::uint8_t>(transformed ? 0x70 : 0x50)};
}

void ScreenCodecEncoder::flushPart(CodecBytes& body, std::uint32_t frame, bool last) {
    ScreenCodec::Packed packed;
    if (auto streamed = packWithStream(body)) {
        packed = std::move(*streamed);
    } else {
        ScreenCodec::ColumnTransform columns;
        if (s_.columns) {
            const int w = static_cast<int>(s_.width), h = static_cast<int>(s_.height);
            columns = [w, h](CodecView b) { return packColumns(b, w, h, 64); };
        }
        packed = ScreenCodec::packBody(body, columns, s_.zstd);
    }
    if (s_.blocks && !body.empty())
        s_.packRatio = 0.5 * static_cast<double>(packed.bytes.size()) / static_cast<double>(body.size()) + 0.5 * s_.packRatio;
    const std::size_t messageBytes =
        s_.blocks && !(s_.pacer.smallestRoundTrip() && *s_.pacer.smallestRoundTrip() < 0.001) ? ScreenCodec::kBlocksPartMessageBytes
                                                                               : ScreenCodec::kPartMessageBytes;
    for (auto& message : ScreenCodec::cutPart(packed, s_.generation, frame, last, messageBytes)) {
        s_.frameBytes += static_cast<std::int64_t>(message.size());
        sendPart(std::move(message));
    }
    body.clear();
}

void ScreenCodecEncoder::sendPart(CodecBytes message) {
    auto send = hooks.send;
    if (!send) return;
    sending_->async([send = std::move(send), message = std::move(message)]() mutable { send(std::move(message)); });
}

}  // namespace kn
