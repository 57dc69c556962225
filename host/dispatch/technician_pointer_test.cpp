#include "host/dispatch/technician_pointer.h"
#include "host/dispatch/sent_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kn {
namespace {

using Mode = ControlledSession::Mode;

struct RecordingOverlay : hostside::PointerOverlay {
    void move(const std::string& id, const std::string& label, display::Point p) override {
        events.push_back(fmt::format("move {} {} {},{}", id, label, p.x, p.y));
    }
    void click(const std::string& id) override { events.push_back("click " + id); }
    void hide(const std::string& id) override { events.push_back("hide " + id); }
    void remove(const std::string& id) override { events.push_back("remove " + id); }
    std::vector<std::string> events;
};

class PointerTest : public ::testing::Test {
protected:
    PointerTest() {
        ControlDispatcher::Services services;
        services.inject = [this](Json m) { overlay->events.push_back("inject " + m.value("t", "")); };
        dispatcher = std::make_unique<ControlDispatcher>(std::move(services));
        TechnicianPointers::Parts parts;
        parts.overlay = overlay;
        parts.pictureArea = [this] { return area; };
        parts.dragChangeCount = [this] { return dragCount; };
        parts.draggedFiles = [this] { return files; };
        parts.mayDragFiles = [this](const ControlledSession&) { return mayDrag; };
        parts.relayDragQuestion = [this](std::function<void(std::vector<DraggedFile>)> answer) -> std::optional<std::uint64_t> {
            if (!relayWindow) return std::nullopt;
            relayed.push_back(std::move(answer));
            return relayWindow;
        };
        pointers = std::make_unique<TechnicianPointers>(std::move(parts));
        pointers->install(*dispatcher);
        session->technician.name = "Ana";
    }

    std::string send(const Json& message, bool control, bool hidden = false, Mode mode = Mode::screen) {
        overlay->events.clear();
        session->sent.clear();
        ControlFacts f;
        f.mode = mode;
        f.allowControl = control;
        f.screenHidden = hidden;
        dispatcher->handleControlMessage(message, session, f);
        clock.runUntilIdle();
        std::string out;
        for (const auto& e : overlay->events) out += (out.empty() ? "" : "; ") + e;
        return out;
    }

