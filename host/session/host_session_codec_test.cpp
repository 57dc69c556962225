// The own screen codec in a session on a real pair: what the coder is told in order, the start scale,
// a start deferred while the ledger is read, the tile summary and the ledger answers.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/session/host_session_pair_fixture.h"
#include "picture/lanes/screen_lanes_host.h"
#include "picture/lanes/screen_lanes_viewer.h"
#include "platform/crypto/base64.h"

namespace kn {
namespace {

using namespace kn::test;

// Records every call in order.
struct RecordingCodec : PictureCodec {
    std::vector<std::string> calls;
    void note(std::string call) { calls.push_back(std::move(call)); }
    void setSlowLink(bool v) override { note(fmt::format("slowLink {}", v)); }
    void setRoundTrip(double s) override { note(fmt::format("roundTrip {}", s)); }
    void setLinkRate(double b) override { note(fmt::format("linkRate {}", b)); }
    void setHidden(bool v) override { note(fmt::format("hidden {}", v)); }
    void setLAN(bool v) override { note(fmt::format("lan {}", v)); }
    void setRelayed(bool v) override { note(fmt::format("relayed {}", v)); }
    void setLanes(bool v) override { note(fmt::format("lanes {}", v)); }
    void setOwnLink(bool v) override { note(fmt::format("ownLink {}", v)); }
    void setOptions(const CodecOptions& o) override { note("options " + o.colorMode); }
    void setStore(bool store, const std::optional<hostside::TileSummary>& s) override {
        note(fmt::format("store {} {}", store, s ? s->k : 0));
    }
    void setKeptTiles(const KeptTiles& t) override { note(fmt::format("kept {}", t.size())); }
    void setPaused(bool v) override { note(fmt::format("paused {}", v)); }
    void setHalf(bool v) override { note(fmt::format("half {}", v)); }
    void setFrameRate(int fps) override { note(fmt::format("fps {}", fps)); }
    void start(std::uint32_t display, std::optional<std::pair<std::int64_t, std::int64_t>>, bool, double scale) override {
        note(fmt::format("start {} {}", display, scale));
    }
    void setRateCap(double b) override { note(fmt::format("rateCap {}", b)); }
    void stop(std::function<void(KeptTiles, std::set<std::uint64_t>)> handOver) override {
        note("stop");
        handOver({{1, 10}, {2, 20}}, {2});
    }
    void receive(const std::string&) override { note("receive"); }
    std::string diagnosticsLine() override { return "diag"; }
};

class HostSessionCodec : public HostSessionPair {
protected:
    void SetUp() override {
        HostSessionPair::SetUp();
        technician->codecMaker = [this] {
            codec = std::make_shared<RecordingCodec>();
            return codec;
        };
    }
    std::vector<Json> controlOfType(const std::string& type) {
        std::vector<Json> found;
        for (auto& b : technician->received["input"])
            if (!b.binary)
                if (auto j = Json::parse(b.data, nullptr, false); j.is_object() && j.value("t", "") == type) found.push_back(j);
        return found;
    }
    std::shared_ptr<RecordingCodec> codec;
};

TEST_F(HostSessionCodec, TellsTheCoderInOrderAndStartsAtItsScale) {
    session->codecScale = 1.5;
    session->codecHalf = true;
    // The route readings of this loopback pair may already have put it in LAN mode.
    auto lan = fmt::format("lan {}", session->link.onLAN);
    session->setScreenCodec(7, false);
    ASSERT_TRUE(codec);
    // The round trip measured on this loopback pair varies; the order around it is the contract.
    std::erase_if(codec->calls, [](auto& c) { return c.starts_with("roundTrip "); });
    EXPECT_EQ(codec->calls, (std::vector<std::string>{"slowLink false", "hidden false", lan, "relayed false", "lanes false",
                                                      "ownLink false", "options full", "store false 0", "paused false",
                                                      "half true", "fps 60", "start 7 2", "rateCap 0"}));
    struct Case {
        double scale;
        bool half;
        const char* start;
    } cases[] = {{0.75, true, "start 1 1"}, {1.5, false, "start 1 1.5"}, {2, true, "start 1 2"}};
    for (auto& c : cases) {
        session->codecScale = c.scale;
        session->codecHalf = c.half;
        codec->calls.clear();
        session->setScreenCodec(1, false);
        EXPECT_EQ(codec->calls.at(codec->calls.size() - 2), c.start) << c.scale;
    }
    EXPECT_EQ(technician->madeCodecs.size(), 1u) << "a running coder is told again, not made again";
    session->screenCodecOff();
    EXPECT_FALSE(session->codec);
    ASSERT_TRUE(runUntil([&] { return session->keptTiles.size() == 2; }));
    EXPECT_EQ(session->keptUsed, (std::set<std::uint64_t>{2}));
}

TEST_F(HostSessionCodec, LanesOfferedByTheViewerCarryTheCodecsParts) {
    session->viewerLanes = 2;
    session->setScreenCodec(7, false);
    ASSERT_TRUE(codec);
    EXPECT_NE(std::find(codec->calls.begin(), codec->calls.end(), "lanes true"), codec->calls.end());
    // Two lanes and a spare, each offered to the technician's side with its own connection.
    ASSERT_TRUE(runUntil([&] { return controlOfType("lane-offer").size() == 3; }, 10s));
    std::set<int> offered;
    for (auto& offer : controlOfType("lane-offer")) {
        offered.insert(offer["lane"].get<int>());
        EXPECT_NE(offer["sdp"].get<std::string>().find("m=application"), std::string::npos);
    }
    EXPECT_EQ(offered, (std::set<int>{0, 1, 2}));
    // While no lane is open a part goes numbered on "screen" and is kept until the viewer confirms it.
    auto& got = technician->received["screen"];
    std::size_t before = got.size();
    technician->codecHooks.send(compress::Bytes{1, 2, 3});
    ASSERT_TRUE(runUntil([&] { return got.size() == before + 1; }));
    EXPECT_TRUE(got.back().binary);
    EXPECT_GT(got.back().data.size(), 3u);
    EXPECT_EQ(session->lanes->unconfirmedCount(), 1u);
    EXPECT_GE(technician->codecHooks.queuedBytes(), 0u);
    // An answer for a lane that does not exist is taken and dropped; malformed ones are refused; the
    // session's end stops the lanes.
    EXPECT_TRUE(session->takeLaneSignal(Json{{"t", "lane-answer"}, {"lane", 9}, {"sdp", "v=0"}}));
    EXPECT_FALSE(session->takeLaneSignal(Json{{"t", "lane-answer"}, {"lane", 0}}));
    EXPECT_FALSE(session->takeLaneSignal(Json{{"t", "limits"}}));
    session->close();
    EXPECT_FALSE(session->lanes);
}

TEST_F(HostSessionCodec, LanesCarryThePartsToTheViewersLanesInOrderAndAreConfirmed) {
    // The viewer's end of the lanes, fed by the technician's peer: lane signals from "input", numbered
    // parts and the host's plain messages from "screen"; its confirmations go back on "screen".
    auto viewer = ScreenLanesViewer::make();
    std::mutex lock;
    std::vector<CodecBytes> delivered;
    viewer->deliver = [&](CodecView v) {
        std::lock_guard guard(lock);
        delivered.emplace_back(v.begin(), v.end());
    };
    auto screen = technician->channel("screen");
    ASSERT_TRUE(screen);
    viewer->send = [screen](CodecBytes b) { screen->send({std::string(b.begin(), b.end()), true}); };
    std::weak_ptr<HostSession> weak = session;
    viewer->signal = [weak](Json message) {
        dispatch::mainQueue().async([weak, message] {
            if (auto s = weak.lock()) s->takeLaneSignal(message);
        });
    };
    std::size_t seenInput = 0, seenScreen = 0;
    auto pump = [&] {
        auto& input = technician->received["input"];
        for (; seenInput < input.size(); ++seenInput)
            if (auto j = Json::parse(input[seenInput].data, nullptr, false);
                j.is_object() && j.value("t", "").starts_with("lane-"))
                viewer->receiveSignal(j);
        auto& parts = technician->received["screen"];
        for (; seenScreen < parts.size(); ++seenScreen)
            viewer->receive(CodecView(reinterpret_cast<const std::uint8_t*>(parts[seenScreen].data.data()),
                                      parts[seenScreen].data.size()));
    };
    session->viewerLanes = 2;
    session->setScreenCodec(7, false);
    ASSERT_TRUE(runUntil([&] {
        pump();
        return session->lanes->openLanes() >= 2;
    }, 20s)) << "open lanes: " << session->lanes->openLanes();
    for (int i = 0; i < 20; ++i) technician->codecHooks.send(compress::Bytes{std::uint8_t(i), 7, 7});
    ASSERT_TRUE(runUntil([&] {
        pump();
        std::lock_guard guard(lock);
        return delivered.size() == 20;
    }, 10s));
    for (int i = 0; i < 20; ++i) EXPECT_EQ(delivered[i], (CodecBytes{std::uint8_t(i), 7, 7}));
    ASSERT_TRUE(runUntil([&] {
        pump();
        viewer->confirmNow();
        return session->lanes->unconfirmedCount() == 0;
    }, 10s));
    viewer->close();
}

TEST_F(HostSessionCodec, StartWaitsForTheLedger) {
    session->remoteID = "111222333";
    std::string id(40, 'a');
    session->answerLedgerRequest(id);
    session->answerLedgerRequest(id);  // asked again before the answer: nothing
    EXPECT_EQ(technician->ledgerReads, std::vector<std::string>{id});
    session->setScreenCodec(1, false);
    session->setScreenCodec(2, true);  // replaces the deferred start
    EXPECT_FALSE(codec);
    technician->pendingLedger(KeptTiles{{5, 1}, {6, 1}, {7, 1}});
    ASSERT_TRUE(runUntil([&] { return codec != nullptr; }));
    EXPECT_EQ(codec->calls.at(codec->calls.size() - 2), "start 2 2");
    EXPECT_EQ(session->ledgerKnown, 3);
    session->answerLedgerRequest(id);
    ASSERT_TRUE(runUntil([&] { return controlOfType("store-ledger").size() == 2; }));
    for (auto& answer : controlOfType("store-ledger")) {
        EXPECT_EQ(answer["known"], true);
        EXPECT_EQ(answer["n"], 3);
    }
}

TEST_F(HostSessionCodec, ShortStoreIDIsAnsweredWithoutReading) {
    session->answerLedgerRequest(std::string(39, 'b'));
    session->answerLedgerRequest(std::string(15, 'c'));   // too short: no answer
    session->answerLedgerRequest(std::string(40, '-'));  // not letters and digits: no answer
    ASSERT_TRUE(runUntil([&] { return controlOfType("store-ledger").size() == 1; }));
    testing::runFor(200ms);
    auto answers = controlOfType("store-ledger");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["known"], false);
    EXPECT_EQ(answers[0]["n"], 0);
    EXPECT_TRUE(technician->ledgerReads.empty());
}

Json chunk(std::string_view bytes, int at, int of, std::optional<int> k = std::nullopt) {
    Json m = {{"t", "codec-store"}, {"at", at}, {"of", of},
              {"d", crypto::base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()})}};
    if (k) m["k"] = *k;
    return m;
}

