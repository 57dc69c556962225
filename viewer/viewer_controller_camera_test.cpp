// The technician's camera, the share and a group call's slots against fake senders, camera and capture:
// what goes to the host, which track each sender carries and with which limits.

#include <gtest/gtest.h>

#include <regex>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Mode = ViewerController::Mode;

using Track = fakes::Track;

struct Sender final : CallSender {
    void prepare(const std::string& s) override { stream = s; }
    std::shared_ptr<OutgoingVideo> track() const override { return current; }
    void setTrack(std::shared_ptr<OutgoingVideo> t) override {
        current = std::move(t);
        ++trackSets;
    }
    void limit(std::optional<std::int64_t> b, std::optional<int> f) override {
        bits = b;
        fps = f;
        ++limits;
    }
    std::string stream;
    std::shared_ptr<OutgoingVideo> current;
    std::optional<std::int64_t> bits;
    std::optional<int> fps;
    int trackSets = 0, limits = 0;
};

struct Media final : CallMedia {
    std::shared_ptr<CallSender> senderFor(const std::string&, const std::string& stream) override {
        auto it = senders.find(stream);
        return it == senders.end() ? nullptr : it->second;
    }
    std::map<std::string, std::shared_ptr<Sender>> senders;
};

using Camera = fakes::Camera;

struct Share final : CallShare {
    std::shared_ptr<OutgoingVideo> track() override { return picture; }
    void stop() override { ++stops; }
    void configureSender(CallSender& s) override { s.limit(4'000'000, 30); }
    void start(const ShareCandidate& c, std::function<std::set<std::uint64_t>()> x,
               std::function<void(std::optional<std::string>)> e, std::function<void(std::optional<std::string>)> d) override {
        target = c;
        excluded = std::move(x);
        ended = std::move(e);
        d(error);
    }
    std::shared_ptr<OutgoingVideo> picture = std::make_shared<Track>("share");
    int stops = 0;
    std::optional<ShareCandidate> target;
    std::function<std::set<std::uint64_t>()> excluded;
    std::function<void(std::optional<std::string>)> ended;
    std::optional<std::string> error;
};

struct Note final : SharingNote {
    void show(const std::string& t, std::function<void()> s) override {
        text = t;
        stop = std::move(s);
    }
    void hide() override { text.reset(); }
    std::optional<std::string> text;
    std::function<void()> stop;
};

struct CallMediaTest : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    std::shared_ptr<Media> callMedia = std::make_shared<Media>();
    std::shared_ptr<Camera> camera = std::make_shared<Camera>();
    std::shared_ptr<Note> note = std::make_shared<Note>();
    std::string madeTrackID;

    ViewerController& start(Mode mode = Mode::call) {
        auto& v = make(mode);
        v.services.callMedia = callMedia;
        v.services.sharingNote = note;
        v.services.makeCamera = [this](const std::string& id) {
            madeTrackID = id;
            return camera;
        };
        v.services.cameraLadder = [](int width) { return std::pair<std::int64_t, int>(width * 1000, 15); };
        connected();
        clock.runUntilIdle();
        input->taken();
        return v;
    }
    std::shared_ptr<Sender> sender(const std::string& stream) {
        auto s = std::make_shared<Sender>();
        callMedia->senders[stream] = s;
        return s;
    }
    std::vector<Json> sent() {
        clock.runUntilIdle();
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
};

