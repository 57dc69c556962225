#include "picture/pipeline/video_strips.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fmt/format.h>
#include <thread>

#include "picture/pipeline/codec_factories.h"
#include "picture/pipeline/strip_decoder.h"
#include "picture/pipeline/test_clips.h"

namespace kn {
namespace {

webrtc::Codec stripsCodec(const char* name) { return webrtc::Codec{name, 90000, {}}; }
webrtc::EncodedImage stripsImage(std::vector<std::uint8_t> data, bool key, int w, int h, std::uint32_t rtp) {
    return webrtc::EncodedImage{std::move(data), key, w, h, rtp, std::nullopt};
}

using VideoStrips::Layout;

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<std::uint8_t> kSlice = {0, 0, 1, 0x26, 0x01, 0xAF, 0x11, 0x22};

TEST(VideoStrips, EncoderLayoutsAndMarkerBytes) {
    EXPECT_EQ(VideoStrips::twoStrips(1920, 1080), (Layout{1920, 1080, 540, {0, 540}}));
    EXPECT_EQ(VideoStrips::twoStrips(1920, 1082), (Layout{1920, 1082, 542, {0, 540}}));
    auto marker = VideoStrips::stripNAL(1, 1920, 1080, 540, {0, 540});
    ASSERT_EQ(marker.size(), 47u);
    EXPECT_EQ(std::vector<std::uint8_t>(marker.begin(), marker.begin() + 8), (std::vector<std::uint8_t>{0, 0, 0, 1, 0x4E, 0x01, 5, 0x26}));
    EXPECT_EQ(std::string(marker.begin() + 8, marker.begin() + 24), "Kestrelon strip1");
    EXPECT_EQ(std::string(marker.begin() + 24, marker.begin() + 46), "1200540005400192001080");
    EXPECT_EQ(marker[46], 0x80);
}

TEST(VideoStrips, ParseTable) {
    auto m = [](int index, int count, int top, int strip, int width, int height) {
        std::vector<int> tops(static_cast<std::size_t>(std::max(count, 1)), 0);
        if (index < count) tops[static_cast<std::size_t>(index)] = top;
        auto marker = VideoStrips::stripNAL(std::min(index, count - 1), width, height, strip, tops);
        std::string text = std::to_string(index);  // the index digit as asked, even beyond the count
        marker[24] = static_cast<std::uint8_t>(text[0]);
        return marker;
    };
    auto lettered = m(1, 2, 540, 540, 1920, 1080);
    lettered[30] = 'x';
    auto cut = m(1, 2, 540, 540, 1920, 1080);
    cut.resize(40);
    auto hidden = concat({kSlice, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}});  // identifier without the marker head
    const std::uint8_t* id = VideoStrips::stripID();
    hidden.insert(hidden.end(), id, id + 16);
    hidden.insert(hidden.end(), 23, '1');
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool valid;
    } cases[] = {
        {"two strips", concat({m(0, 2, 0, 540, 1920, 1080), kSlice, m(1, 2, 540, 540, 1920, 1080), kSlice}), true},
        {"overlapping strips of 1082 rows", concat({m(0, 2, 0, 542, 1920, 1082), kSlice, m(1, 2, 540, 542, 1920, 1082), kSlice}), true},
        {"four strips", concat({m(0, 4, 0, 270, 1920, 1080), kSlice, m(1, 4, 270, 270, 1920, 1080), kSlice, m(2, 4, 540, 270, 1920, 1080),
                                kSlice, m(3, 4, 810, 270, 1920, 1080), kSlice}),
         true},
        {"identifier in slice data first", concat({hidden, m(0, 2, 0, 540, 1920, 1080), kSlice, m(1, 2, 540, 540, 1920, 1080), kSlice}), true},
        {"one marker", concat({m(0, 1, 0, 1080, 1920, 1080), kSlice}), false},
        {"five markers", concat({m(0, 5, 0, 216, 1920, 1080), m(1, 5, 216, 216, 1920, 1080), m(2, 5, 432, 216, 1920, 1080),
                                 m(3, 5, 648, 216, 1920, 1080), m(4, 5, 864, 216, 1920, 1080), kSlice}),
         false},
        {"out of index order", concat({m(1, 2, 540, 540, 1920, 1080), kSlice, m(0, 2, 0, 540, 1920, 1080), kSlice}), false},
        {"odd height", concat({m(0, 2, 0, 540, 1920, 1081), kSlice, m(1, 2, 541, 540, 1920, 1081), kSlice}), false},
        {"odd top", concat({m(0, 2, 0, 540, 1920, 1080), kSlice, m(1, 2, 539, 540, 1920, 1080), kSlice}), false},
        {"a gap between strips", concat({m(0, 2, 0, 500, 1920, 1000), kSlice, m(1, 2, 502, 498, 1920, 1000), kSlice}), false},
        {"a letter in the text", concat({m(0, 2, 0, 540, 1920, 1080), kSlice, lettered, kSlice}), false},
        {"another width", concat({m(0, 2, 0, 540, 1920, 1080), kSlice, m(1, 2, 540, 540, 1280, 1080), kSlice}), false},
        {"strip 0 without bytes", concat({m(0, 2, 0, 540, 1920, 1080), m(1, 2, 540, 540, 1920, 1080)}), true},
        {"second marker cut at the end", concat({m(0, 2, 0, 540, 1920, 1080), kSlice, cut}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(VideoStrips::parse(c.bytes).has_value(), c.valid) << c.name;

    auto parsed = VideoStrips::parse(cases[1].bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->layout, (Layout{1920, 1082, 542, {0, 540}}));
    ASSERT_EQ(parsed->ranges.size(), 2u);
    EXPECT_EQ(parsed->ranges[0], (std::pair<std::size_t, std::size_t>{47, 47 + kSlice.size()}));
    EXPECT_EQ(parsed->ranges[1].second, cases[1].bytes.size());
}

webrtc::VideoFrame flat(int w, int h, std::uint8_t luma, std::uint32_t rtp = 0) {
    webrtc::VideoFrame f;
    f.width = w;
    f.height = h;
    f.rtpTimestamp = rtp;
    f.i420.assign(static_cast<std::size_t>(w) * h, luma);
    f.i420.resize(f.i420.size() + 2 * static_cast<std::size_t>((w + 1) / 2) * ((h + 1) / 2), luma);
    return f;
}

TEST(VideoStrips, ComposeTakesTheLowerStripWhereTheyOverlap) {
    Layout layout = VideoStrips::twoStrips(16, 18);  // strips of 10 rows at 0 and 8
    ASSERT_EQ(layout.tops, (std::vector<int>{0, 8}));
    auto out = StripDecoder::compose({flat(16, 10, 10, 5), flat(16, 10, 200, 5)}, layout);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rtpTimestamp, 5u);
    for (int y = 0; y < 18; ++y) EXPECT_EQ(out->i420[static_cast<std::size_t>(y) * 16 + 3], y < 8 ? 10 : 200) << y;
    std::size_t u = 16 * 18;
    for (int y = 0; y < 9; ++y) EXPECT_EQ(out->i420[u + static_cast<std::size_t>(y) * 8], y < 4 ? 10 : 200) << y;
    EXPECT_FALSE(StripDecoder::compose({flat(16, 10, 1)}, layout));
    EXPECT_FALSE(StripDecoder::compose({flat(16, 10, 1), flat(16, 8, 1)}, layout));
}

// Strip decoders that record what they were given, answer with a flat picture and fail where told.
struct FakeStrips {
    std::vector<std::vector<std::size_t>> given;  // per decoder: sizes of the images
    std::vector<bool> fails;
    struct Decoder : webrtc::VideoDecoder {
        FakeStrips* owner;
        std::size_t index;
        webrtc::DecodedSink deliver;
        Result<void> init(const webrtc::DecoderSettings&, webrtc::DecodedSink d) override {
            deliver = std::move(d);
            return {};
        }
        Result<void> decode(const webrtc::EncodedImage& image) override {
            owner->given[index].push_back(image.data.size());
            if (index < owner->fails.size() && owner->fails[index]) return failure("broken strip");
            deliver(flat(image.width, image.height, static_cast<std::uint8_t>(index * 100), image.rtpTimestamp));
            return {};
        }
        void release() override {}
    };
    StripDecoder::MakeDecoder maker() {
        return [this] {
            auto d = std::make_unique<Decoder>();
            d->owner = this;
            d->index = given.size();
            given.emplace_back();
            return d;
        };
    }
};

struct WholeRecorder : webrtc::VideoDecoder {
    int* decoded;
    explicit WholeRecorder(int* d) : decoded(d) {}
    Result<void> init(const webrtc::DecoderSettings&, webrtc::DecodedSink) override { return {}; }
    Result<void> decode(const webrtc::EncodedImage&) override {
        ++*decoded;
        return {};
    }
    void release() override {}
};

std::vector<std::uint8_t> stripFrame(const Layout& layout, const std::vector<std::vector<std::uint8_t>>& bodies) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < layout.tops.size(); ++i) {
        auto marker = VideoStrips::stripNAL(static_cast<int>(i), layout.width, layout.height, layout.stripHeight, layout.tops);
        out.insert(out.end(), marker.begin(), marker.end());
        out.insert(out.end(), bodies[i].begin(), bodies[i].end());
    }
    return out;
}