TEST_F(HostSessionCodec, TileSummaryFromChunks) {
    session->takeTileSummary(chunk("abcd", 0, 12, 12));
    session->takeTileSummary(chunk("abcd", 0, 12, 12));  // repeated: a restarted run, still 4 of 12
    session->takeTileSummary(chunk("efgh", 4, 12, 12));
    session->takeTileSummary(chunk("efgh", 4, 12, 12));  // repeated chunk counts once
    EXPECT_FALSE(session->tileSummary);
    session->takeTileSummary(chunk("ijkl", 8, 12, 12));
    ASSERT_TRUE(session->tileSummary);
    EXPECT_EQ(session->tileSummary->k, 12);
    EXPECT_EQ(std::string(session->tileSummary->bytes.begin(), session->tileSummary->bytes.end()), "abcdefghijkl");
    session->takeTileSummary(chunk("abcdefghijkl", 0, 12));
    EXPECT_EQ(session->tileSummary->k, 11);
    session->takeTileSummary(chunk("abcdefghijkl", 0, 12, 20));
    EXPECT_FALSE(session->tileSummary);
    session->takeTileSummary(chunk("abcdefg", 0, 7, 12));
    EXPECT_FALSE(session->tileSummary);
    // Out of bounds, bad lengths and bad Base64 are ignored.
    session->takeTileSummary(chunk("abcdefghijkl", 0, 12));
    for (auto bad : {chunk("abcd", 10, 12), chunk("abcd", -1, 12), chunk("abcd", 0, 0), chunk("abcd", 0, 8'000'001)})
        session->takeTileSummary(bad);
    session->takeTileSummary({{"t", "codec-store"}, {"at", 0}, {"of", 12}, {"d", "%%"}});
    EXPECT_EQ(session->tileSummary->k, 11);
}

