// The piece codec from the host's codec host to the technician's window: the viewer asks for pieces,
// the host's capture feeds its piece encoder, the chunks travel the viewer's receive path to the piece
// decoder, its feedback goes back to the encoder, and the window gets the host's pixels.
#include <gtest/gtest.h>

#include "picture/codec/host/screen_codec_host.h"
#include "picture/codec/host/session_picture_codec.h"
#include "picture/coders/piece_decoder.h"
#include "platform/capture/source.h"
#include "testing/main_loop.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using test::parsed;
using test::ViewerParts;

// The host's side of the "screen" channel: what the viewer sends there reaches a closure.
struct PieceHostEnd final : ViewerChannel {
    explicit PieceHostEnd(std::function<void(const webrtc::DataBuffer&)> to) : to_(std::move(to)) {}
    std::string label() const override { return "screen"; }
    bool isOpen() const override { return true; }
    bool send(const webrtc::DataBuffer& buffer) override {
        to_(buffer);
        return true;
    }
    std::uint64_t bufferedAmount() const override { return 0; }
    std::function<void(const webrtc::DataBuffer&)> to_;
};

constexpr int kPieceWidth = 320, kPieceHeight = 200;
std::uint32_t pieceBlockColour(int x, int y) { return std::uint32_t(((x / 40) * 0x2F1B07 + (y / 25) * 0x0B3D51) & 0xFFFFFF); }