struct Composed {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<webrtc::VideoFrame> frames;
    webrtc::DecodedSink sink() {
        return [this](webrtc::VideoFrame f) {
            std::lock_guard guard(lock);
            frames.push_back(std::move(f));
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(5), [&] { return frames.size() >= count; });
    }
};

TEST(StripDecoder, EveryStripReachesItsDecoderEvenAfterAFailure) {
    FakeStrips fakes;
    int whole = 0;
    StripDecoder decoder(std::make_unique<WholeRecorder>(&whole), fakes.maker());
    Composed composed;
    ASSERT_TRUE(decoder.init({}, composed.sink()));
    Layout two = VideoStrips::twoStrips(16, 18);

    // Empty second strip right after the start: skipped, nothing decoded.
    EXPECT_TRUE(decoder.decode(stripsImage(stripFrame(two, {kSlice, std::vector<std::uint8_t>{}}), true, 16, 18, 1)));
    EXPECT_EQ(decoder.pendingFrames(), 0u);
    EXPECT_TRUE(fakes.given[0].empty());

    ASSERT_TRUE(decoder.decode(stripsImage(stripFrame(two, {kSlice, kSlice}), true, 16, 18, 2)));
    ASSERT_TRUE(composed.waitFor(1));
    // Strip 1 has a picture now: a frame without its bytes reuses it.
    ASSERT_TRUE(decoder.decode(stripsImage(stripFrame(two, {kSlice, std::vector<std::uint8_t>{}}), false, 16, 18, 3)));
    ASSERT_TRUE(composed.waitFor(2));
    EXPECT_EQ(composed.frames[1].rtpTimestamp, 3u);

    fakes.fails = {true, false};
    auto failed = decoder.decode(stripsImage(stripFrame(two, {kSlice, kSlice}), false, 16, 18, 4));
    EXPECT_FALSE(failed);
    EXPECT_EQ(fakes.given[1].size(), 2u);  // strip 1 still got frame 4
    EXPECT_EQ(decoder.pendingFrames(), 0u);
    fakes.fails = {};

    // Three strips: a third decoder; back to two keeps it.
    Layout three{16, 18, 6, {0, 6, 12}};
    ASSERT_TRUE(decoder.decode(stripsImage(stripFrame(three, {kSlice, kSlice, kSlice}), false, 16, 18, 5)));
    EXPECT_EQ(decoder.stripDecoders(), 3u);
    ASSERT_TRUE(decoder.decode(stripsImage(stripFrame(two, {kSlice, kSlice}), false, 16, 18, 6)));
    EXPECT_EQ(decoder.stripDecoders(), 3u);
    ASSERT_TRUE(composed.waitFor(4));

    EXPECT_TRUE(decoder.decode(stripsImage(kSlice, false, 16, 18, 7)));  // no markers: the whole decoder
    EXPECT_EQ(whole, 1);
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255 * double(n) / sum);
}

