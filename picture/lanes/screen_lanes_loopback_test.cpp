// Host and viewer lanes over real peer connections on loopback: the lane set comes up through the
// signalling messages, numbered messages arrive in order over 4 lanes, a lane whose connection closes
// mid-stream loses nothing, and the codec's parts reach a real decoder in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/encoder/test_pictures.h"
#include "picture/lanes/screen_lanes_host.h"
#include "picture/lanes/screen_lanes_viewer.h"
#include "connect/rtc/bridge_server.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;

// The "screen" channel in memory: delivered later on the main queue, as a channel would.
struct MemoryScreen : LaneOutlet {
    std::function<void(CodecBytes)> to;
    bool send(CodecView bytes) override {
        dispatch::mainQueue().async([to = to, b = CodecBytes(bytes.begin(), bytes.end())] {
            if (to) to(b);
        });
        return true;
    }
    std::int64_t bufferedAmount() const override { return 0; }
    bool isOpen() const override { return true; }
};

struct LanesOnLoopback : ::testing::Test {
    std::map<int, std::shared_ptr<webrtc::Factory>> factories;
    std::shared_ptr<MemoryScreen> screen = std::make_shared<MemoryScreen>();
    std::shared_ptr<ScreenLanesHost> host;
    std::shared_ptr<ScreenLanesViewer> viewer = ScreenLanesViewer::make();
    std::vector<CodecBytes> delivered;
    std::vector<Json> hostSignals;

    std::shared_ptr<webrtc::Factory> factoryFor(int lane) {
        auto& f = factories[lane];
        if (!f) {
            auto made = webrtc::Factory::create({.loopbackOnly = true});
            if (made) f = *made;
        }
        return f;
    }

    void SetUp() override {
        std::weak_ptr<ScreenLanesViewer> weakViewer = viewer;
        host = ScreenLanesHost::make(screen, [this, weakViewer](Json m) {
            hostSignals.push_back(m);
            dispatch::mainQueue().async([weakViewer, m] {
                if (auto v = weakViewer.lock()) v->receiveSignal(m);
            });
        });
        std::weak_ptr<ScreenLanesHost> weakHost = host;
        host->factoryFor = [this](int lane) { return factoryFor(lane); };
        viewer->factoryFor = [this](int lane) { return factoryFor(100 + lane); };
        screen->to = [weakViewer](CodecBytes b) {
            if (auto v = weakViewer.lock()) v->receive(b);
        };
        viewer->signal = [weakHost](Json m) {
            dispatch::mainQueue().async([weakHost, m] {
                if (auto h = weakHost.lock()) h->handleSignal(m);
            });
        };
        viewer->send = [weakHost](CodecBytes m) {
            dispatch::mainQueue().async([weakHost, m] {
                if (auto h = weakHost.lock()) h->receive(m);
            });
        };
        viewer->deliver = [this](CodecView m) { delivered.emplace_back(m.begin(), m.end()); };
    }
    void TearDown() override {
        host->stop();
        viewer->close();
        testing::runFor(100ms);
    }
    bool up(std::size_t lanes) {
        return testing::runUntil([&] { return viewer->openChannels() == lanes; }, 15s);
    }
};

