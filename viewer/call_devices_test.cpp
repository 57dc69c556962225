// The technician's camera and share over a real loopback pair: the host's offer names the streams, the
// viewer's answer sends its pictures on the transceivers of those sections, and a shared screen arrives
// with the technician's own windows painted black.
#include "viewer/call_devices.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/webrtc/test_pair.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;
using namespace webrtc;

TEST(MediaSectionMid, FindsTheSectionThatNamesTheStream) {
    const std::string sdp =
        "v=0\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:0\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:1\r\na=msid:screen video\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=msid:camera.1 t\r\na=mid:2\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=mid:3\r\na=msid:camera t\r\n";
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"camera", "3"}, {"camera.1", "2"}, {"screen", "1"}, {"share", std::nullopt}, {"camera.", std::nullopt}};
    for (const auto& [stream, mid] : cases) EXPECT_EQ(mediaSectionMid(stream, sdp), mid) << stream;
    EXPECT_EQ(mediaSectionMid("camera", "m=video 9\na=msid:camera t\n"), std::nullopt);  // no mid line
    EXPECT_EQ(mediaSectionMid("camera", "a=mid:1\na=msid:camera t\n"), std::nullopt);    // no section
}

// A screen of one colour whose window 7 lies at a known place.
struct WhiteScreen final : capture::SyntheticSource {
    WhiteScreen() : SyntheticSource(320, 240) { fill({0, 0, 320, 240}, 0xFFFFFF); }
    std::vector<capture::Rect> windowRects(const std::vector<std::uint32_t>& windows) override {
        std::vector<capture::Rect> rects;
        for (auto w : windows)
            if (w == 7) rects.push_back(kWindow);
        return rects;
    }
    static constexpr capture::Rect kWindow{64, 48, 96, 80};
};

struct CallPair : webrtc::test::LoopbackPair {
    // The host (a) offers a camera and a share section, each sending its own picture.
    void SetUp() override {
        webrtc::test::LoopbackPair::SetUp();
        hostCamera = *a.pc->addVideoTransceiver(TransceiverDirection::sendRecv, std::make_shared<VideoSource>(), {"camera"});
        hostShare = *a.pc->addVideoTransceiver(TransceiverDirection::sendRecv, std::make_shared<VideoSource>(), {"share"});
    }
    // Offer, the viewer's senders attached before its answer, answer.
    void negotiateWith(const std::function<void(const std::string& offer)>& attach) {
        auto offer = webrtc::test::createOffer(*a.pc);
        ASSERT_TRUE(offer);
        ASSERT_TRUE(webrtc::test::setLocal(*a.pc, *offer));
        ASSERT_TRUE(webrtc::test::setRemote(*b.pc, *offer));
        b.remoteSet();
        attach(offer->sdp);
        auto answer = webrtc::test::createAnswer(*b.pc);
        ASSERT_TRUE(answer);
        answerSdp = answer->sdp;
        ASSERT_TRUE(webrtc::test::setLocal(*b.pc, *answer));
        ASSERT_TRUE(webrtc::test::setRemote(*a.pc, *answer));
        a.remoteSet();
        ASSERT_TRUE(runUntil([&] { return a.state == ConnectionState::connected && b.state == ConnectionState::connected; }, 10s));
    }
    std::shared_ptr<VideoTransceiver> hostCamera, hostShare;
    std::string answerSdp;
};

