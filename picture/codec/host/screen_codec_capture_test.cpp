// The codec capture and the host on a private X server: what an X client draws comes out of the capture
// (with the copy history of the copy path) and, through the encoder and the real decoder, as the same
// pixels on the viewer's side.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/host/screen_codec_host.h"
#include "platform/windowlist/window_frames.h"
#include "testing/main_loop.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using ScreenCodec::Rect;

constexpr int W = 640, H = 480;

ScreenCodecCapture::ContentProvider xvfbContent(const std::string& display) {
    return [display]() -> Result<ScreenCodecCapture::Content> {
        auto source = capture::openX11Source(display);
        if (!source) return std::unexpected(source.error());
        display::Monitor monitor{1, "Xvfb", display::Rect{0, 0, W, H}, W, H, true};
        return ScreenCodecCapture::Content{std::shared_ptr<capture::Source>(std::move(*source)), {monitor}};
    };
}

std::shared_ptr<ScreenCodecCapture> xvfbCapture(const std::string& display) {
    auto capture = ScreenCodecCapture::make(xvfbContent(display));
    capture->windowFrames = [display](const capture::Rect&, double) {
        WindowList list;
        for (const auto& [id, f] : windowlist::windowFrames(display)) list[id] = Rect{f.x, f.y, f.width, f.height};
        return list;
    };
    return capture;
}

struct Frame {
    std::vector<std::uint32_t> pixels;
    std::optional<std::vector<Rect>> dirty;
    bool windows = false;
};

struct CaptureOnXvfb : ::testing::Test {
    testing::Xvfb xvfb{W, H};
    std::unique_ptr<testing::XClient> client;
    std::uint32_t window = 0;
    std::mutex lock;
    std::vector<Frame> frames;

    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        client = std::make_unique<testing::XClient>(xvfb.display());
        window = client->window(0, 0, W, H, [](int, int) { return 0x204060u; });
        client->sync();
    }
    ScreenCodecCapture::FrameHook collect() {
        return [this](PictureRef p, std::optional<std::vector<Rect>> dirty, std::optional<WindowList> windows) {
            const int w = p->image.width, h = p->image.height;
            Frame f{std::vector<std::uint32_t>(std::size_t(w) * h), std::move(dirty), windows.has_value()};
            for (int y = 0; y < h; ++y)
                std::memcpy(&f.pixels[std::size_t(y) * w], p->image.data + std::size_t(y) * p->image.stride, std::size_t(w) * 4);
            std::lock_guard guard(lock);
            frames.push_back(std::move(f));
        };
    }
    std::size_t count() {
        std::lock_guard guard(lock);
        return frames.size();
    }
    Frame last() {
        std::lock_guard guard(lock);
        return frames.back();
    }
};

TEST_F(CaptureOnXvfb, CopyPathCopiesOnlyWhatTheBufferLacks) {
    auto capture = xvfbCapture(xvfb.display());
    capture->copyPath = true;
    capture->onFrame = collect();
    std::optional<std::optional<Error>> started;
    capture->start(0, std::nullopt, false, 1, [&](std::optional<Error> e) { started = e; });
    ASSERT_TRUE(testing::runUntil([&] { return count() >= 1; }));
    ASSERT_TRUE(started && !*started);
    auto copies = [&] {
        ScreenCodecCapture::Copies c;
        capture->queue().sync([&] { c = capture->copies(); });
        return c;
    };
    EXPECT_TRUE(copies().lastWhole);
    EXPECT_FALSE(last().dirty.has_value());
    EXPECT_EQ(capture->size(), (std::pair<int, int>{W, H}));

    // A small change lands in the buffer that held the frame before: only its grid cell is copied.
    client->fill(window, 100, 100, 20, 10, 0xFF0000);
    client->sync();
    ASSERT_TRUE(testing::runUntil([&] { return count() >= 2; }));
    auto c = copies();
    EXPECT_FALSE(c.lastWhole);
    EXPECT_EQ(c.lastCopied, (std::vector<Rect>{{96, 96, 32, 32}}));
    auto f = last();
    EXPECT_EQ(f.dirty, (std::optional<std::vector<Rect>>{{{100, 100, 20, 10}}}));
    EXPECT_FALSE(f.windows);  // a small change carries no window list
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool red = x >= 100 && x < 120 && y >= 100 && y < 110;
            ASSERT_EQ(f.pixels[std::size_t(y) * W + x] & 0xFFFFFF, red ? 0xFF0000u : 0x204060u) << x << "," << y;
        }

    // Half the frame or more is copied whole, and a change that large fetches the windows (the list of
    // the first frame is more than 0.1 s old by then).
    testing::runFor(150ms);
    client->fill(window, 0, 0, W, H / 2 + 32, 0x00FF00);
    client->sync();
    ASSERT_TRUE(testing::runUntil([&] { return count() >= 3; }));
    EXPECT_TRUE(copies().lastWhole);
    f = last();
    EXPECT_TRUE(f.windows);
    EXPECT_EQ(f.pixels[std::size_t(H - 1) * W] & 0xFFFFFF, 0x204060u);
    EXPECT_EQ(f.pixels[0] & 0xFFFFFF, 0x00FF00u);
    std::string line;
    capture->statisticsLine([&](std::string l) { line = std::move(l); });
    capture->queue().sync([] {});
    EXPECT_NE(line.find(" 3 handed on; copies "), std::string::npos) << line;
    capture->stop();
    capture->queue().sync([] {});
}