CodecBytes tagged(std::uint32_t i, std::size_t size) {
    CodecBytes b(size, std::uint8_t(i));
    for (int k = 0; k < 4; ++k) b[std::size_t(k)] = std::uint8_t(i >> (8 * k));
    return b;
}
std::uint32_t tagOf(const CodecBytes& b) {
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

TEST_F(LanesOnLoopback, FourLanesAndTheSpareCarryEveryMessageInOrderThoughOneCloses) {
    host->start(4, {}, true, std::nullopt, false);
    EXPECT_EQ(host->laneCount(), 5u);
    ASSERT_TRUE(up(5));
    ASSERT_TRUE(testing::runUntil([&] { return host->openLanes() == 5; }));
    std::uint32_t next = 0;
    for (; next < 300; ++next) host->send(tagged(next, 2'000));
    // Mid-stream one lane's connection closes: what it carried goes again on the others.
    auto carried = host->unconfirmedLanes();
    EXPECT_GT(std::count(carried.begin(), carried.end(), 2), 50);
    EXPECT_EQ(std::count(carried.begin(), carried.end(), 4), 0);  // the spare carries nothing while lanes are open
    host->closeLaneForTest(2);
    for (; next < 600; ++next) host->send(tagged(next, 2'000));
    ASSERT_TRUE(testing::runUntil([&] { return delivered.size() >= 600; }, 20s)) << delivered.size();
    ASSERT_EQ(delivered.size(), 600u);
    for (std::uint32_t i = 0; i < 600; ++i) ASSERT_EQ(tagOf(delivered[i]), i);
    EXPECT_TRUE(testing::runUntil([&] { return host->unconfirmedCount() == 0; }, 5s));
}

// This computer checks first: every lane offer carries "hostFirst" and its gate lets the viewer's
// candidates go; the lanes' relay count answers once all lanes answered, and none is relayed here.
TEST_F(LanesOnLoopback, HostFirstOffersAndTheRelayedCount) {
    host->setHostFirst(true);
    host->start(2, {}, true, std::nullopt, false);
    ASSERT_TRUE(up(3));
    int offers = 0, withHostFirst = 0;
    for (auto& m : hostSignals)
        if (m.value("t", "") == "lane-offer") {
            ++offers;
            withHostFirst += m.value("hostFirst", false) ? 1 : 0;
        }
    EXPECT_EQ(offers, 3);
    EXPECT_EQ(withHostFirst, 3);
    EXPECT_EQ(host->connections().size(), 3u);
    std::optional<int> relayed;
    ASSERT_TRUE(host->countRelayedLanes([&](int n) { relayed = n; }));
    ASSERT_TRUE(testing::runUntil([&] { return relayed.has_value(); }, 5s));
    EXPECT_EQ(*relayed, 0);
    int reports = 0;
    host->readLaneReports([&](webrtc::StatsReport, std::shared_ptr<webrtc::PeerConnection>) { ++reports; });
    ASSERT_TRUE(testing::runUntil([&] { return reports == 3; }, 5s));
    host->laneStatistics();  // nothing relayed: nothing restarts
    testing::runFor(200ms);
    EXPECT_EQ(host->openLanes(), 3u);
    host->stop();
    EXPECT_FALSE(host->countRelayedLanes([](int) {}));
}

// Only HTTPS gets out: each lane's connection gets the local TURN bridge's server once, on both ends; while
// the bridge has none, nothing changes.
TEST_F(LanesOnLoopback, TheTurnBridgeJoinsEveryLaneOnce) {
    const std::string url = "turn:127.0.0.1:3478?transport=tcp";
    host->start(2, {}, true, std::nullopt, false);
    ASSERT_TRUE(up(3));
    host->useTurnBridge();
    viewer->useTurnBridge();
    EXPECT_EQ(host->lanesListingForTest(url), (std::vector<int>{0, 0, 0}));
    setBridgeServerSource([url](const std::vector<IceServerConfig>&) { return BridgeServer{url, "user", "secret"}; });
    for (int round = 0; round < 2; ++round) {
        host->useTurnBridge();
        viewer->useTurnBridge();
    }
    setBridgeServerSource({});
    EXPECT_EQ(host->lanesListingForTest(url), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(viewer->lanesListingForTest(url), (std::vector<int>{1, 1, 1}));
}

TEST_F(LanesOnLoopback, TheCodecsPartsReachADecoderInOrder) {
    host->start(4, {}, false, std::nullopt, false);
    ASSERT_TRUE(up(5));
    auto encoder = ScreenCodecEncoder::make();
    auto decoder = ScreenCodecDecoder::make();
    std::weak_ptr<ScreenLanesHost> weakHost = host;
    encoder->hooks.send = [weakHost](CodecBytes part) {
        dispatch::mainQueue().async([weakHost, part = std::move(part)] {
            if (auto h = weakHost.lock()) h->send(part);
        });
    };
    std::weak_ptr<ScreenCodecEncoder> weakEncoder = encoder;
    decoder->send = [weakEncoder](CodecBytes answer) {
        if (auto e = weakEncoder.lock()) e->receiveViewerMessage(answer);
    };
    std::weak_ptr<ScreenCodecDecoder> weakDecoder = decoder;
    viewer->deliver = [weakDecoder](CodecView m) {
        if (auto d = weakDecoder.lock()) d->receive(m);
    };
    std::shared_ptr<SharedSurface> shown;
    decoder->present = [&](std::shared_ptr<SharedSurface> s, std::int64_t, std::int64_t, bool, std::optional<std::vector<ScreenCodec::Rect>>) {
        shown = std::move(s);
    };
    auto picture = makePicture(640, 400);
    drawText(picture, {0, 0, 640, 400}, 3);
    encoder->takeFrame(picture, std::nullopt, std::nullopt);
    auto same = [&] {
        if (!shown || shown->width() != 640) return false;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                if ((shown->row(y)[x] | 0xFF000000u) != (pixelsOf(picture)[y * 640 + x] | 0xFF000000u)) return false;
        return true;
    };
    EXPECT_TRUE(testing::runUntil(same, 15s));
    decoder->end();
    testing::runFor(100ms);
}

}  // namespace
}  // namespace kn