TEST_F(CallMediaTest, TheCameraGoesOutAtTheWidthTheHostShows) {
    auto& v = start();
    auto cam = sender("camera");
    v.media.callCameraAvailable = true;
    v.attachCallSenders("offer");
    clock.runUntilIdle();
    EXPECT_EQ(cam->stream, "camera");
    EXPECT_EQ(cam->current, nullptr);
    EXPECT_EQ(cam->bits, 2'500'000);  // no width known yet

    v.cameraAccessAnswered(true, std::nullopt);
    clock.runUntilIdle();
    EXPECT_TRUE(std::regex_match(madeTrackID, std::regex("camera-[0-9A-F]{8}"))) << madeTrackID;
    EXPECT_TRUE(v.call.cameraOn);
    EXPECT_EQ(cam->current, camera->own);
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "camera"}, {"on", true}})});  // no "video" in a voice call

    // Without "tiles" the width is 0: nothing is sent until a width comes.
    v.callViewReceived({{"t", "call-view"}});
    EXPECT_EQ(cam->current, nullptr);
    v.callViewReceived({{"t", "call-view"}, {"tiles", {{"0", 320}, {"1", 160}}}});
    EXPECT_EQ(cam->current, camera->scaled);
    EXPECT_EQ(cam->bits, 320'000);
    EXPECT_EQ(cam->fps, 15);
    v.callViewReceived({{"t", "call-view"}, {"tiles", {{"0", 1500}}}});
    EXPECT_EQ(cam->current, camera->own);
    EXPECT_EQ(cam->bits, 2'500'000);
    EXPECT_EQ(cam->fps, 30);

    v.media.videoCall = true;
    v.sendCameraWish();
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "camera"}, {"on", true}, {"video", true}})});
}

TEST_F(CallMediaTest, ACameraThatStartsAfterTheEndIsStopped) {
    auto& v = start();
    v.media.callCameraAvailable = true;
    v.setPhase(ViewerController::Phase::ended("Done."));
    input->taken();
    v.cameraAccessAnswered(true, std::nullopt);
    clock.runUntilIdle();
    EXPECT_EQ(camera->stops, 1);
    EXPECT_FALSE(v.call.cameraOn);
    EXPECT_TRUE(sent().empty());

    auto& w = start();
    w.cameraAccessAnswered(false, std::nullopt);
    EXPECT_EQ(w.media.cameraProblem, ViewerController::kCameraRefused);
}

TEST_F(CallMediaTest, TheWidthWishGoesOnceAfterQuickChanges) {
    auto& v = start();
    for (int w : {100, 200, 300}) {
        v.media.remotePictureWidth = w;
        v.scheduleCameraWant();
        clock.advance(100ms);
    }
    clock.advance(300ms);
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "camera-want"}, {"w", 300}})});
    v.media.remoteWindowVisible = false;
    v.scheduleCameraWant();
    clock.advance(300ms);
    v.media.remoteWindowVisible = true;
    v.scheduleCameraWant();
    clock.advance(300ms);
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "camera-want"}, {"w", 0}}, {{"t", "camera-want"}, {"w", 300}}}));
}

TEST_F(CallMediaTest, SharesExcludeEachOther) {
    auto& v = start();
    auto shareSender = sender("share");
    v.attachCallSenders("offer");
    auto capture = std::make_shared<Share>();
    v.shareStarted(std::nullopt, capture, {ShareCandidate::Kind::window, "w1", "Mail"});
    EXPECT_EQ(shareSender->current, capture->picture);
    EXPECT_EQ(shareSender->bits, 4'000'000);
    EXPECT_EQ(note->text, "You're sharing “Mail”");
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "share"}, {"on", true}, {"kind", "window"}, {"title", "Mail"}})});

    // The customer shares: the technician's share stops without a message.
    v.remoteShareReceived({{"t", "share"}, {"on", true}, {"kind", "screen"}, {"title", "Entire Screen"}, {"name", "Eve"}});
    EXPECT_FALSE(v.media.share.has_value());
    EXPECT_EQ(shareSender->current, nullptr);
    EXPECT_FALSE(note->text.has_value());
    EXPECT_EQ(capture->stops, 1);
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(v.media.remoteShare);
    EXPECT_EQ(v.media.remoteShare->name, "Eve");

    // A wrong-typed field changes nothing; "on" false or missing clears the customer's share.
    v.remoteShareReceived({{"t", "share"}, {"on", true}, {"title", 5}});
    EXPECT_TRUE(v.media.remoteShare.has_value());
    v.remoteShareReceived({{"t", "share"}});
    EXPECT_FALSE(v.media.remoteShare.has_value());

    // A screen share's title; the note's stop sends the end; stopping again sends nothing.
    v.shareStarted(std::nullopt, capture, {ShareCandidate::Kind::screen, "s", "Built-in"});
    EXPECT_EQ(sent()[0]["title"], "Entire Screen");
    note->stop();
    v.setScreenShare(true);
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "share"}, {"on", false}})});
}

