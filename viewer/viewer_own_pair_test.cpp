// The own transport carrying a real session: a host session and the viewer's session half in one process,
// their own links over the engine on loopback, their signalling over the session's WebRTC channels.

#include <gtest/gtest.h>

#include "connect/own/own_link.h"
#include "connect/own/own_session_link.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/viewer_abilities.h"
#include "host/session/picture_codec.h"
#include "picture/lanes/screen_lanes_host.h"
#include "testing/log_capture.h"
#include "viewer/viewer_host_pair_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using kn::testing::runUntil;
using Kind = ViewerController::Phase::Kind;

// What reaches the viewer's screen path (its lanes take every screen message, numbered or not).
struct ScreenArrivals final : ScreenLanes {
    std::mutex lock;
    std::vector<std::pair<std::string, bool>> got;
    void receive(const std::string& bytes, bool binary) override {
        std::lock_guard g(lock);
        got.emplace_back(bytes, binary);
    }
    std::vector<std::pair<std::string, bool>> all() {
        std::lock_guard g(lock);
        return got;
    }
};

// A codec that only keeps whether it was told the own link carries; its parts are sent by the test.
struct SilentCodec final : PictureCodec {
    bool ownLink = false;
    void setSlowLink(bool) override {}
    void setRoundTrip(double) override {}
    void setLinkRate(double) override {}
    void setHidden(bool) override {}
    void setLAN(bool) override {}
    void setRelayed(bool) override {}
    void setLanes(bool) override {}
    void setOwnLink(bool on) override { ownLink = on; }
    void setOptions(const CodecOptions&) override {}
    void setStore(bool, const std::optional<hostside::TileSummary>&) override {}
    void setKeptTiles(const KeptTiles&) override {}
    void setPaused(bool) override {}
    void setHalf(bool) override {}
    void setFrameRate(int) override {}
    void start(std::uint32_t, std::optional<std::pair<std::int64_t, std::int64_t>>, bool, double) override {}
    void setRateCap(double) override {}
    void stop(std::function<void(KeptTiles, std::set<std::uint64_t>)> handOver) override { handOver({}, {}); }
    void receive(const std::string&) override {}
    std::string diagnosticsLine() override { return {}; }
};

struct OwnTransportPair : ViewerWithHost {
    ControlDispatcher dispatcher{{}};
    HostControlParts parts;
    std::shared_ptr<ScreenArrivals> screen = std::make_shared<ScreenArrivals>();

    OwnTransportPair() {
        moreServices = [this](ViewerServices& services) {
            services.ownTransportWanted = [](bool, bool, bool) { return true; };
            services.lanes = screen;
        };
    }
    void SetUp() override {
        (void)defaults.set("hostID", Json("555666777"));
        ViewerWithHost::SetUp();
        ASSERT_TRUE(viewer->own.ownWanted);
        ViewerAbilities::install(dispatcher, parts);
        host->ownRule = [](bool, bool, bool) { return true; };
        host->route = [this](const Json& message, HostSession& s) {
            if (auto kept = host->session.lock(); kept.get() == &s) dispatcher.handleControlMessage(message, kept, ControlFacts{});
        };
        session->remoteID = "555666777";
        session->ownOptions.bindAddress = "127.0.0.1";
        viewer->own.options.bindAddress = "127.0.0.1";
    }

    // Connected, both sides proven, and the own link up and carrying on both sides.
    void carrying() {
        accept();
        ASSERT_TRUE(runUntil([&] { return viewer->session.phase.kind == Kind::connected && session->connected; }, 20s));
        ASSERT_TRUE(hostTakesAuth());
        ASSERT_TRUE(runUntil([&] { return viewer->security.hostProved; }, 10s));
        ASSERT_TRUE(runUntil([&] { return session->ownLinkCarries() && viewer->ownLinkCarries(); }, 20s))
            << "host link " << bool(session->ownLink()) << ", viewer link " << bool(viewer->own.ownLink);
    }
    // The host session hands on whatever JSON the viewer sent; only objects carry a type.
    bool hostHandled(const std::string& type, const std::string& text) {
        return std::ranges::any_of(host->handled, [&](const Json& m) { return m.is_object() && m.value("t", "") == type && m.value("text", "") == text; });
    }
};