// Two strips stripsImage by x265 apart, as the encoder sends them, put together again close to the source.
TEST(StripDecoder, X265StripsComposeToTheSource) {
    const int w = 256, h = 146;
    Layout layout = VideoStrips::twoStrips(w, h);  // 74 rows at 0 and 72
    auto source = testclips::make(w, h, "", "", "");
    auto top = testclips::make(w, h, fmt::format("{}:{}:0:0", w, layout.stripHeight), testclips::kX265, "hevc");
    auto bottom = testclips::make(w, h, fmt::format("{}:{}:0:{}", w, layout.stripHeight, layout.tops[1]), testclips::kX265, "hevc");
    if (!source || !top || !bottom) GTEST_SKIP() << "ffmpeg could not make the strips";
    KestrelonDecoderFactory factory;
    auto decoder = factory.createDecoder(stripsCodec("H265"));
    ASSERT_TRUE(decoder);
    Composed composed;
    ASSERT_TRUE(decoder->init({}, composed.sink()));
    ASSERT_TRUE(decoder->decode(stripsImage(stripFrame(layout, {top->coded, bottom->coded}), true, w, h, 9)));
    ASSERT_TRUE(composed.waitFor(1));
    const auto& out = composed.frames[0];
    ASSERT_EQ(out.width, w);
    ASSERT_EQ(out.height, h);
    EXPECT_GT(psnr(out.i420, source->raw, static_cast<std::size_t>(w) * h), 35.0);
    EXPECT_GT(psnr(out.i420, source->raw, out.i420.size()), 35.0);
}

}  // namespace
}  // namespace kn