// The camera switch starts and stops the capture; the share switch runs the capture it made once, with
// the technician's windows left out, and its end by itself stops the share.
TEST_F(CallMediaTest, CameraAndShareSwitches) {
    auto& v = start();
    auto cam = sender("camera");
    v.attachCallSenders("offer");
    clock.runUntilIdle();
    v.setCallCamera(true);
    EXPECT_EQ(camera->starts, 0);  // the host takes no camera
    v.talk.callCameraAvailable = true;
    v.setCallCamera(true);
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "camera"}, {"on", true}})});
    EXPECT_EQ(cam->current, camera->own);
    v.setCallCamera(false);
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "camera"}, {"on", false}})});
    EXPECT_EQ(cam->current, nullptr);
    EXPECT_EQ(camera->stops, 1);

    auto share = std::make_shared<Share>();
    int made = 0;
    v.services.makeShare = [&] { return ++made, share; };
    v.services.ownShareWindows = [] { return std::set<std::uint64_t>{7, 9}; };
    const ShareCandidate notes{ShareCandidate::Kind::window, "12", "Notes"};
    v.startCallShare(notes);
    EXPECT_EQ(made, 0);  // the host takes no share
    v.talk.callShareAvailable = true;
    share->error = "The screen can't be read.";
    v.startCallShare(notes);
    clock.runUntilIdle();
    EXPECT_EQ(v.media.shareProblem, "The screen can't be read.");
    EXPECT_TRUE(sent().empty());
    share->error.reset();
    v.startCallShare(notes);
    clock.runUntilIdle();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(share->stops, 2);  // stopped before each start
    EXPECT_EQ(share->excluded(), (std::set<std::uint64_t>{7, 9}));
    EXPECT_EQ(v.media.share->title, "Notes");
    EXPECT_FALSE(v.media.shareProblem);
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "share"}, {"on", true}, {"kind", "window"}, {"title", "Notes"}})});
    share->ended("The shared window was closed.");
    clock.runUntilIdle();
    EXPECT_FALSE(v.media.share);
    EXPECT_EQ(v.media.shareProblem, "The shared window was closed.");
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "share"}, {"on", false}})});
}

TEST_F(CallMediaTest, SlotsAskedOnlyGrowAndTheSameTrackQueuesOnce) {
    auto& v = start();
    auto group = std::make_shared<fakes::Group>();
    v.call.group = group;
    auto slot2 = sender("camera.2");
    v.attachCallSenders("offer");
    EXPECT_EQ(slot2->stream, "camera.2");
    ASSERT_EQ(v.media.slotSenders.size(), 1u);

    auto t = std::make_shared<Track>("member");
    v.setSlotTrack(2, t, 500'000, 15);
    v.setSlotTrack(2, t, 500'000, 15);
    v.setSlotTrack(5, t, 500'000, 15);  // no sender for slot 5
    clock.runUntilIdle();
    EXPECT_EQ(slot2->trackSets, 2);  // the attach (empty), then the track once
    EXPECT_EQ(slot2->current, t);
    EXPECT_EQ(slot2->bits, 500'000);

    v.askCallSlots(4);
    EXPECT_TRUE(sent().empty());  // the host does not take part in group calls
    v.session.remotePermissions["group"] = true;
    v.askCallSlots(4);
    v.askCallSlots(3);
    EXPECT_EQ(sent(), std::vector<Json>{(Json{{"t", "call-slots"}, {"count", 4}})});
}

TEST(CallReaders, CallViewAndShareReadDefensively) {
    const std::vector<std::pair<Json, int>> views{{Json::object(), 0},
                                                  {{{"tiles", 3}}, 0},
                                                  {{{"tiles", {{"0", "wide"}}}}, 0},
                                                  {{{"tiles", {{"0", 640.7}}}}, 640},
                                                  {{{"tiles", {{"0", 1e300}}}}, 1'000'000'000}};
    for (auto& [message, width] : views) EXPECT_EQ(ViewerController::readCallView(message), width) << message;
    bool refused = false;
    EXPECT_FALSE(ViewerController::readShareInfo({{"on", "yes"}}, &refused));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(ViewerController::readShareInfo({{"on", false}, {"title", "x"}}, &refused));
    EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace kn::test
