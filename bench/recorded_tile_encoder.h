// The screen codec's tile encoder as the codec benchmarks run it on the recorded screens, frame by frame;
// its messages can be kept for the decoder's benchmark.

#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/recorded_screens.h"
#include "picture/codec/codec_parts.h"
#include "picture/codec/encoder/screen_codec_encoder.h"

namespace kn::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Frames {
    std::vector<std::int64_t> bytes;
    std::vector<double> seconds;
};

// The tile encoder as the benchmarks run it: every switch on, no pace; it counts what it sends into `bytes` and
// collects the viewer's confirmations of complete frames.
inline std::shared_ptr<kn::ScreenCodecEncoder> benchTileEncoder(std::int64_t& bytes, std::vector<kn::CodecBytes>& confirmations) {
    auto encoder = kn::ScreenCodecEncoder::make();
    encoder->hooks.send = [&bytes, &confirmations](kn::CodecBytes m) {
        bytes += static_cast<std::int64_t>(m.size());
        if (auto part = kn::ScreenCodec::readPartHeader(m); part && (part->flags & kn::ScreenCodec::kFlagComplete))
            confirmations.push_back(kn::ScreenCodec::confirmationMessage(part->generation, part->frame));
    };
    encoder->setZstd(true);
    encoder->setColumns(true);
    encoder->setStream(true);
    encoder->setBlocks(true);
    encoder->setOwnConnection(true);  // the coding alone: no pace holds parts back
    return encoder;
}

// The screen codec's tile encoder through a whole sequence, the viewer's confirmations fed back between frames; the bytes of
// a frame include what timers sent before the next one (refinement, keeps). With `messages`, every message sent is kept
// there in order.
inline Frames runTileEncoder(const RecordedSequence& seq, std::vector<kn::CodecBytes>* messages = nullptr) {
    kn::dispatch::ManualClock clock;
    std::int64_t bytes = 0;
    std::vector<kn::CodecBytes> confirmations;
    auto encoder = benchTileEncoder(bytes, confirmations);
    if (messages) {
        encoder->hooks.send = [send = encoder->hooks.send, messages](kn::CodecBytes m) {
            messages->push_back(m);
            send(std::move(m));
        };
    }
    clock.advance(std::chrono::seconds(1));
    clock.runUntilIdle();
    Frames out;
    for (const auto& frame : seq.frames) {
        auto picture = std::make_shared<kn::CapturedPicture>();
        auto copy = std::make_shared<std::vector<std::uint8_t>>(frame);
        picture->image = {static_cast<int>(seq.width), static_cast<int>(seq.height), static_cast<int>(seq.stride), copy->data(), copy};
        picture->profile = std::vector<std::uint8_t>{};
        bytes = 0;
        const auto start = Clock::now();
        encoder->takeFrame(picture, std::nullopt, std::nullopt);
        clock.runUntilIdle();
        out.seconds.push_back(secondsSince(start));
        // Until the encoder is done with the frame: confirmations back, timers run.
        for (int step = 0; step < 100; ++step) {
            for (auto& m : confirmations) encoder->receiveViewerMessage(m);
            confirmations.clear();
            clock.advance(std::chrono::milliseconds(50));
            clock.runUntilIdle();
            if (confirmations.empty()) break;
        }
        out.bytes.push_back(bytes);
    }
    return out;
}

}  // namespace kn::bench
