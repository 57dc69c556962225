// What a viewer follows here: activity reports every 0.5 s, the customer's caret four times a second,
// where dropped files go, and the relay paths a drag answer names.

#include <gtest/gtest.h>

#include "host/controller/controller_test_support.h"
#include "platform/log/log.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;
using Rect = FocusTracker::Rect;
using namespace std::chrono_literals;

// A capture that counts what the test says it captured; every operation does nothing.
class CountingCapture : public CaptureDevice {
public:
    void setVideoWanted(bool) override {}
    void pushFrames() override {}
    void dropKeptPictures() override {}
    void setHidden(bool) override {}
    void start(std::optional<std::uint32_t>, ParameterProvider, std::function<void(Result<Info>)>) override {}
    void restart(std::uint32_t, int, CaptureSizeValue) override {}
    void update(int, std::uint32_t, CaptureSizeValue) override {}
    void stop() override {}
    std::int64_t changedTotal() const override { return 0; }
    std::int64_t handedHere() const override { return 0; }
    Activity takeActivity() override { return std::exchange(counted, Activity{}); }
    Activity counted;
};

class CodecSession : public RecordingSession {
public:
    using RecordingSession::RecordingSession;
    std::optional<CodecActivity> codecActivity() override { return figures; }
    std::optional<CodecActivity> figures;
};

std::vector<Json> ofType(const RecordingSession& s, const char* type) {
    std::vector<Json> out;
    for (auto& m : s.controls)
        if (m.value("t", "") == type) out.push_back(m);
    return out;
}

template <class S = RecordingSession>
std::shared_ptr<S> screenSession(const std::string& id) {
    auto s = std::make_shared<S>(id, TechnicianIdentity{}, Mode::screen, true);
    s->connected = true;
    return s;
}

TEST(HostFollow, ActivityReportsWhileWanted) {
    ControllerFixture f;
    bool locked = false;
    f.services.screenLocked = [&] { return locked; };
    auto& host = f.start();
    auto capture = std::make_shared<CountingCapture>();
    host.capturer = capture;
    auto a = screenSession<CodecSession>("a");
    auto b = screenSession("b"), video = screenSession("v");
    a->wantsActivity = true;
    video->wantsActivity = true;
    video->facts.hasMonitorVideo = true;
    a->figures = ControlledSession::CodecActivity{3, 0.456};
    // What was counted before anyone asked is not reported.
    capture->counted = {99, 9};
    host.setSessions({a, b, video});
    EXPECT_TRUE(host.activityReporting());

    capture->counted = {12, 0.12349};
    f.clock.advance(499ms);
    EXPECT_TRUE(ofType(*a, "activity").empty());
    f.clock.advance(1ms);
    ASSERT_EQ(ofType(*a, "activity").size(), 1u);
    EXPECT_EQ(ofType(*a, "activity")[0], (Json{{"t", "activity"}, {"frames", 12}, {"area", 0.123}, {"waited", 3}, {"busy", 0.46}}));
    EXPECT_TRUE(ofType(*b, "activity").empty());
    EXPECT_TRUE(ofType(*video, "activity").empty());  // its monitor's video has no capture here

    // Locked screen: "login"; a session without an own screen codec gets no codec figures.
    locked = true;
    a->figures.reset();
    f.clock.advance(500ms);
    EXPECT_EQ(ofType(*a, "activity").back(), (Json{{"t", "activity"}, {"frames", 0}, {"area", 0.0}, {"login", true}}));

    a->wantsActivity = false;
    host.activityFollowUp();
    EXPECT_TRUE(host.activityReporting());  // the video session still wants them
    video->wantsActivity = false;
    host.activityFollowUp();
    EXPECT_FALSE(host.activityReporting());
    auto count = ofType(*a, "activity").size();
    f.clock.advance(2s);
    EXPECT_EQ(ofType(*a, "activity").size(), count);
}

struct FakeFocus {
    bool trusted = true;
    std::optional<Rect> caret;
    std::map<std::uint32_t, Rect> displays{{1, {0, 0, 1000, 500}}, {2, {1000, 0, 1000, 500}}, {0, {0, 0, 2000, 500}}};
    FocusTracker::Sources sources() {
        FocusTracker::Sources s;
        s.trusted = [this] { return trusted; };
        s.caretRect = [this] { return caret; };
        s.reference = [this](std::uint32_t id) -> std::optional<Rect> {
            auto it = displays.find(id);
            return it == displays.end() ? std::nullopt : std::optional(it->second);
        };
        return s;
    }
};