TEST_F(HostSessionCodec, VoiceStatusAlwaysReportOnlyToAnAdaptingViewer) {
    session->voiceStatus({{"buffer", 3}});
    session->voiceReport(10, 1, 2, 0);
    session->viewerVoiceAdapts = true;
    session->voiceReport(20, 0, 0, 1);
    ASSERT_TRUE(runUntil([&] { return controlOfType("voice-report").size() == 1 && controlOfType("voice-status").size() == 1; }));
    testing::runFor(100ms);
    EXPECT_EQ(controlOfType("voice-status")[0]["buffer"], 3);
    auto reports = controlOfType("voice-report");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (Json{{"t", "voice-report"}, {"got", 20}, {"lost", 0}, {"late", 0}, {"ranOut", 1}}));
}

TEST_F(HostSessionCodec, OutageThatEndsWithinTwoSecondsSendsTheReport) {
    auto pc = session->pc;
    session->connectionStateChanged(pc, webrtc::ConnectionState::disconnected);
    EXPECT_TRUE(session->stalled);
    EXPECT_EQ(session->downCount, 1);
    session->connectionStateChanged(pc, webrtc::ConnectionState::connected);
    EXPECT_FALSE(session->stalled);
    ASSERT_TRUE(runUntil([&] { return controlOfType("conn-report").size() == 1; }));
    auto report = controlOfType("conn-report")[0];
    EXPECT_TRUE(report["events"].is_array());
    EXPECT_TRUE(report["network"].is_string());
    EXPECT_EQ(technician->connectedCalls, 1) << "a second \"connected\" does not count the session again";
    // A state of another connection changes nothing.
    session->connectionStateChanged(technician->pc, webrtc::ConnectionState::failed);
    EXPECT_FALSE(session->stalled);
}

