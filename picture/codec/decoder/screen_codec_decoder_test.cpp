#include "picture/codec/decoder/screen_codec_decoder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "picture/codec/pixel_routines.h"

namespace kn {
namespace {

using namespace ScreenCodec;

std::vector<CodecBytes> loadMessages(const std::string& name) {
    std::ifstream file(std::string(KN_CODEC_VECTORS) + "/" + name + ".bin", std::ios::binary);
    const CodecBytes all((std::istreambuf_iterator<char>(file)), {});
    std::vector<CodecBytes> messages;
    Reader r{CodecView(all)};
    while (auto length = r.u32()) {
        auto bytes = r.slice(*length);
        if (!bytes) {
            break;
        }
        messages.emplace_back(bytes->begin(), bytes->end());
    }
    return messages;
}

std::string hex(std::uint64_t v) { return fmt::format("{:#018x}", v); }

struct Fixture {
    dispatch::ManualClock clock;
    std::shared_ptr<ScreenCodecDecoder> decoder = ScreenCodecDecoder::make();
    std::vector<CodecBytes> sent;
    Fixture() {
        decoder->send = [this](CodecBytes b) { sent.push_back(std::move(b)); };
    }
    void take(CodecView message) {
        decoder->receive(message);
        clock.runUntilIdle();
    }
    std::uint64_t frontHash() {
        const auto& s = decoder->state();
        const auto& surface = *s.surfaces.at(static_cast<std::size_t>(s.front));
        return hashPixels(surface.base(), surface.bytesPerRow(), 0, 0, s.width, s.height);
    }
};

class DecoderVectors : public testing::TestWithParam<const char*> {};

TEST_P(DecoderVectors, GiveThePicturesAndCacheOrderOfTheVectors) {
    const std::string name = GetParam();
    std::ifstream file(std::string(KN_CODEC_VECTORS) + "/" + name + ".json");
    const auto expected = nlohmann::json::parse(file);
    Fixture f;
    for (const auto& m : loadMessages(name)) {
        f.take(m);
    }
    f.decoder->queue().async([&] { f.decoder->showFrame(std::nullopt); });
    f.clock.runUntilIdle();
    if (!expected["cache"].is_null()) {
        std::vector<std::string> order;
        for (auto key : f.decoder->state().cache.keysInOrder()) {
            order.push_back(hex(key));
        }
        EXPECT_EQ(nlohmann::json(order), expected["cache"]);
    }
    if (!expected["picture"].is_null()) {
        EXPECT_EQ(hex(f.frontHash()), expected["picture"].get<std::string>());
    }
}

INSTANTIATE_TEST_SUITE_P(Vectors, DecoderVectors, testing::Values("records", "flags", "evictions", "columns"));

}  // namespace
}  // namespace kn
