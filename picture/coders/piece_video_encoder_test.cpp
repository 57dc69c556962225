#include "picture/coders/piece_video_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "picture/coders/intra_codec.h"

namespace kn {
namespace {

using Kind = ScreenCodec::IntraKind;
using Outcome = PieceVideoEncoder::Outcome;

// A screen of smooth colour with a pattern that moves with `phase`, `stride` pixels a row.
std::vector<std::uint32_t> screen(int width, int height, int phase) {
    std::vector<std::uint32_t> px(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t r = std::uint32_t(128 + 100 * std::sin((x + phase) / 19.0)) & 0xff;
            const std::uint32_t g = std::uint32_t(128 + 100 * std::cos((y - phase) / 23.0)) & 0xff;
            const std::uint32_t b = std::uint32_t((x + y + 3 * phase) / 3) & 0xff;
            px[std::size_t(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return px;
}

// Peak signal to noise over the three colours of the w x h rectangle at (x, y) of the screen against
// the decoded picture (stride `decodedStride`).
double psnr(const std::vector<std::uint32_t>& source, int stride, int x, int y, int w, int h,
            const std::vector<std::uint32_t>& decoded, int decodedStride) {
    double sum = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const std::uint32_t a = source[std::size_t(y + j) * stride + x + i], b = decoded[std::size_t(j) * decodedStride + i];
            for (int shift : {0, 8, 16}) {
                const double d = double(a >> shift & 0xff) - double(b >> shift & 0xff);
                sum += d * d;
            }
        }
    const double mse = sum / (3.0 * w * h);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

std::optional<IntraDecoder::Picture> decode(IntraCodec::Decoder& decoder, const Outcome& outcome) {
    const auto& p = outcome.picture;
    std::vector<CodecView> sets(p.sets.begin(), p.sets.end());
    return decoder.decode({p.kind, p.x, p.y, p.w, p.h, p.nalLength, sets, CodecView(p.sample)});
}

// On the real coders (x264 and x265): pictures of a rectangle inside a larger screen come back through
// the outside decoder (libavcodec) close to the source; the first is a key picture and a forced one is
// too; every picture carries the stream's parameter sets; a new rate keeps the session, a new size or
// strictness makes a new one whose first picture counts from one again; odd sizes give the even size.
TEST(PieceVideoEncoderTest, PicturesOfTheRealCodersDecodeToTheRectangle) {
    for (auto kind : {Kind::h264, Kind::hevc}) {
        SCOPED_TRACE(int(kind));
        const int W = 400, H = 200;
        PieceVideoEncoder encoder(kind);
        int readyCalls = 0;
        encoder.onReady = [&] { ++readyCalls; };
        IntraCodec::Decoder decoder;
        std::vector<Outcome> outcomes;
        for (int i = 0; i < 4; ++i) {
            auto px = screen(W, H, 5 * i);
            ASSERT_TRUE(encoder.encode(px.data(), W, 32, 16, 256, 128, 2'000'000, i == 2, false,
                                       PieceEncoder::VideoWindow{1, 2, 3, 4}));
            encoder.completeFrames();
            EXPECT_EQ(encoder.flying(), 0);
            auto ready = encoder.takeReady();
            ASSERT_EQ(ready.size(), 1u);
            auto& o = ready[0];
            ASSERT_EQ(o.kind, Outcome::Kind::made);
            EXPECT_EQ(o.key, i == 0 || i == 2) << i;
            EXPECT_EQ(o.picture.kind, kind);
            EXPECT_EQ(std::tuple(o.picture.x, o.picture.y, o.picture.w, o.picture.h), std::tuple(32, 16, 256, 128));
            EXPECT_EQ(o.shown, (PieceEncoder::VideoWindow{1, 2, 3, 4}));
            EXPECT_EQ(o.picture.sets.size(), kind == Kind::hevc ? 3u : 2u) << i;
            auto picture = decode(decoder, o);
            ASSERT_TRUE(picture) << i;
            EXPECT_GT(psnr(px, W, 32, 16, 256, 128, picture->pixels, int(picture->stride)), 30.0) << i;
        }
        EXPECT_EQ(readyCalls, 4);
        EXPECT_EQ(decoder.sessionCount(), 1u);  // one stream, one decoder session
        EXPECT_EQ(encoder.count(), 4);

        auto px = screen(W, H, 50);
        ASSERT_TRUE(encoder.encode(px.data(), W, 32, 16, 256, 128, 500'000, false, false, std::nullopt));
        EXPECT_EQ(encoder.count(), 5);  // the same session at its new rate
        EXPECT_EQ(encoder.rate(), 500'000);
        ASSERT_TRUE(encoder.encode(px.data(), W, 0, 0, 101, 51, 500'000, false, true, std::nullopt));
        EXPECT_EQ(encoder.count(), 1);  // a new session; the old one's picture came before it went
        EXPECT_TRUE(encoder.strict());
        encoder.completeFrames();
        auto ready = encoder.takeReady();
        ASSERT_EQ(ready.size(), 2u);
        EXPECT_FALSE(ready[0].key);
        EXPECT_TRUE(ready[1].key);
        auto picture = decode(decoder, ready[1]);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->stride, 102u);
        EXPECT_EQ(picture->pixels.size(), 102u * 52u);
        EXPECT_GT(psnr(px, W, 0, 0, 101, 51, picture->pixels, 102), 30.0);
    }
}

// A session of our own to see what the encoder asks of it: results held until the session completes.
struct ScriptedSession : video::CompressionSession {
    struct Script {
        std::vector<video::SessionSettings> made;
        std::vector<std::uint32_t> rates;
        std::vector<std::tuple<std::int64_t, int, bool>> encodes;  // pts, timescale, key
        int submitStatus = video::statusOK;
        int outputStatus = video::statusOK;
        bool leave = false;
    };
    explicit ScriptedSession(std::shared_ptr<Script> s) : script(std::move(s)) {}
    int encode(video::Picture, std::int64_t pts, int timescale, bool key, video::OutputHandler handler) override {
        script->encodes.emplace_back(pts, timescale, key);
        if (script->submitStatus != video::statusOK) return script->submitStatus;
        pending.push_back({std::move(handler), key});
        return video::statusOK;
    }
    Result<void> setRates(const video::RateSettings& rates) override {
        script->rates.push_back(rates.averageBitrate);
        return {};
    }
    void completeFrames() override {
        for (auto& [handler, key] : std::exchange(pending, {})) {
            if (script->leave) {
                handler(script->outputStatus, std::nullopt);
                continue;
            }
            video::Sample sample;
            if (key) sample.parameterSets = {{0x67, 1}, {0x68, 2}};
            sample.data = {0, 0, 0, 2, key ? std::uint8_t(0x65) : std::uint8_t(0x41), 0x80};
            sample.notSync = !key;
            handler(script->outputStatus, std::move(sample));
        }
    }
    void invalidate() override {}
    std::optional<bool> usingHardwareEncoder() const override { return false; }

    std::shared_ptr<Script> script;
    std::vector<std::pair<video::OutputHandler, bool>> pending;
};

TEST(PieceVideoEncoderTest, SessionsRatesAndOutcomes) {
    auto script = std::make_shared<ScriptedSession::Script>();
    auto make = [script](const video::SessionSettings& s, const video::RateSettings& r)
        -> Result<std::unique_ptr<video::CompressionSession>> {
        script->made.push_back(s);
        script->rates.push_back(r.averageBitrate);
        return std::unique_ptr<video::CompressionSession>(std::make_unique<ScriptedSession>(script));
    };
    std::vector<std::uint32_t> px(64 * 64, 0xFF336699u);
    auto encoder = std::make_unique<PieceVideoEncoder>(Kind::hevc, make);
    ASSERT_TRUE(encoder->encode(px.data(), 64, 0, 0, 64, 32, 600'000, true, false, std::nullopt));
    ASSERT_EQ(script->made.size(), 1u);
    const auto& s = script->made[0];
    EXPECT_EQ(s.codec, video::CodecType::hevc);
    EXPECT_EQ(std::tuple(s.width, s.height, s.maxFrameDelayCount, s.allowFrameReordering, s.maxKeyFrameInterval),
              std::tuple(64, 32, 0, false, 36000));
    EXPECT_TRUE(s.realTime);
    EXPECT_EQ(script->encodes[0], std::tuple(std::int64_t(1), 60, true));  // the first picture at 1/60 s
    EXPECT_EQ(encoder->flying(), 1);

    // Only the rate changes: the same session, its rate set in place.
    ASSERT_TRUE(encoder->encode(px.data(), 64, 0, 0, 64, 32, 700'000, false, false, std::nullopt));
    EXPECT_EQ(script->made.size(), 1u);
    EXPECT_EQ(script->rates, (std::vector<std::uint32_t>{600'000, 700'000}));
    EXPECT_EQ(script->encodes[1], std::tuple(std::int64_t(2), 60, false));
    // Strictness changes: the old session's two pictures are completed first, then a new session
    // that holds pictures back as the coder likes.
    ASSERT_TRUE(encoder->encode(px.data(), 64, 0, 0, 64, 32, 700'000, false, true, std::nullopt));
    EXPECT_EQ(script->made.size(), 2u);
    EXPECT_EQ(script->made[1].maxFrameDelayCount, -1);
    auto ready = encoder->takeReady();
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_TRUE(ready[0].key);
    EXPECT_FALSE(ready[1].key);
    EXPECT_EQ(ready[1].picture.sets, ready[0].picture.sets);  // the delta picture carries the stream's sets
    EXPECT_EQ(ready[1].picture.nalLength, 4);
    EXPECT_EQ(encoder->flying(), 1);

    // A picture the session dropped is left; an error is failed.
    script->leave = true;
    encoder->completeFrames();
    script->outputStatus = video::statusEncodeFailed;
    ASSERT_TRUE(encoder->encode(px.data(), 64, 0, 0, 64, 32, 700'000, false, true, std::nullopt));
    encoder->completeFrames();
    ready = encoder->takeReady();
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[0].kind, Outcome::Kind::left);
    EXPECT_EQ(ready[1].kind, Outcome::Kind::failed);

    // A refused submission answers false and drops the session: the next picture makes a new one.
    script->submitStatus = video::statusEncodeFailed;
    EXPECT_FALSE(encoder->encode(px.data(), 64, 0, 0, 64, 32, 700'000, false, true, std::nullopt));
    EXPECT_FALSE(encoder->hasSession());
    EXPECT_EQ(encoder->flying(), 0);
    script->submitStatus = video::statusOK;
    ASSERT_TRUE(encoder->encode(px.data(), 64, 0, 0, 64, 32, 700'000, false, true, std::nullopt));
    EXPECT_EQ(script->made.size(), 3u);
}

}  // namespace
}  // namespace kn