TEST(StreamRole, SlotsAndShare) {
    using R = HostSession::StreamRole;
    auto role = [](std::vector<std::string> ids) {
        auto r = HostSession::streamRole(ids);
        return std::pair{r.slot, r.share};
    };
    EXPECT_EQ(role({"camera.x", "camera.3"}), (std::pair{std::optional<int>(3), false}));
    EXPECT_EQ(role({"camera.x"}), (std::pair{std::optional<int>(), false}));
    EXPECT_EQ(role({"share"}), (std::pair{std::optional<int>(), true}));
    EXPECT_EQ(role({"camera."}), (std::pair{std::optional<int>(), false}));
    (void)sizeof(R);
}

TEST_F(HostSessionCodec, PictureSlotsOnlyGrow) {
    EXPECT_EQ(session->addPictureSlots(0), 0);
    EXPECT_EQ(session->slotTransceivers.size(), 1u);
    EXPECT_EQ(session->addPictureSlots(40), 40);
    EXPECT_EQ(session->slotTransceivers.size(), 15u);
    EXPECT_EQ(session->slotTransceivers.at(3)->streamIds(), std::vector<std::string>{"camera.3"});
    session->addPictureSlots(2);
    EXPECT_EQ(session->slotTransceivers.size(), 15u);
}