TEST(FocusTracker, FractionsOfTheDisplaySentOnlyWhenChanged) {
    dispatch::ManualClock clock;
    FakeFocus fake;
    FocusTracker tracker(fake.sources());
    std::vector<Json> sent;
    tracker.send = [&](const Json& m) { sent.push_back(m); };
    tracker.displayID = 1;

    struct Row {
        std::uint32_t display;
        Rect caret;
        Json expected;  // null: nothing sent
    } rows[] = {
        {1, {250, 100, 2, 20}, {{"t", "focus"}, {"x", 0.25}, {"y", 0.2}, {"w", 0.002}, {"h", 0.04}}},
        {1, {250, 100, 2, 20}, nullptr},  // the same rectangle again
        // Thirds round to four places, halves away from zero, negatives too.
        {1, {1000.0 / 3, -500.0 / 3, 1000.0 / 3, 1000.0 / 3}, {{"t", "focus"}, {"x", 0.3333}, {"y", -0.3333}, {"w", 0.3333}, {"h", 0.6667}}},
        // Display 0 is the union of the displays; a caret on another display is outside 0..1.
        {0, {1500, 250, 20, 50}, {{"t", "focus"}, {"x", 0.75}, {"y", 0.5}, {"w", 0.01}, {"h", 0.1}}},
        {2, {500, 250, 20, 50}, {{"t", "focus"}, {"x", -0.5}, {"y", 0.5}, {"w", 0.02}, {"h", 0.1}}},
        {7, {500, 250, 20, 50}, nullptr},  // a display nobody knows
    };
    for (const auto& r : rows) {
        sent.clear();
        tracker.displayID = r.display;
        fake.caret = r.caret;
        tracker.tick();
        if (r.expected.is_null()) EXPECT_TRUE(sent.empty()) << r.caret.x;
        else EXPECT_EQ(sent, std::vector<Json>{r.expected}) << r.caret.x;
    }

    // Not trusted or nothing focused: nothing; a stop forgets, so a start sends the same rectangle again.
    tracker.displayID = 1;
    fake.caret = Rect{10, 10, 5, 5};
    fake.trusted = false;
    sent.clear();
    tracker.tick();
    EXPECT_TRUE(sent.empty());
    fake.trusted = true;
    fake.caret.reset();
    tracker.tick();
    EXPECT_TRUE(sent.empty());
    fake.caret = Rect{10, 10, 5, 5};
    tracker.start();
    clock.advance(250ms);
    clock.advance(250ms);
    EXPECT_EQ(sent.size(), 1u);
    tracker.stop();
    EXPECT_FALSE(tracker.last);
    clock.advance(1s);
    EXPECT_EQ(sent.size(), 1u);
    tracker.start();
    clock.advance(250ms);
    EXPECT_EQ(sent.size(), 2u);

    // A focused control without a caret: its frame at its place, at most 400 by 60.
    EXPECT_EQ(FocusTracker::elementFrame({30, 40, 800, 200}), (Rect{30, 40, 400, 60}));
    EXPECT_EQ(FocusTracker::elementFrame({30, 40, 100, 20}), (Rect{30, 40, 100, 20}));
}

TEST(HostFollow, CaretFollowedForTheSessionsThatAsk) {
    ControllerFixture f;
    FakeFocus fake;
    bool postable = true;
    f.services.focusSources = fake.sources();
    f.services.inputCanBePosted = [&] { return postable; };
    auto& host = f.start();
    host.displayID = 1;
    auto asks = screenSession("a"), other = screenSession("b");
    auto files = std::make_shared<RecordingSession>("f", TechnicianIdentity{}, Mode::files, true);
    files->wantsFocus = true;  // only screen sessions count
    host.setSessions({asks, other, files});
    EXPECT_FALSE(host.focus.running());

    asks->wantsFocus = true;
    host.updateFocusTracking();
    EXPECT_TRUE(host.focus.running());
    fake.caret = Rect{500, 250, 10, 25};
    f.clock.advance(250ms);
    EXPECT_EQ(ofType(*asks, "focus"), (std::vector<Json>{{{"t", "focus"}, {"x", 0.5}, {"y", 0.5}, {"w", 0.01}, {"h", 0.05}}}));
    EXPECT_TRUE(ofType(*other, "focus").empty());
    EXPECT_TRUE(ofType(*files, "focus").empty());

    // Without the permission to post input the caret is not read.
    // The permission poll finds that out within its period.
    postable = false;
    f.clock.advance(2100ms);
    EXPECT_FALSE(host.hasAccessibilityPermission);
    fake.caret = Rect{100, 100, 10, 25};
    f.clock.advance(1s);
    EXPECT_EQ(ofType(*asks, "focus").size(), 1u);
    postable = true;
    f.clock.advance(61s);
    EXPECT_EQ(ofType(*asks, "focus").size(), 2u);

    asks->wantsFocus = false;
    host.updateFocusTracking();
    EXPECT_FALSE(host.focus.running());
    EXPECT_FALSE(host.focus.last);
}

