// The piece codec end to end: an X client on a private X server draws and scrolls text, the X11
// capture source feeds the encoder, the messages cross the "screen" data channel of a loopback pair of
// peer connections (and the viewer's feedback comes back on it), and once the screen is still the
// decoder's canvas equals the root window.
#include <gtest/gtest.h>

#include <cstring>

#include "picture/coders/piece_decoder.h"
#include "picture/coders/piece_encoder.h"
#include "platform/capture/source.h"
#include "platform/webrtc/test_pair.h"
#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;

constexpr int W = 640, H = 480;
constexpr int kLine = 16;

// A line of "text": glyph-like blocks whose pattern depends on the line's number, dark on light.
std::uint32_t textPixel(int x, int y, int firstLine) {
    const int line = y / kLine + firstLine, row = y % kLine, column = x / 8, col = x % 8;
    if (row < 3 || row > 13 || col == 7 || x < 8 || x >= W - 8) return 0xF4F4F0;
    const unsigned glyph = (static_cast<unsigned>(line) * 131u + static_cast<unsigned>(column) * 29u) % 23u;
    if (glyph < 3) return 0xF4F4F0;  // spaces
    const bool ink = ((glyph * 7u + static_cast<unsigned>(row) * 3u + static_cast<unsigned>(col) * 5u) % 11u) < 4u;
    return ink ? 0x202428 : 0xF4F4F0;
}

class PieceCodecOnXvfb : public webrtc::test::LoopbackPair {
protected:
    void SetUp() override {
        if (!xvfb.ok()) GTEST_SKIP() << "no Xvfb";
        client = std::make_unique<testing::XClient>(xvfb.display());
        window = client->window(0, 0, W, H, [](int x, int y) { return textPixel(x, y, 0); });
        client->sync();
        auto opened = capture::openX11Source(xvfb.display());
        ASSERT_TRUE(opened) << opened.error().message;
        source = std::move(*opened);
        LoopbackPair::SetUp();
    }

    // The root window as the capture source gives it, copied: the source reuses its memory.
    std::optional<PieceEncoder::Picture> grab() {
        auto image = source->grab({0, 0, W, H});
        if (!image) return std::nullopt;
        std::vector<std::uint32_t> copy(std::size_t(image->width) * image->height);
        for (int y = 0; y < image->height; ++y)
            std::memcpy(&copy[std::size_t(y) * image->width], image->data + std::size_t(y) * image->stride, std::size_t(image->width) * 4);
        return PieceEncoder::Picture::owning(image->width, image->height, std::move(copy));
    }

    // Captures for a while at about 30 pictures a second.
    void captureFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            if (auto p = grab()) encoder->takePicture(std::move(*p), std::nullopt);
            testing::runFor(33ms);
        }
    }

    // Pixels of the canvas that differ from the root window outside the encoder's lossy cells.
    int canvasDifferences() {
        auto root = grab();
        if (!root) return -1;
        int wrong = 0;
        bool sized = false;
        encoder->queue()->sync([&] {
            decoder->queue()->sync([&] {
                const auto& canvas = decoder->canvas();
                sized = canvas.width == W && canvas.height == H;
                if (!sized) return;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        const std::size_t i = std::size_t(y) * W + x;
                        if (!encoder->lossyAt(x, y)) wrong += ((canvas.pixels[i] ^ root->pixels[i]) & 0xFFFFFF) != 0;
                    }
            });
        });
        return sized ? wrong : -1;
    }

    testing::Xvfb xvfb{W, H};
    std::unique_ptr<testing::XClient> client;
    std::uint32_t window = 0;
    std::unique_ptr<capture::Source> source;
    std::shared_ptr<PieceEncoder> encoder = PieceEncoder::make(8);
    std::shared_ptr<PieceDecoder> decoder = PieceDecoder::make();
};

TEST_F(PieceCodecOnXvfb, CanvasEqualsTheRootWindowOnceTheScreenIsStill) {
    auto made = a.pc->createDataChannel("screen", webrtc::test::options(true, {}, {}));
    ASSERT_TRUE(made);
    std::shared_ptr<webrtc::DataChannel> hostChannel = *made;
    connect();
    std::shared_ptr<webrtc::DataChannel> viewerChannel = b.remoteChannel("screen");
    ASSERT_TRUE(viewerChannel);
    ASSERT_TRUE(runUntil([&] { return hostChannel->state() == webrtc::DataChannelState::open; }, 10s));

    std::atomic<int> feedback{0};
    encoder->send = [hostChannel](CodecBytes m) { hostChannel->send({std::string(m.begin(), m.end()), true}); };
    encoder->buffered = [hostChannel] { return hostChannel->bufferedAmount(); };
    encoder->bufferedNow = encoder->buffered;
    decoder->present = [](auto&&...) {};
    decoder->send = [viewerChannel](CodecBytes m) { viewerChannel->send({std::string(m.begin(), m.end()), true}); };
    viewerChannel->setMessageHandlerOnNetworkThread([this](const webrtc::DataBuffer& m) {
        decoder->receive(CodecView(reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()));
    });
    hostChannel->onMessage = [this, &feedback](const webrtc::DataBuffer& m) {
        ++feedback;
        encoder->receiveFeedback(CodecView(reinterpret_cast<const std::uint8_t*>(m.data.data()), m.data.size()));
    };

    auto settled = [&](const char* where) {
        SCOPED_TRACE(where);
        int wrong = -1;
        // The screen is still: a few more pictures, then the canvas must match.
        for (int tries = 0; tries < 60 && wrong != 0; ++tries) {
            captureFor(100ms);
            wrong = canvasDifferences();
        }
        EXPECT_EQ(wrong, 0);
    };

    captureFor(300ms);
    settled("first picture");

    // Typing: lines grow glyph by glyph at the bottom of the text.
    for (int step = 0; step < 12; ++step) {
        client->fill(window, 8 + step * 8, 20 * kLine + 3, 7, 11, step % 2 ? 0x202428 : 0x3050A0);
        client->sync();
        captureFor(40ms);
    }
    settled("typing");

    // Scrolling: the text moves up a line at a time, new lines appearing at the bottom.
    for (int first = 1; first <= 8; ++first) {
        client->paint(window, W, H, [first](int x, int y) { return textPixel(x, y, first); });
        client->sync();
        captureFor(50ms);
    }
    settled("scrolled");
    // And back down again, which the scroll-back memory recalls.
    for (int first = 7; first >= 0; --first) {
        client->paint(window, W, H, [first](int x, int y) { return textPixel(x, y, first); });
        client->sync();
        captureFor(50ms);
    }
    settled("scrolled back");
    EXPECT_GT(feedback.load(), 0);  // the acknowledgements came back over the channel
    std::int64_t scrolls = 0;
    encoder->queue()->sync([&] { scrolls = encoder->totals().scrolls; });
    EXPECT_GT(scrolls, 0);

    viewerChannel->setMessageHandlerOnNetworkThread(nullptr);
    hostChannel->onMessage = nullptr;
    encoder->stop();
    encoder->queue()->sync([] {});
}

}  // namespace
}  // namespace kn
