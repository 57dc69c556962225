// The picture's resolution factor, the retina message and the picture options; the remote displays with
// their mode keys, fitting the remote resolution to the window and the view-size hint.
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "viewer/viewer_test_fixture.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
using test::parsed;
using test::ViewerParts;

RemoteInfo host(bool windows, const std::string& version) {
    RemoteInfo info;
    info.computer = "Front desk";
    info.details["platform"] = windows ? "windows" : "mac";
    info.details["app_version"] = version;
    return info;
}

std::vector<Json> sentOfType(fakes::Channel& channel, const std::string& type) {
    std::vector<Json> out;
    for (const auto& b : channel.taken()) {
        auto m = parsed(b);
        if (m.value("t", "") == type) out.push_back(m);
    }
    return out;
}

struct Resolution : ::testing::Test {
    dispatch::ManualClock clock;
    ViewerParts p;
    testing::LogCapture logs;
    ViewerController* v = nullptr;
    Resolution() {
        v = &p.make();
        p.connected();
    }
    ~Resolution() override {
        p.viewer.reset();
        clock.runUntilIdle();
    }
};

TEST_F(Resolution, VersionGatesOfThePicturePathAndTheScaleMessage) {
    struct Case {
        bool codec;
        double factor;
        std::optional<RemoteInfo> info;
        double path;   // resolutionForPicturePath
        double scale;  // what "retina" tells (none sent: -1)
    };
    const std::vector<Case> cases{
        {false, 0.5, std::nullopt, 0.5, -1},             // video below 1 waits for the facts
        {false, 0.5, host(false, "0.20.210"), 0.5, 0.5},  // a recent Mac host
        {false, 0.5, host(false, "0.20.200"), 1.0, 1.0},  // an older one: clamped, told 1
        {false, 0.5, host(true, "0.20.14"), 0.5, 0.5},    // Windows from 0.20.14
        {false, 0.5, host(true, "0.20.13"), 1.0, 1.0},
        {false, 1.5, host(false, "0.20.1"), 1.5, 1.5},    // video keeps 1.5
        {true, 1.5, std::nullopt, 1.5, -1},              // the codec's 1.5 waits for the facts
        {true, 1.5, host(false, "0.20.229"), 1.0, 1.5},  // the path clamps; the message tells what it is given
        {true, 1.5, host(false, "0.20.230"), 1.5, 1.5},
        {true, 1.5, host(true, "0.20.55"), 1.5, 1.5},
        {true, 1.5, host(true, "0.20.54"), 1.0, 1.5},
        {true, 0.5, host(true, "0.20.1"), 0.5, 0.5},      // the codec keeps 0.5
        {true, 1.0, std::nullopt, 1.0, 1.0},
        {false, 2.0, std::nullopt, 2.0, 2.0},
    };
    for (const auto& c : cases) {
        v->picture.screenCodec = c.codec;
        v->session.remoteInfo = c.info;
        EXPECT_EQ(v->resolutionForPicturePath(c.factor), c.path) << c.codec << " " << c.factor;
        v->view.resolution = c.factor;
        p.input->taken();
        v->sendPictureScale();
        auto retina = sentOfType(*p.input, "retina");
        if (c.scale < 0) {
            EXPECT_TRUE(retina.empty());
            EXPECT_TRUE(v->view.resolutionWaits);
        } else {
            ASSERT_EQ(retina.size(), 1u);
            EXPECT_EQ(retina[0]["scale"].get<double>(), c.scale) << c.codec << " " << c.factor;
            EXPECT_EQ(retina[0]["on"].get<bool>(), c.scale > 1);
        }
    }
}

TEST_F(Resolution, FactsArrivingReleaseAHeldScaleOnceAndTheScaleChoicesFollowTheGates) {
    v->session.remoteInfo.reset();
    v->view.resolutionPicked = 0.5;
    v->setPictureScale(0.5);
    EXPECT_TRUE(sentOfType(*p.input, "retina").empty());
    v->setRemoteInfo(host(false, "0.20.210"));
    auto retina = sentOfType(*p.input, "retina");
    ASSERT_EQ(retina.size(), 1u);
    EXPECT_EQ(retina[0], (Json{{"t", "retina"}, {"on", false}, {"scale", 0.5}}));
    v->setRemoteInfo(host(false, "0.20.211"));
    EXPECT_TRUE(sentOfType(*p.input, "retina").empty()) << "facts a second time change nothing here";

    auto labels = [&] {
        std::vector<std::string> out;
        for (auto& [label, factor] : v->scaleChoices()) out.push_back(label);
        return out;
    };
    v->session.remoteInfo.reset();
    v->picture.screenCodec = true;
    EXPECT_EQ(labels(), (std::vector<std::string>{"Retina", "Standard", "Low"}));
    v->picture.screenCodec = false;
    EXPECT_EQ(labels(), (std::vector<std::string>{"Retina", "1.5×", "Standard"}));
    v->picture.screenCodec = true;
    v->session.remoteInfo = host(true, "0.20.60");
    EXPECT_EQ(labels().size(), 4u);
    v->session.remoteInfo = host(false, "0.20.60");
    EXPECT_EQ(labels().size(), 3u);
}