TEST(HostFollow, DropFolderByWhatLiesUnderThePoint) {
    ControllerFixture f;
    std::optional<windowlist::WindowAtPoint> under;
    std::optional<std::filesystem::path> desktop = f.dir / "Desktop";
    std::vector<std::pair<int, int>> asked;
    f.services.windowAtPoint = [&](int x, int y) {
        asked.emplace_back(x, y);
        return under;
    };
    f.services.desktopFolder = [&] { return desktop; };
    FakeFocus fake;
    f.services.focusSources = fake.sources();
    auto& host = f.start();

    struct Row {
        std::optional<windowlist::WindowAtPoint> under;
        bool hasDesktop;
        std::optional<std::filesystem::path> expected;
    } rows[] = {
        {std::nullopt, true, f.dir / "Desktop"},                          // the bare desktop
        {windowlist::WindowAtPoint{5, 900, true}, true, f.dir / "Desktop"},  // the desktop's own window
        {windowlist::WindowAtPoint{6, 901, false}, true, std::nullopt},      // an editor: the caller's folder
        {std::nullopt, false, std::nullopt},                              // no desktop folder
    };
    for (const auto& r : rows) {
        under = r.under;
        desktop = r.hasDesktop ? std::optional(f.dir / "Desktop") : std::nullopt;
        EXPECT_EQ(host.dropFolderAt(10.7, 20.2), r.expected);
    }
    EXPECT_EQ(asked.front(), (std::pair{10, 20}));
    EXPECT_EQ(host.dropFolderAt(std::nan(""), 1), std::nullopt);

    // From the session's display fractions, with its line.
    std::vector<std::string> lines;
    log::setObserver([&](std::string_view line) { lines.emplace_back(line); });
    under.reset();
    desktop = f.dir / "Desktop";
    auto s = screenSession("a");
    s->ownDisplay = 2;
    asked.clear();
    EXPECT_EQ(host.dropFolder(*s, 0.5, 0.5), f.dir / "Desktop");
    log::setObserver({});
    EXPECT_EQ(asked.back(), (std::pair{1500, 250}));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("dropped at 1500,250 \u2013 into Desktop"), std::string::npos);
}

TEST(HostFollow, DragAnswerNamesWhatTheSessionMayFetch) {
    ControllerFixture f;
    std::vector<std::string> fetched;
    f.services.relayWindow = [&](std::int64_t window) -> std::optional<RelayFetch::Fetcher> {
        if (window != 7) return std::nullopt;
        return [&](const std::string& path, const std::filesystem::path& folder, auto done) {
            fetched.push_back(path);
            std::ofstream(folder / "c.txt") << "x";
            done(folder / "c.txt");
        };
    };
    auto& host = f.start();
    auto a = screenSession("a"), b = screenSession("b");
    host.setSessions({a, b});
    host.answerDragQuery(a, {{"kestrelon-relay:7:/home/ada/b:c.txt", false}, {"/home/here/d", true}});
    EXPECT_EQ(ofType(*a, "drag-files").back(),
              (Json{{"t", "drag-files"},
                    {"items", Json::array({Json{{"path", "kestrelon-relay:7:/home/ada/b:c.txt"}, {"dir", false}},
                                           Json{{"path", "/home/here/d"}, {"dir", true}}})}}));

    std::vector<bool> got;
    auto take = [&](std::shared_ptr<FetchedItem> item) { got.push_back(item != nullptr); };
    host.fetchFromSessionBelow(b, "kestrelon-relay:7:/home/ada/b:c.txt", take);  // not named to b
    host.fetchFromSessionBelow(a, "kestrelon-relay:7:/home/ada/other", take);    // not named at all
    host.fetchFromSessionBelow(a, "kestrelon-relay:7:/home/ada/b:c.txt", take);
    f.clock.runUntilIdle();
    EXPECT_EQ(got, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(fetched, std::vector<std::string>{"/home/ada/b:c.txt"});
}

}  // namespace
}  // namespace kn::testing
