// Pointer messages: the way each one goes, and which sessions get those of a display.

#include "host/controller/pointer_route.h"

#include <gtest/gtest.h>

#include "host/controller/capture_test_support.h"

namespace kn::testing {
namespace {

TEST(PointerRoute, TheQuickestWayTheViewerTakes) {
    const Json move{{"t", "mm"}, {"n", 1}, {"x", 0.25}, {"y", 0.5}};
    const Json shape{{"t", "cursor"}, {"png", "AAAA"}};  // no compact form
    struct Case {
        const char* name;
        Json message;
        bool own, ownSends, binary, input;
        std::string way, sent;  // the way, and "binary" or "text" for what went on a link or channel
    } cases[] = {
        {"own link, compact", move, true, true, true, true, "own", "binary"},
        {"own link, viewer takes no binary", move, true, true, false, true, "own", "text"},
        {"own link, no compact form", shape, true, true, true, true, "own", "text"},
        {"own link refuses: the input channel", move, true, false, true, true, "input", "binary"},
        {"no own link: the input channel", move, false, false, true, true, "input", "binary"},
        {"input closed: control", move, false, false, true, false, "control", ""},
        {"no compact form: control", shape, false, false, true, true, "control", ""},
        {"no binary: control", move, false, false, false, true, "control", ""},
    };
    for (auto& c : cases) {
        std::string sent;
        int controls = 0;
        PointerPaths paths;
        if (c.own)
            paths.ownLink = [&, ok = c.ownSends](std::span<const std::uint8_t> bytes, bool binary) {
                if (!binary) {
                    EXPECT_EQ(Json::parse(std::string(bytes.begin(), bytes.end())), c.message) << c.name;
                }
                if (ok) sent = binary ? "binary" : "text";
                return ok;
            };
        paths.binaryPointer = c.binary;
        if (c.input) paths.inputChannel = [&](std::span<const std::uint8_t>) { sent = "binary"; };
        paths.control = [&](const Json& m) {
            EXPECT_EQ(m, c.message);
            ++controls;
        };
        EXPECT_EQ(sendPointer(c.message, paths), c.way) << c.name;
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_EQ(controls, c.way == "control" ? 1 : 0) << c.name;
    }
}

// A session that records the pointer messages apart from its control messages.
struct PointerSession : RecordingSession {
    using RecordingSession::RecordingSession;
    std::vector<Json> pointers;
    void sendPointer(const Json& message) override { pointers.push_back(message); }
};

TEST(PointerRoute, EachSessionGetsThoseOfTheDisplayItWatches) {
    CaptureFixture f;
    f.displays = {1, 2};
    f.start();
    f.host->displayID = 1;
    auto make = [&](std::optional<std::uint32_t> own) {
        auto s = std::make_shared<PointerSession>(fmt::format("p{}", f.host->sessions.size()), TechnicianIdentity{}, Mode::screen, true);
        s->connected = true;
        s->ownDisplay = own;
        auto list = f.host->sessions;
        list.push_back(s);
        f.host->setSessions(list);
        return s;
    };
    auto captured = make(std::nullopt), second = make(2u), all = make(0u), gone = make(7u);
    auto files = make(std::nullopt);
    files->mode = Mode::files;
    for (std::uint32_t display : {1u, 2u, 0u}) f.host->cursorChanged({{"t", "mm"}, {"d", display}}, display);
    auto displaysOf = [](const PointerSession& s) {
        std::vector<int> out;
        for (auto& m : s.pointers) out.push_back(m["d"].get<int>());
        return out;
    };
    EXPECT_EQ(displaysOf(*captured), (std::vector<int>{1}));
    EXPECT_EQ(displaysOf(*second), (std::vector<int>{2}));
    EXPECT_EQ(displaysOf(*all), (std::vector<int>{0}));
    EXPECT_EQ(displaysOf(*gone), (std::vector<int>{1}));  // its display is not there: the captured one
    EXPECT_TRUE(files->pointers.empty());

    // The second display unplugged: that session follows the captured one; one display left: "all" is it.
    f.displays = {1};
    f.host->cursorChanged({{"t", "mm"}, {"d", 1}}, 1);
    EXPECT_EQ(displaysOf(*second), (std::vector<int>{2, 1}));
    EXPECT_EQ(displaysOf(*all), (std::vector<int>{0, 1}));

    // With the curtain wanted nothing goes.
    f.host->screenHidden = true;
    f.host->cursorChanged({{"t", "mm"}, {"d", 1}}, 1);
    EXPECT_EQ(captured->pointers.size(), 2u);
}

}  // namespace
}  // namespace kn::testing