TEST_F(Resolution, TheRouteFactorKeepsTheBetterOneForTheFirstFiveMillionRelayedBytes) {
    struct Case {
        Json direct, relay, team;
        std::optional<std::string> relayNow;
        std::int64_t relayBytes;
        double factor;
    };
    const std::vector<Case> cases{
        {3.0, nullptr, nullptr, std::nullopt, 0, 2.0},                  // not an allowed value
        {1.0, nullptr, nullptr, std::nullopt, 0, 1.0},
        {2.0, 1.0, 0.5, "kestrelon", 4'999'999, 2.0},                   // still the better one
        {2.0, 1.0, 0.5, "kestrelon", 5'000'000, 1.0},
        {2.0, 1.0, 0.5, "team", 5'000'000, 0.5},
        {2.0, nullptr, 1.0, "team", 5'000'000, 1.0},
        {1.0, nullptr, nullptr, "kestrelon", 9'000'000, 1.0},           // the relay setting falls back
        {"2", 1.0, nullptr, "kestrelon", 9'000'000, 1.0},               // text is no factor: 2.0 direct
    };
    for (const auto& c : cases) {
        (void)p.defaults.set("transmitResolution", c.direct);
        (void)p.defaults.set("transmitResolutionRelay", c.relay);
        (void)p.defaults.set("transmitResolutionTeamRelay", c.team);
        v->view.relayNow = c.relayNow;
        v->view.relayBytes = c.relayBytes;
        EXPECT_EQ(v->routeResolution(), c.factor) << c.direct << " " << c.relayBytes;
    }
    // Through the team relay at 1.0 with 2.0 direct: reduced once past the five million.
    (void)p.defaults.set("transmitResolution", 2.0);
    (void)p.defaults.set("transmitResolutionTeamRelay", 1.0);
    v->view.relayNow = "team";
    v->view.relayBytes = 4'999'999;
    EXPECT_FALSE(v->pictureReducedByRelay());
    v->view.relayBytes = 5'000'000;
    EXPECT_TRUE(v->pictureReducedByRelay());
    v->view.resolutionPicked = 2.0;
    EXPECT_FALSE(v->pictureReducedByRelay());
}

TEST_F(Resolution, RelayedBytesAreCountedInScreenSessionsAndTheRouteSetsTheFactor) {
    v->services.operatorLogging = [] { return true; };
    (void)p.defaults.set("transmitResolution", 2.0);
    (void)p.defaults.set("transmitResolutionRelay", 1.0);
    clock.runUntilIdle();
    v->view.webrtcRelay = "kestrelon";
    v->view.dataTotals = {1'000'000, 1'000'000};
    v->routeChanged();
    EXPECT_EQ(v->view.relayBytes, 0) << "the first reading only sets the mark";
    EXPECT_TRUE(logs.contains("through the Kestrelon relay (0.0 MB through a relay so far)"));
    v->view.dataTotals = {3'000'000, 4'000'001};
    v->routeChanged();
    EXPECT_EQ(v->view.relayBytes, 5'000'001);
    EXPECT_EQ(v->view.resolution, 1.0);
    EXPECT_TRUE(logs.contains("resolution 1.00 for the way the session goes (kestrelon, 5.0 MB through a relay)"));

    ViewerParts files;
    auto& f = files.make(ViewerController::Mode::files);
    f.view.relayNow = "kestrelon";
    f.view.webrtcRelay = "kestrelon";
    f.view.dataTotals = {9e6, 9e6};
    f.routeChanged();
    f.view.dataTotals = {19e6, 9e6};
    f.routeChanged();
    EXPECT_EQ(f.view.relayBytes, 0);
    EXPECT_FALSE(f.view.relayNow.has_value());
}

TEST_F(Resolution, SettingsChangesDropAHandPickedFactorAndTheFollowSettingSendsTheOptionsOnce) {
    v->view.resolutionPicked = 0.5;
    (void)p.defaults.set("transmitResolution", 1.0);
    clock.runUntilIdle();
    EXPECT_FALSE(v->view.resolutionPicked.has_value());
    EXPECT_EQ(v->view.resolution, 1.0);
    p.input->taken();
    (void)p.defaults.set("followKeyboardFocus", true);
    clock.runUntilIdle();
    EXPECT_EQ(sentOfType(*p.input, "follow").size(), 1u);
    (void)p.defaults.set("hideRemoteWallpaper", true);
    clock.runUntilIdle();
    EXPECT_TRUE(sentOfType(*p.input, "follow").empty());
}