    dispatch::ManualClock clock;
    std::shared_ptr<RecordingOverlay> overlay = std::make_shared<RecordingOverlay>();
    std::unique_ptr<ControlDispatcher> dispatcher;
    std::unique_ptr<TechnicianPointers> pointers;
    std::shared_ptr<testing::SentSession> session =
        std::make_shared<testing::SentSession>("S1", TechnicianIdentity{}, Mode::screen, false);
    display::Rect area{1920, 0, 1280, 800};
    std::int64_t dragCount = 0;
    std::vector<DraggedFile> files;
    bool mayDrag = true;
    std::optional<std::uint64_t> relayWindow;
    std::vector<std::function<void(std::vector<DraggedFile>)>> relayed;
};

TEST_F(PointerTest, AWatchingTechniciansPointerIsShownOnThePictureArea) {
    struct Case {
        Json message;
        bool control, hidden;
        Mode mode;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Fractions of the captured display, which lies right of the first one.
        {{{"t", "mm"}, {"x", 0.5}, {"y", 0.25}}, false, false, Mode::screen, "move S1 Ana 2560,200"},
        {{{"t", "md"}, {"x", 0}, {"y", 1}}, false, false, Mode::screen, "move S1 Ana 1920,800; click S1"},
        {{{"t", "ml"}}, false, false, Mode::screen, "hide S1"},
        // With control the real pointer moves: nothing is shown.
        {{{"t", "mm"}, {"x", 0.5}, {"y", 0.5}}, true, false, Mode::screen, "inject mm"},
        {{{"t", "ml"}}, true, false, Mode::screen, ""},
        // Privacy mode, another mode, or a point that is no number.
        {{{"t", "mm"}, {"x", 0.5}, {"y", 0.5}}, false, true, Mode::screen, ""},
        {{{"t", "md"}, {"x", 0.5}, {"y", 0.5}}, false, false, Mode::files, ""},
        {{{"t", "mm"}, {"x", "0.5"}, {"y", 0.5}}, false, false, Mode::screen, ""},
        {{{"t", "mm"}, {"y", 0.5}}, false, false, Mode::screen, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(send(c.message, c.control, c.hidden, c.mode), c.expected) << c.message.dump();

    // No captured area yet: nothing to place the pointer on.
    area = display::Rect::nullRect();
    EXPECT_EQ(send({{"t", "mm"}, {"x", 0.5}, {"y", 0.5}}, false), "");
    pointers->sessionEnded("S1");
    EXPECT_EQ(overlay->events.back(), "remove S1");
}

TEST_F(PointerTest, DragQueryNamesTheFilesOfADragThatBeganAfterTheMouseDown) {
    for (int i = 0; i < 60; ++i) files.push_back({fmt::format("/home/u/f{}", i), i == 1});
    auto answer = [&] {
        send({{"t", "drag-query"}}, true);
        EXPECT_EQ(session->sent.size(), 1u);
        return session->sent.empty() ? Json() : session->sent.back();
    };
    dragCount = 5;
    send({{"t", "md"}, {"x", 0.1}, {"y", 0.1}}, true);  // the baseline is 5
    EXPECT_EQ(pointers->dragBaseline(), 5);
    // A click without a drag: the same change count.
    EXPECT_EQ(answer(), (Json{{"t", "drag-files"}, {"items", Json::array()}}));
    dragCount = 6;
    auto items = answer()["items"];
    ASSERT_EQ(items.size(), TechnicianPointers::kMaxDraggedFiles);
    EXPECT_EQ(items[1], (Json{{"path", "/home/u/f1"}, {"dir", true}}));
    EXPECT_EQ(items[49]["path"], "/home/u/f49");
    // A watching technician, or one without the files permission, learns of no files.
    mayDrag = false;
    EXPECT_TRUE(answer()["items"].empty());
    // A mouse-down of a watching technician leaves the baseline alone.
    dragCount = 9;
    send({{"t", "md"}, {"x", 0.1}, {"y", 0.1}}, false);
    EXPECT_EQ(pointers->dragBaseline(), 5);
}

TEST_F(PointerTest, ADragFromASessionWindowHereIsAskedOfItsComputerOnce) {
    relayWindow = 77;
    dragCount = 1;  // no drag of this computer's own
    send({{"t", "drag-query"}}, true);
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(session->sent.empty());  // the answer waits for the other computer
    relayed[0]({{"/Users/b/report.pdf", false}, {"/Users/b/Photos", true}});
    relayed[0]({{"/late", false}});  // a second answer is dropped
    clock.advance(TechnicianPointers::kRelayWait);
    EXPECT_EQ(session->sent, std::vector<Json>{(Json{{"t", "drag-files"},
                                                     {"items", {{{"path", "kestrelon-relay:77:/Users/b/report.pdf"}, {"dir", false}},
                                                                {{"path", "kestrelon-relay:77:/Users/b/Photos"}, {"dir", true}}}}})});
    // No answer within 2 s: an empty list, and the late answer is dropped.
    send({{"t", "drag-query"}}, true);
    clock.advance(TechnicianPointers::kRelayWait);
    relayed[1]({{"/late", false}});
    EXPECT_EQ(session->sent, std::vector<Json>{(Json{{"t", "drag-files"}, {"items", Json::array()}})});
    // Without a window holding a drag, the empty list goes at once.
    relayWindow.reset();
    send({{"t", "drag-query"}}, true);
    EXPECT_EQ(session->sent.size(), 1u);
}

}  // namespace
}  // namespace kn