TEST_F(CallPair, CameraAndShareArriveOnTheirSections) {
    RtcCallMedia media(b.pc);
    TechnicianCamera camera("camera-0A1B2C3D", [](const std::optional<std::string>&) { return camera::testPattern(640, 360, 30); });
    TechnicianShare share([]() -> Result<std::unique_ptr<capture::Source>> { return std::make_unique<WhiteScreen>(); }, 30);

    std::optional<std::optional<std::string>> cameraStart, shareStart;
    camera.start(std::nullopt, [&](std::optional<std::string> e) { cameraStart = e; });
    ASSERT_TRUE(cameraStart && !*cameraStart);
    share.start({ShareCandidate::Kind::screen, "0", ""}, [] { return std::set<std::uint64_t>{7}; }, nullptr,
                [&](std::optional<std::string> e) { dispatch::mainQueue().async([&, e] { shareStart = e; }); });
    ASSERT_TRUE(runUntil([&] { return shareStart.has_value(); }, 10s));
    ASSERT_FALSE(*shareStart);

    std::shared_ptr<CallSender> cameraSender, shareSender;
    negotiateWith([&](const std::string& offer) {
        cameraSender = media.senderFor(offer, "camera");
        shareSender = media.senderFor(offer, "share");
        EXPECT_FALSE(media.senderFor(offer, "camera.1"));
        ASSERT_TRUE(cameraSender && shareSender);
        cameraSender->prepare("camera");
        cameraSender->setTrack(camera.track());
        shareSender->prepare("share");
        shareSender->setTrack(share.track());
    });
    // The answer sends the camera and the share under their streams. (The "a=msid" line's second
    // field is the sender's own id, which the library fixes when the offer makes the transceiver.)
    EXPECT_TRUE(std::regex_search(answerSdp, std::regex("a=msid:camera \\S+")));
    EXPECT_TRUE(std::regex_search(answerSdp, std::regex("a=msid:share \\S+")));
    // The limits go on once the answer is set, as the session does.
    cameraSender->limit(800'000, 15);
    share.configureSender(*shareSender);
    auto cameraLimits = static_cast<RtcCallSender&>(*cameraSender).transceiver()->senderParameters();
    ASSERT_FALSE(cameraLimits.encodings.empty());
    EXPECT_EQ(cameraLimits.encodings[0].maxBitrateBps, 800'000);
    EXPECT_EQ(cameraLimits.encodings[0].maxFramerate, 15.0);
    auto shareLimits = static_cast<RtcCallSender&>(*shareSender).transceiver()->senderParameters();
    EXPECT_EQ(shareLimits.encodings[0].maxBitrateBps, 4'000'000);
    EXPECT_EQ(shareLimits.degradationPreference, DegradationPreference::maintainResolution);

    std::optional<VideoFrame> cameraFrame, shareFrame;
    hostCamera->onFrame = [&](const VideoFrame& f) { cameraFrame = f; };
    hostShare->onFrame = [&](const VideoFrame& f) { shareFrame = f; };
    ASSERT_TRUE(runUntil([&] { return cameraFrame && shareFrame; }, 15s));
    EXPECT_EQ(cameraFrame->width, 640);
    EXPECT_EQ(shareFrame->width, 320);
    // The excluded window is black in the picture that arrived; the rest stays white.
    auto luma = [&](int x, int y) { return int(shareFrame->i420[std::size_t(y) * shareFrame->width + x]); };
    const auto& w = WhiteScreen::kWindow;
    EXPECT_LT(luma(w.x + w.width / 2, w.y + w.height / 2), 40);
    EXPECT_LT(luma(w.x + 8, w.y + 8), 40);
    EXPECT_GT(luma(20, 20), 200);
    EXPECT_GT(luma(w.x + w.width + 20, w.y + w.height / 2), 200);

    // A small view gets the scaled copy; none at 0; the own track above 1,200.
    auto small = camera.trackForWidth(400);
    ASSERT_TRUE(small);
    EXPECT_NE(small, camera.track());
    EXPECT_EQ(camera.trackForWidth(0), nullptr);
    EXPECT_EQ(camera.trackForWidth(1600), camera.track());
    cameraSender->setTrack(camera.trackForWidth(400));
    ASSERT_TRUE(runUntil([&] { return cameraFrame && cameraFrame->width == 400; }, 15s));
    EXPECT_EQ(cameraFrame->height, 224);  // 400 x 225 rounded down to even

    share.stop();
    camera.stop();
    EXPECT_GT(share.picturesSent(), 0);
    EXPECT_GT(camera.picturesSent(), 0);
}

// A share that cannot read its source says so at the start; a window that goes away ends it.
TEST(TechnicianShareTest, StartFailureAndEnd) {
    TechnicianShare broken([]() -> Result<std::unique_ptr<capture::Source>> { return failure("no screen here"); });
    std::optional<std::optional<std::string>> started;
    std::mutex lock;
    broken.start({}, nullptr, nullptr, [&](std::optional<std::string> e) {
        std::lock_guard guard(lock);
        started = e;
    });
    broken.stop();
    EXPECT_EQ(started, std::optional<std::optional<std::string>>(std::string("no screen here")));

    struct NoWindows final : capture::SyntheticSource {
        NoWindows() : SyntheticSource(64, 64) {}
        Result<capture::Image> grabWindow(std::uint32_t) override {
            if (++grabs > 2) return failure("gone");
            return grab({0, 0, 64, 64});
        }
        int grabs = 0;
    };
    TechnicianShare window([]() -> Result<std::unique_ptr<capture::Source>> { return std::make_unique<NoWindows>(); }, 30);
    std::optional<std::string> ended;
    std::atomic<bool> over{false};
    window.start({ShareCandidate::Kind::window, "12", "Notes"}, nullptr,
                 [&](std::optional<std::string> e) {
                     std::lock_guard guard(lock);
                     ended = e;
                     over = true;
                 },
                 [](std::optional<std::string>) {});
    ASSERT_TRUE(runUntil([&] { return over.load(); }, 5s));
    window.stop();
    EXPECT_EQ(ended, "The shared window was closed.");
    EXPECT_EQ(window.picturesSent(), 2);
}

}  // namespace
}  // namespace kn