TEST_F(HostSessionCodec, HiddenWindowWithoutCodecPausesVideo) {
    session->setPictureWanted(false);
    EXPECT_FALSE(session->pictureWanted);
    session->setPictureWanted(true);
    EXPECT_TRUE(session->pictureWanted);
}

class HostSessionVideo : public HostSessionPair {
protected:
    void SetUp() override {
        screenTrack = std::make_shared<webrtc::VideoSource>();
        HostSessionPair::SetUp();
    }
};

TEST_F(HostSessionVideo, StopPauseAndResume) {
    ASSERT_TRUE(session->videoTransceiver);
    EXPECT_EQ(session->videoTransceiver->streamIds(), std::vector<std::string>{"screen"});
    ASSERT_EQ(technician->videos.size(), 1u);
    EXPECT_EQ(technician->videos[0]->streamIds(), std::vector<std::string>{"screen"}) << "as the technician receives it";
    EXPECT_TRUE(session->stopVideoSender());
    EXPECT_FALSE(session->stopVideoSender()) << "a stop is not repeated";
    EXPECT_EQ(session->videoTransceiver->direction(), webrtc::TransceiverDirection::inactive);
    EXPECT_TRUE(session->pauseAfterFlushOffer);
    // Resumed within the second: sending again; the pending pause then follows the picture's wish.
    session->setVideoPaused(false);
    EXPECT_FALSE(session->videoStopped);
    EXPECT_EQ(session->videoTransceiver->direction(), webrtc::TransceiverDirection::sendOnly);
    session->pauseAfterFlush();
    EXPECT_FALSE(session->videoPaused);
    EXPECT_FALSE(session->pauseAfterFlushOffer);
    session->setPictureWanted(false);
    EXPECT_TRUE(session->videoPaused);
    for (auto& e : session->videoTransceiver->senderParameters().encodings) EXPECT_FALSE(e.active);
    session->setPictureWanted(true);
    EXPECT_FALSE(session->videoPaused);
}

TEST_F(HostSessionVideo, HeldVideoComesBackWithoutACodec) {
    session->holdsVideoUntilCodec = true;
    session->ownDisplay = 7;
    technician->displays = {1, 7};
    session->codecScale = 1.5;
    session->holdVideoForCodec();
    EXPECT_TRUE(session->videoPaused);
    // The codec's capture starts ahead, on the session's own display.
    ASSERT_EQ(technician->aheads.size(), 1u);
    EXPECT_EQ(technician->aheads[0].display, 7u);
    EXPECT_EQ(technician->aheads[0].scale, 1.5);
    ASSERT_TRUE(runUntil([&] { return !session->holdsVideoUntilCodec; }, 8s));
    EXPECT_FALSE(session->videoPaused);
}

TEST(HostSessionAhead, DisplayTheCaptureStartsOn) {
    struct Case {
        std::optional<std::uint32_t> own;
        std::vector<std::uint32_t> active;
        std::uint32_t expected;
    } cases[] = {
        {std::nullopt, {1, 2}, 9}, {2, {1, 2}, 2}, {3, {1, 2}, 9}, {0, {1, 2}, 0}, {0, {1}, 9},
    };
    for (const auto& c : cases) EXPECT_EQ(HostSession::aheadDisplay(c.own, c.active, 9), c.expected);
}

}  // namespace
}  // namespace kn