TEST(ViewerPieceCodec, TheHostsPiecesReachTheWindowAndTheViewersFeedbackReachesTheEncoder) {
    ViewerParts p;
    p.realPicture = true;
    auto& v = p.make();
    p.connected();
    ASSERT_NE(v.picture.codec, nullptr);
    v.session.remotePermissions["pieceCodec"] = true;
    v.session.remotePermissions["screenCodec"] = true;
    v.picture.codecPieces = true;

    // A screen of text-like blocks on a synthetic source.
    auto source = std::make_shared<capture::SyntheticSource>(kPieceWidth, kPieceHeight);
    for (int y = 0; y < kPieceHeight; y += 25)
        for (int x = 0; x < kPieceWidth; x += 40) source->fill({x, y, 40, 25}, pieceBlockColour(x, y));
    auto env = ScreenCodecHost::systemEnvironment();
    env.makeCapture = [source] {
        return ScreenCodecCapture::make([source]() -> Result<ScreenCodecCapture::Content> {
            display::Monitor monitor{1, "synthetic", display::Rect{0, 0, kPieceWidth, kPieceHeight}, kPieceWidth, kPieceHeight, true};
            return ScreenCodecCapture::Content{source, {monitor}};
        });
    };
    env.geometry = [](std::uint32_t) { return DisplayGeometry{kPieceWidth, kPieceHeight, kPieceWidth}; };
    env.declareUserActivity = [] {};

    // The viewer asks for the codec as pieces.
    v.setScreenCodec(true);
    Json options;
    for (const auto& b : p.input->taken())
        if (auto m = parsed(b); m.value("t", "") == "codec") options = m;
    ASSERT_TRUE(options.is_object());
    ASSERT_TRUE(options["pieces"].get<bool>());
    const int format = options["piecesFormat"].get<int>();
    const auto intra = options["intra"].get<std::vector<std::string>>();

    // The host made as the session makes it for such a viewer; every message both ways is counted.
    std::weak_ptr<ViewerController> weakViewer = p.viewer;
    std::shared_ptr<ScreenCodecHost> host;
    std::weak_ptr<ScreenCodecHost> weakHost;
    auto toHost = std::make_shared<std::atomic<int>>(0), fromHost = std::make_shared<std::atomic<int>>(0),
         notPieces = std::make_shared<std::atomic<int>>(0);
    auto screen = std::make_shared<PieceHostEnd>([&weakHost, toHost](const webrtc::DataBuffer& b) {
        if (!b.data.empty() && std::uint8_t(b.data[0]) == 0x50) ++*toHost;
        dispatch::mainQueue().async([weakHost, bytes = CodecBytes(b.data.begin(), b.data.end())] {
            if (auto h = weakHost.lock()) h->receiveViewerData(bytes);
        });
    });
    ScreenCodecHost::Hooks hooks;
    hooks.send = [weakViewer, screen, fromHost, notPieces](CodecBytes part) {
        ++*(part.empty() || part[0] != 0x50 ? notPieces : fromHost);
        dispatch::mainQueue().async([weakViewer, screen, part = std::move(part)] {
            if (auto viewer = weakViewer.lock())
                viewer->routeChannelMessage("screen", {std::string(part.begin(), part.end()), true}, *screen);
        });
    };
    hooks.buffered = [] { return std::int64_t(0); };
    hooks.sendProbe = [](double) {};
    hooks.piecesFormat = format;
    hooks.piecesVideo = pieceVideoKind(intra, false);
    host = ScreenCodecHost::make(std::move(hooks), env);
    weakHost = host;
    ASSERT_TRUE(host->pieces());
    EXPECT_EQ(host->pieces()->videoKind, ScreenCodec::IntraKind::h264);
    v.screenChannelArrived(screen);

    std::vector<ViewerController::CodecFrame> frames;
    v.onCodecFrame = [&](const ViewerController::CodecFrame& f) { frames.push_back(f); };
    host->showDisplay(1, std::nullopt, 1);

    auto shows = [&](auto colour) {
        if (frames.empty()) return false;
        const auto& f = frames.back();
        if (!f.surface || f.width != kPieceWidth || f.height != kPieceHeight) return false;
        for (int y = 0; y < kPieceHeight; ++y) {
            const std::uint32_t* row = f.surface->row(y);
            for (int x = 0; x < kPieceWidth; ++x)
                if ((row[x] & 0xFFFFFF) != colour(x, y)) return false;
        }
        return true;
    };
    EXPECT_TRUE(testing::runUntil([&] { return shows(pieceBlockColour); }, 10s));
    EXPECT_EQ(v.remotePictureSize(), (std::pair<std::int64_t, std::int64_t>{kPieceWidth, kPieceHeight}));
    EXPECT_GT(v.codecCounters().framesShown, 0);
    EXPECT_GT(v.codecCounters().bytesReceived, 0);
    // The statistics' reading of what the pieces drew: the figures once, then counted afresh.
    const auto counts = v.picture.codec->takePieceCounts();
    EXPECT_GT(counts.frames, 0);
    EXPECT_GT(counts.bytes, 0);
    EXPECT_EQ(v.picture.codec->takePieceCounts().frames, 0);
    v.watchZovuzIrev();  // the watchdog counts the pieces as the codec's picture
    EXPECT_FALSE(v.picture.watch.codecOnAt.has_value());

    // A change on the host's screen follows once the first frame was acknowledged.
    source->fill({40, 50, 120, 50}, 0x00FFFFFF);
    auto changed = [](int x, int y) { return x >= 40 && x < 160 && y >= 50 && y < 100 ? 0xFFFFFFu : pieceBlockColour(x, y); };
    EXPECT_TRUE(testing::runUntil([&] { return shows(changed); }, 10s));
    EXPECT_GT(fromHost->load(), 1);
    EXPECT_GT(toHost->load(), 0) << "the decoder's acknowledgements went back on the screen channel";
    EXPECT_EQ(notPieces->load(), 0) << "the tile encoder stays silent while pieces carry the picture";

    // Off: the piece decoder forgets its picture, and the window's size comes from the screen codec again.
    v.setScreenCodec(false);
    host->stopPicture();
    EXPECT_TRUE(testing::runUntil([&] { return v.remotePictureSize() == std::pair<std::int64_t, std::int64_t>{0, 0}; }, 5s));
    host.reset();
    testing::runFor(100ms);
}

}  // namespace
}  // namespace kn