TEST_F(OwnTransportPair, TheOwnLinkCarriesTheSessionBothWays) {
    carrying();
    // Both ends started holding (each side's "limits" said "ownHold"); the viewer moved the session onto
    // the link because its path is direct, and the host followed the carry request.
    auto hostLink = session->ownLink();
    ASSERT_TRUE(hostLink);
    EXPECT_TRUE(hostLink->state().holds);
    EXPECT_TRUE(hostLink->state().carrying);
    EXPECT_EQ(session->ownOutcome(), "direct");
    EXPECT_EQ(viewer->own.ownOutcome, "direct");

    // WebRTC goes away on the technician's side: what either side sends now can only take the own link.
    viewer->rtc.pc->close();
    viewer->sendToRemote({{"t", "chat"}, {"text", "over the own link"}});
    ASSERT_TRUE(runUntil([&] { return hostHandled("chat", "over the own link"); }, 10s));

    // The host's input kinds reach the viewer's router as if they had come on "input".
    auto cursor = Json{{"t", "cursor"}, {"w", 7}}.dump();
    ASSERT_TRUE(hostLink->sendInput(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(cursor.data()), cursor.size()),
                                    false, 0, false));
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(others->got, [](const auto& m) { return m.first == "cursor" && m.second.value("w", 0) == 7; });
    }, 10s));
}

TEST_F(OwnTransportPair, TheScreenCodecsPartsCrossTheLinkToTheViewersScreenAlsoWhenTheCodecStartsLater) {
    kn::testing::LogCapture logged;
    carrying();
    // The picture began as video: the codec starts only now, long after the link became ready.
    std::shared_ptr<SilentCodec> codec;
    host->codecMaker = [&] { return codec = std::make_shared<SilentCodec>(); };
    session->setScreenCodec(7, false);
    ASSERT_TRUE(codec);
    EXPECT_TRUE(codec->ownLink);

    // With WebRTC gone on the technician's side, the parts can only come over the link: small and large,
    // plain from the codec and numbered from the lanes (which the link carries too), in order.
    viewer->rtc.pc->close();
    const std::vector<std::string> parts{"ab", std::string(5000, 'b'), std::string(600, 'c')};
    for (const auto& p : parts) host->codecHooks.send(compress::Bytes(p.begin(), p.end()));
    ASSERT_TRUE(session->lanes);
    const std::string laned(700, 'd');
    session->lanes->send(CodecView(reinterpret_cast<const std::uint8_t*>(laned.data()), laned.size()));
    ASSERT_TRUE(runUntil([&] { return screen->all().size() == parts.size() + 1; }, 10s)) << screen->all().size();
    auto got = screen->all();
    for (std::size_t i = 0; i < parts.size(); ++i) EXPECT_EQ(got[i], std::make_pair(parts[i], true)) << i;
    EXPECT_TRUE(got.back().second);
    EXPECT_TRUE(got.back().first.ends_with(laned));
    EXPECT_GT(got.back().first.size(), laned.size());  // the lanes' number before it
    EXPECT_FALSE(logged.contains("refused a message")) << logged.lines().size();
}

TEST_F(OwnTransportPair, AFailedLinkHandsTheSessionBackToWebRTCAndIsAskedForAgain) {
    carrying();
    auto first = session->ownLink();
    // The host's link fails: it tells the technician ("own-lost"), and the viewer drops its own link.
    session->ownSession->linkFailed();
    EXPECT_FALSE(session->ownLink());
    EXPECT_EQ(session->ownOutcome(), "direct");  // a failure does not hide the best outcome of the session
    ASSERT_TRUE(runUntil([&] { return !viewer->own.ownLink; }, 10s));
    EXPECT_FALSE(viewer->ownLinkCarries());

    // Meanwhile WebRTC carries the technician's messages.
    viewer->sendToRemote({{"t", "chat"}, {"text", "over WebRTC"}});
    ASSERT_TRUE(runUntil([&] { return hostHandled("chat", "over WebRTC"); }, 10s));

    // 4 s later the viewer asks for a new link ("limits" with "restartOwn"); both ends make one and carry again.
    ASSERT_TRUE(runUntil([&] {
        return std::ranges::any_of(host->handled, [](const Json& m) { return m.is_object() && m.value("t", "") == "limits" && m.value("restartOwn", false); });
    }, 10s));
    ASSERT_TRUE(runUntil([&] { return session->ownLinkCarries() && viewer->ownLinkCarries(); }, 20s));
    EXPECT_NE(session->ownLink(), first);
    EXPECT_EQ(viewer->own.ownRetryDelay, ViewerController::kOwnRetryStart);  // the ready link reset the ladder
    viewer->sendToRemote({{"t", "chat"}, {"text", "over the new link"}});
    ASSERT_TRUE(runUntil([&] { return hostHandled("chat", "over the new link"); }, 10s));
}

}  // namespace
}  // namespace kn::test
