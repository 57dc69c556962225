#include "host/dispatch/annotations.h"

#include <gtest/gtest.h>

#include "host/dispatch/sent_session.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

struct RecordingOverlay : AnnotationOverlay {
    display::Rect frame;
    std::vector<hostside::AnnotationStroke> shown;
    int shows = 0;
    void setFrame(const display::Rect& f) override { frame = f; }
    void show(const std::vector<hostside::AnnotationStroke>& strokes) override {
        shown = strokes;
        ++shows;
    }
};

TEST(Annotations, StrokesGrowEndFadeAndGoOnTheCapturedDisplay) {
    dispatch::ManualClock clock;
    Annotations annotations({[] { return display::Rect{1920, 0, 1280, 800}; }});
    auto overlay = std::make_shared<RecordingOverlay>();
    annotations.setOverlay(overlay);
    ControlDispatcher dispatcher({});
    annotations.install(dispatcher);
    auto s = testing::technicianSession("S1", "Ana", ControlledSession::Mode::screen);
    ControlFacts facts;
    facts.permissions.annotate = true;
    auto send = [&](const Json& m, ControlFacts f) {
        dispatcher.handleControlMessage(m, s, f);
        clock.runUntilIdle();
    };
    send({{"t", "draw"}, {"id", "A"}, {"pts", {{0.1, 0.2}}}, {"color", "#00ff00"}}, facts);
    send({{"t", "draw"}, {"id", "A"}, {"pts", {{0.3, 0.4}, {1, 2, 3}, {"x", 1}}}, {"end", true}, {"fade", true}}, facts);
    send({{"t", "draw"}, {"id", "B"}, {"pts", {{0.5, 0.5}}}, {"color", "red"}, {"end", true}}, facts);
    EXPECT_EQ(overlay->frame, (display::Rect{1920, 0, 1280, 800}));
    ASSERT_EQ(overlay->shown.size(), 2u);
    EXPECT_EQ(overlay->shown[0], (hostside::AnnotationStroke{"A", {{0.1, 0.2}, {0.3, 0.4}}, "#00ff00", true, true}));
    EXPECT_EQ(overlay->shown[1].color, "#ff3b30");  // no colour text: the default
    // A finished stroke takes no more points; the fading one goes 3 s after its end.
    send({{"t", "draw"}, {"id", "B"}, {"pts", {{0.9, 0.9}}}}, facts);
    EXPECT_EQ(overlay->shown[1].points.size(), 1u);
    clock.advance(std::chrono::seconds(3));
    ASSERT_EQ(overlay->shown.size(), 1u);
    EXPECT_EQ(overlay->shown[0].id, "B");
    // Without the annotate permission, in privacy mode or outside screen mode nothing is drawn.
    for (int i = 0; i < 3; ++i) {
        ControlFacts f = facts;
        if (i == 0) f.permissions.annotate = false;
        if (i == 1) f.screenHidden = true;
        if (i == 2) f.mode = ControlledSession::Mode::files;
        send({{"t", "draw-clear"}}, f);
    }
    EXPECT_EQ(overlay->shown.size(), 1u);
    send({{"t", "draw-remove"}, {"ids", {"B", 5}}}, facts);
    EXPECT_TRUE(overlay->shown.empty());
}

TEST(Annotations, TheModelCapsStrokesAndPoints) {
    hostside::AnnotationModel model;
    for (std::size_t i = 0; i <= hostside::AnnotationModel::kMaxStrokes; ++i)
        model.applyHostMessage({{"t", "draw"}, {"id", "s" + std::to_string(i)}, {"pts", {{0, 0}}}});
    EXPECT_EQ(model.strokes().size(), hostside::AnnotationModel::kMaxStrokes);
    EXPECT_EQ(model.strokes().front().id, "s1");  // the oldest made room
    Json many = Json::array();
    for (std::size_t i = 0; i < hostside::AnnotationModel::kMaxPoints + 10; ++i) many.push_back({0.5, 0.5});
    model.applyHostMessage({{"t", "draw"}, {"id", "long"}, {"pts", many}});
    EXPECT_EQ(model.strokes().back().points.size(), hostside::AnnotationModel::kMaxPoints);
    EXPECT_FALSE(model.applyHostMessage({{"t", "draw"}, {"id", std::string(65, 'x')}, {"pts", {{0, 0}}}}));
    EXPECT_FALSE(model.applyHostMessage({{"t", 3}}));
}

}  // namespace
}  // namespace kn