TEST_F(CaptureOnXvfb, StreamPathHandsOnDamageAndScalesDown) {
    auto capture = xvfbCapture(xvfb.display());
    capture->onFrame = collect();
    capture->start(0, std::pair{300.0, 220.0}, false, 1, nullptr);  // half the screen is enough for this view
    ASSERT_TRUE(testing::runUntil([&] { return count() >= 1; }));
    EXPECT_EQ(capture->size(), (std::pair<int, int>{W / 2, H / 2}));
    client->fill(window, 200, 100, 40, 40, 0xFFFFFF);
    client->sync();
    ASSERT_TRUE(testing::runUntil([&] { return count() >= 2; }));
    auto f = last();
    ASSERT_TRUE(f.dirty);
    // The Damage rectangle in capture pixels, widened by the margin of a scaled capture.
    EXPECT_EQ(*f.dirty, (std::vector<Rect>{{98, 48, 24, 24}}));
    ASSERT_EQ(f.pixels.size(), std::size_t(W / 2) * (H / 2));
    EXPECT_EQ(f.pixels[std::size_t(60) * (W / 2) + 110] & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(f.pixels[std::size_t(10) * (W / 2) + 10] & 0xFFFFFF, 0x204060u);
    capture->stop();
    capture->queue().sync([] {});
}

// Text-like strokes in two colours: coded exactly, so the viewer's pixels equal the screen's.
std::uint32_t strokes(int x, int y) { return ((x / 3 + y / 5) % 3) ? 0xFFFFFFu : 0x101010u; }

TEST_F(CaptureOnXvfb, WhatTheScreenShowsReachesTheViewerExactly) {
    client->paint(window, W, H, strokes);
    client->sync();
    ScreenCodecHost::Environment env;
    env.makeCapture = [&] { return xvfbCapture(xvfb.display()); };
    env.geometry = [](std::uint32_t) { return DisplayGeometry{W, H, W}; };
    auto decoder = ScreenCodecDecoder::make();
    std::shared_ptr<ScreenCodecHost> host;
    std::weak_ptr<ScreenCodecDecoder> weakDecoder = decoder;
    host = ScreenCodecHost::make({[weakDecoder](CodecBytes part) {
                                      dispatch::mainQueue().async([weakDecoder, part = std::move(part)] {
                                          if (auto d = weakDecoder.lock()) d->receive(part);
                                      });
                                  },
                                  [] { return std::int64_t(0); }, [](double) {}},
                                 env);
    std::weak_ptr<ScreenCodecHost> weakHost = host;
    decoder->send = [weakHost](CodecBytes answer) {
        dispatch::mainQueue().async([weakHost, answer = std::move(answer)] {
            if (auto h = weakHost.lock()) h->receiveViewerData(answer);
        });
    };
    std::shared_ptr<SharedSurface> shown;
    decoder->present = [&](std::shared_ptr<SharedSurface> s, std::int64_t, std::int64_t, bool, std::optional<std::vector<Rect>>) {
        shown = std::move(s);
    };
    host->setBlocks(true);
    host->setZstd(true);
    host->setColumns(true);
    host->setStream(true);
    host->showDisplay(1, std::nullopt, 1);

    auto matches = [&](const std::function<std::uint32_t(int, int)>& expected) {
        if (!shown || shown->width() != W || shown->height() != H) return false;
        for (int y = 0; y < H; ++y) {
            const std::uint32_t* row = shown->row(y);
            for (int x = 0; x < W; ++x)
                if ((row[x] & 0xFFFFFF) != expected(x, y)) return false;
        }
        return true;
    };
    EXPECT_TRUE(testing::runUntil([&] { return matches(strokes); }, 10s));
    client->fill(window, 300, 200, 50, 30, 0xC00000);
    client->sync();
    EXPECT_TRUE(testing::runUntil(
        [&] {
            return matches([](int x, int y) { return x >= 300 && x < 350 && y >= 200 && y < 230 ? 0xC00000u : strokes(x, y); });
        },
        10s));
    host->stopPicture();
    host.reset();
    decoder->end();
    testing::runFor(100ms);
}

}  // namespace
}  // namespace kn