TEST_F(Resolution, PictureOptionsAndTheViewSizeDeadBand) {
    v->picture.screenCodec = true;
    v->setViewMode(ViewerController::ViewMode::original);
    auto sent = p.input->taken();
    std::vector<std::string> types;
    for (auto& b : sent) types.push_back(parsed(b)["t"]);
    EXPECT_EQ(types, (std::vector<std::string>{"video-colors", "codec", "display-fps", "retina", "follow", "viewsize"}));
    EXPECT_TRUE(v->tiles.codecAsked);

    v->view.zoom = 2;
    v->setViewMode(ViewerController::ViewMode::original);
    EXPECT_EQ(v->view.zoom, 2) << "original keeps the zoom";
    v->setViewMode(ViewerController::ViewMode::fit);
    EXPECT_EQ(v->view.zoom, 1);

    v->view.windowFitted = true;
    struct Step {
        double w;
        bool sent;
    };
    v->view.viewPixels = {1000, 800};
    v->view.sentViewPixels.reset();
    p.input->taken();
    for (const auto& s : std::vector<Step>{{1000, true}, {1050, false}, {1080, true}, {1036.8, false}, {1036.7, true}}) {
        v->view.viewPixels = {s.w, 800};
        v->sendViewSize();
        EXPECT_EQ(sentOfType(*p.input, "viewsize").size(), s.sent ? 1u : 0u) << s.w;
    }
}

TEST_F(Resolution, ModesReadWithOneKeyFormAndTheChosenModeGoesBackWithoutAnIdKey) {
    const Json list = Json::parse(R"([
        {"id": "7", "modes": [{"id": 5, "w": 1440, "h": 900},
                              {"id": 6, "w": 1920.7, "h": 1080, "key": "1920x1080@2", "pw": 3840, "ph": 2160, "hidpi": true, "hz": 60},
                              {"id": "8", "w": 1, "h": 1}, {"w": 800, "h": 600}, 3, {"id": 9, "w": 800, "h": null}],
         "mode": 5},
        {"id": 8, "modes": []},
        {"id": "9", "modeKey": "k", "changed": true, "virtual": true, "width": 1280, "height": 0}
    ])");
    ASSERT_TRUE(v->takeDisplays(list, std::string("7")));
    auto modes = v->currentModes();
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[0], (displays::RemoteMode{5, "id:5", 1440, 900, 0, 0, false, 0}));
    EXPECT_EQ(modes[1], (displays::RemoteMode{6, "1920x1080@2", 1920, 1080, 3840, 2160, true, 60}));
    EXPECT_EQ(v->currentModeKey(), "id:5");
    EXPECT_EQ(*std::ranges::find_if(modes, [&](auto& m) { return m.key == v->currentModeKey(); }), modes[0])
        << "the mode in use is found among the modes";
    EXPECT_FALSE(v->currentDisplayChanged());

    p.input->taken();
    v->setResolution(modes[0]);
    v->setResolution(modes[1]);
    auto sent = sentOfType(*p.input, "resolution");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (Json{{"t", "resolution"}, {"display", "7"}, {"mode", 5}}));
    EXPECT_EQ(sent[1], (Json{{"t", "resolution"}, {"display", "7"}, {"mode", 6}, {"key", "1920x1080@2"}}));

    v->view.currentDisplay = "9";
    EXPECT_TRUE(v->currentModes().empty());
    EXPECT_EQ(v->currentModeKey(), "k");
    EXPECT_TRUE(v->currentDisplayChanged());
    EXPECT_EQ(v->currentDisplaySize(), (std::pair<double, double>{0, 0}));
    v->view.currentDisplay = "missing";
    EXPECT_TRUE(v->currentModes().empty());
    EXPECT_FALSE(v->currentModeKey());
    EXPECT_EQ(v->virtualMonitorToRemove(), "9");

    EXPECT_FALSE(v->takeDisplays(Json{{"id", "1"}}));
    EXPECT_FALSE(v->takeDisplays(Json::array({1, 2})));
    EXPECT_EQ(v->view.displays, list) << "a refused list changes nothing";
}

