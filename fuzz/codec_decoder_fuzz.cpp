// A message sequence from the host drives one screen codec decoder, with its queue run on the fuzzer's
// thread. Input: chunks each with a u16 length in front; a chunk's first byte chooses what it is (0:
// a message for receive, 1: a numbered message for laneArrival with the next byte as the held count,
// 2: the clock moves on by the next byte in milliseconds), the rest is the message. After every chunk
// the picture and the cache must be sound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "picture/codec/decoder/screen_codec_decoder.h"

using namespace kn;

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

// Gives every picture at its declared size, or one row short every other time.
class Intra : public IntraDecoder {
public:
    int calls = 0;
    std::optional<Picture> decode(const ScreenCodec::IntraPicture& p) override {
        const bool shortOne = ++calls % 2 == 0;
        return Picture{std::vector<std::uint32_t>(static_cast<std::size_t>(p.w * (p.h - (shortOne ? 1 : 0))), 0xFF00FF00u),
                       p.w};
    }
};

class Store : public TileStoreClient {
public:
    std::optional<Entry> lookup(std::uint64_t hash, std::int64_t, std::int64_t) override {
        if (hash % 3 != 0) return std::nullopt;
        return Entry{static_cast<std::uint8_t>(hash % 20), {1, 2, 3, 4, 5, 6}, 0};
    }
    void put(std::vector<TileStoreItem>) override {}
    void markUsed(std::vector<std::uint64_t>) override {}
};

void check(const ScreenCodecDecoder::State& s) {
    const auto& cache = s.cache;
    require(cache.used() <= cache.capacity());
    require(static_cast<std::int64_t>(cache.keysInOrder().size()) == cache.used());
    for (const auto& surface : s.surfaces) {
        require(surface->width() == s.width && surface->height() == s.height);
        require(surface->bytesPerRow() >= static_cast<std::size_t>(s.width) * 4);
    }
    require(s.shownAt.size() == s.surfaces.size());
    require(s.surfaces.size() <= 3);
    if (s.surfaces.empty() || s.over) return;
    const std::int64_t tiles = s.cols * s.rows;
    require(s.cols == (s.width + s.tile - 1) / s.tile && s.rows == (s.height + s.tile - 1) / s.tile);
    require(static_cast<std::int64_t>(s.tileHashes.size()) == tiles);
    require(static_cast<std::int64_t>(s.drawnSinceReset.size()) == tiles);
    require(s.missing == std::count(s.drawnSinceReset.begin(), s.drawnSinceReset.end(), false));
    require(s.staleCount == std::count(s.stale.begin(), s.stale.end(), true));
    for (auto t : s.wrong) require(t >= 0 && t < tiles);
    for (const auto& [t, item] : s.candidates) require(t >= 0 && t < tiles);
    require(s.front < static_cast<std::int64_t>(s.surfaces.size()));
    require(s.drawnLog.size() <= 8);
    require(!s.backLocked || (s.back >= 0 && s.back < static_cast<std::int64_t>(s.surfaces.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dispatch::ManualClock clock;
    auto decoder = ScreenCodecDecoder::make();
    std::size_t sent = 0;
    decoder->send = [&](CodecBytes b) { sent += b.size(); };
    decoder->present = [](std::shared_ptr<SharedSurface> s, std::int64_t w, std::int64_t h, bool, auto) {
        require(s->width() == w && s->height() == h);
    };
    decoder->readSocketDrops = [&] { return std::optional<std::uint32_t>(static_cast<std::uint32_t>(sent)); };
    decoder->makeIntraDecoder = [] { return std::make_unique<Intra>(); };
    decoder->setStoreClient(std::make_shared<Store>());
    decoder->setReportTiles(true);
    ScreenCodec::Reader in{CodecView(data, size)};
    while (auto length = in.u16()) {
        auto chunk = in.slice(*length);
        if (!chunk || chunk->empty()) break;
        const auto message = chunk->subspan(1);
        switch ((*chunk)[0] % 3) {
            case 0:
                // Pictures up to the format's 16,384 x 16,320 are the product's to take, but a few
                // surfaces of a gigabyte each only slow the search down.
                if (message.size() >= 6 && message[0] == 3 &&
                    std::int64_t{message[2] | message[3] << 8} * (message[4] | message[5] << 8) > (1 << 22)) {
                    break;
                }
                decoder->receive(message);
                break;
            case 1:
                decoder->laneArrival(message, message.empty() ? 0 : message[0]);
                break;
            default:
                clock.advance(std::chrono::milliseconds(message.empty() ? 1 : message[0]));
                break;
        }
        clock.runUntilIdle();
        check(decoder->state());
    }
    decoder->end();
    clock.runUntilIdle();
    check(decoder->state());
    return 0;
}
