// Packing bodies into part messages (alone or with the continuing stream) and handing them on.
#include <fmt/format.h>

#include <thread>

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
    auto messages = ScreenCodec::cutPart(packed, s_.generation, frame, last, messageBytes);
    const bool whole = messages.size() == 1;
    for (auto& message : messages) {
        s_.frameBytes += static_cast<std::int64_t>(message.size());
        sendPart(std::move(message), whole);
    }
    body.clear();
}

void ScreenCodecEncoder::sendPart(CodecBytes message, bool whole) {
    if (s_.paceRate == 0 && whole) {
        std::int64_t waiting;
        {
            std::lock_guard lock(aside_->lock);
            waiting = aside_->bytes;
        }
        // Nothing ahead of it: a part in one message goes out at once.
        if (waiting == 0) {
            if (hooks.send) hooks.send(std::move(message));
            return;
        }
    }
    if (s_.paceRate <= 0) {
        handOff(std::move(message));
        return;
    }
    if (s_.paceFirstOut == 0) s_.paceFirstOut = now();
    s_.outboxBytes += static_cast<std::int64_t>(message.size());
    s_.outbox.push_back(std::move(message));
    drainOutbox();
}

void ScreenCodecEncoder::drainOutbox() {
    const double t = now();
    if (s_.paceRate > 0) s_.paceTokens.refillAt(s_.paceRate, t);
    while (s_.outboxFirst < s_.outbox.size() && (s_.paceRate == 0 || s_.paceTokens.tokens > 0)) {
        CodecBytes part = std::move(s_.outbox[s_.outboxFirst++]);
        s_.outboxBytes -= static_cast<std::int64_t>(part.size());
        s_.paceTokens.tokens -= static_cast<double>(part.size());
        handOff(std::move(part));
    }
    if (s_.outboxFirst >= s_.outbox.size()) {
        s_.outbox.clear();
        s_.outboxFirst = 0;
        return;
    }
    if (s_.outboxFirst >= 257) {
        s_.outbox.erase(s_.outbox.begin(), s_.outbox.begin() + static_cast<std::ptrdiff_t>(s_.outboxFirst));
        s_.outboxFirst = 0;
    }
    s_.paceHeld = true;
    if (drainWork_ && !drainWork_.isCancelled()) return;
    std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
    drainWork_ = queue_->asyncAfter(timerDelay(s_.paceTokens.waitFor(s_.paceRate)),
                                    [weak] {
                                        if (auto self = weak.lock()) {
                                            self->drainWork_ = dispatch::WorkItem();
                                            self->drainOutbox();
                                            self->sendIfReady();
                                        }
                                    });
}

void ScreenCodecEncoder::handOff(CodecBytes message) {
    const auto n = static_cast<std::int64_t>(message.size());
    {
        std::lock_guard lock(aside_->lock);
        aside_->bytes += n;
    }
    std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
    sending_->async([weak, send = hooks.send, aside = aside_, tokens = sendTokens_, message = std::move(message), n]() mutable {
        const double t = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
        if (weak.lock()) {
            double rate;
            {
                std::lock_guard lock(aside->lock);
                rate = aside->sendRate(tokens->tokens < 0, n, t);
            }
            const double wait = tokens->take(n, rate, t);
            if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(wait * 1e6)));
        }
        const auto t0 = std::chrono::steady_clock::now();
        if (send) send(std::move(message));
        std::lock_guard lock(aside->lock);
        aside->bytes -= n;
        aside->seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
}

}  // namespace kn