TEST_F(Resolution, FittingByItselfOncePerDisplayAndPuttingThemBackWhenSwitchedOff) {
    ViewerParts keyed;
    auto& k = keyed.make(ViewerController::Mode::screen, std::vector<std::uint8_t>(32, 1));
    keyed.connected();
    (void)keyed.defaults.set("fitRemoteResolutionAutomatically", true);
    ASSERT_TRUE(k.takeDisplays(Json::parse(R"([{"id":"1","modes":[{"id":1,"w":1440,"h":900}],"mode":1},
                                                {"id":"2","modes":[{"id":2,"w":1280,"h":800}],"mode":2}])"),
                               std::string("1")));
    k.viewSizeChanged(101, 80, 2);
    k.firstPictureShown();
    clock.advance(1499ms);
    clock.runUntilIdle();
    EXPECT_TRUE(sentOfType(*keyed.input, "resolution").empty());
    clock.advance(1ms);
    clock.runUntilIdle();
    auto fit = sentOfType(*keyed.input, "resolution");
    ASSERT_EQ(fit.size(), 1u);
    EXPECT_EQ(fit[0], (Json{{"t", "resolution"}, {"display", "1"}, {"fit", {101.0, 80.0, 2.0}}}));
    EXPECT_TRUE(logs.contains("the remote resolution fitted to the window by itself (window 101 × 80, now id:1)"));

    // A view of the mode's shape stays; another shape refits.
    k.view.viewPoints = {1280, 800, 2};
    k.view.displays[0]["modes"][0] = Json{{"id", 1}, {"w", 1440}, {"h", 900}};
    k.checkFittedResolution();
    EXPECT_TRUE(sentOfType(*keyed.input, "resolution").empty());
    k.view.viewPoints = {1280, 720, 2};
    k.checkFittedResolution();
    EXPECT_EQ(sentOfType(*keyed.input, "resolution").size(), 1u);

    k.view.fittingResolution = false;
    k.view.currentDisplay = "2";
    k.scheduleAutoFit();
    clock.advance(1500ms);
    clock.runUntilIdle();
    EXPECT_EQ(sentOfType(*keyed.input, "resolution").size(), 1u);
    k.view.fittingResolution = false;
    k.view.currentDisplay = "1";
    k.scheduleAutoFit();
    clock.advance(1500ms);
    clock.runUntilIdle();
    EXPECT_TRUE(sentOfType(*keyed.input, "resolution").empty()) << "fitted once per session";

    (void)keyed.defaults.set("fitRemoteResolutionAutomatically", false);
    NotificationCenter::shared().post("KestrelonFitResolutionAutomaticallyChanged", Json::object());
    clock.runUntilIdle();
    auto restore = sentOfType(*keyed.input, "resolution");
    ASSERT_EQ(restore.size(), 2u);
    EXPECT_EQ(restore[0]["restore"], true);
    EXPECT_TRUE(logs.contains("fitting by itself switched off – 2 monitor(s) back to their own resolution"));

    // Without an access key, never by itself.
    (void)p.defaults.set("fitRemoteResolutionAutomatically", true);
    v->takeDisplays(keyed.viewer->view.displays, std::string("1"));
    v->viewSizeChanged(500, 400, 1);
    v->firstPictureShown();
    clock.advance(2s);
    clock.runUntilIdle();
    EXPECT_TRUE(sentOfType(*p.input, "resolution").empty());
}

TEST_F(Resolution, TheViewHintUsesTheSentSizeOfAFittedWindow) {
    EXPECT_FALSE(v->viewSizeHint()) << "neither fitted nor prepared";
    v->view.viewHint = std::pair{1920.0, 1080.0};
    v->view.resolution = 1.0;
    auto hint = v->viewSizeHint();
    ASSERT_TRUE(hint);
    EXPECT_EQ(*hint, (SignalData::View{1920, 1080, false, 1.0}));
    v->sendViewSizeHint();
    v->view.windowFitted = true;
    v->view.viewPixels = {1000, 700};
    EXPECT_EQ(v->viewSizeHint()->w, 1920);
    v->view.viewMode = ViewerController::ViewMode::original;
    EXPECT_FALSE(v->viewSizeHint());
    ViewerParts files;
    auto& f = files.make(ViewerController::Mode::files);
    f.view.viewHint = std::pair{1920.0, 1080.0};
    EXPECT_FALSE(f.viewSizeHint());
}

TEST_F(Resolution, SettingsKeyWritesEachFactorWithItsDecimal) {
    auto& d = p.defaults;
    for (auto key : {"transmitResolution", "transmitResolutionRelay", "transmitResolutionTeamRelay"}) (void)d.remove(key);
    EXPECT_EQ(resolutionSettingsKey(&d), "2.0 2.0 2.0");
    (void)d.set("transmitResolution", 0.75);  // not an allowed factor
    EXPECT_EQ(resolutionSettingsKey(&d), "2.0 2.0 2.0");
    (void)d.set("transmitResolution", 1.5);
    (void)d.set("transmitResolutionRelay", 1.0);
    EXPECT_EQ(resolutionSettingsKey(&d), "1.5 1.0 1.5");
    (void)d.set("transmitResolutionTeamRelay", 0.5);
    EXPECT_EQ(resolutionSettingsKey(&d), "1.5 1.0 0.5");
    for (auto key : {"transmitResolution", "transmitResolutionRelay", "transmitResolutionTeamRelay"}) (void)d.remove(key);
}

}  // namespace
}  // namespace kn
