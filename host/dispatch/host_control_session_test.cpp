// A technician's messages over a real peer connection into a host session, through the program's
// dispatcher, into the input injector (on a recording device).
#include <gtest/gtest.h>

#include "host/dispatch/host_control.h"
#include "host/session/host_session_pair_fixture.h"
#include "platform/crypto/base64.h"
#include "platform/input/fake_device.h"

namespace kn::test {
namespace {

struct DispatchingTechnician : Technician {
    std::shared_ptr<HostControl> control;
    void handleControlMessage(const Json& message, HostSession& session) override {
        control->dispatcher.handleControlMessage(message, session.shared_from_this(), controlFacts(session, nullptr));
    }
};

class HostControlPair : public HostSessionPair {
protected:
    HostControlPair() {
        InputInjector::Displays displays;
        displays.activeDisplayIDs = [] { return std::vector<display::DisplayID>{1}; };
        displays.displayBounds = [](display::DisplayID) { return display::Rect{0, 0, 1000, 800}; };
        displays.displayPoint = [](display::DisplayID, double x, double y) { return display::Point{x * 1000, y * 800}; };
        InputInjector::Options options;
        options.mainDisplay = 1;
        injector = std::make_unique<InputInjector>(device, displays, options);
        auto dispatching = std::make_shared<DispatchingTechnician>();
        HostControl::Parts parts;
        parts.controller.releaseAllInput = [this] { injector->releaseAll(); };
        control = std::make_shared<HostControl>(injectorServices(injector.get()), std::move(parts));
        control->dispatcher.on("chat", [this](const ControlCall& call) { chats.push_back(*call.values.string("text")); });
        dispatching->control = control;
        technician = dispatching;
    }
    // The recorded device lines once the injector's queue has run what came before.
    std::vector<std::string> posted() {
        injector->queue().sync([] {});
        return device->take();
    }

    std::shared_ptr<input::FakeDevice> device = std::make_shared<input::FakeDevice>();
    std::unique_ptr<InputInjector> injector;
    std::shared_ptr<HostControl> control;
    std::vector<std::string> chats;
};

TEST_F(HostControlPair, TechnicianInputReachesTheInjector) {
    auto input = technician->channel("input");
    // Numbered input out of order: the session puts it back in order before the dispatcher sees it.
    input->send({R"({"t":"key","code":"KeyA","down":true,"q":1})", false});
    input->send({R"({"t":"key","code":"KeyA","down":false,"q":3})", false});
    input->send({R"({"t":"key","code":"KeyB","down":true,"q":2})", false});
    input->send({R"({"t":"chat","text":"hello"})", false});
    std::vector<std::string> lines;
    ASSERT_TRUE(runUntil([&] {
        for (auto& l : posted()) lines.push_back(l);
        return lines.size() >= 3 && !chats.empty();
    }, 10s));
    // A is virtual key 0, B is 11.
    EXPECT_EQ(lines, (std::vector<std::string>{"key 0 down 0x0", "key 11 down 0x0", "key 0 up 0x0"}));
    EXPECT_EQ(chats, std::vector<std::string>{"hello"});
}

TEST_F(HostControlPair, ViewOnlyInputIsDroppedAndRefusalsAnswered) {
    session->viewOnly = true;
    session->permissionsSnapshot.terminal = false;
    auto input = technician->channel("input");
    input->send({R"({"t":"key","code":"KeyA","down":true})", false});
    input->send({R"({"t":"term-open","tid":"t1"})", false});
    auto& got = technician->received["input"];
    auto refusal = [&] {
        for (auto& b : got)
            if (b.data.find("term-out") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(runUntil(refusal, 10s));
    EXPECT_TRUE(posted().empty());
}

TEST_F(HostControlPair, ViewOnlySwitchLetsGoOfHeldKeys) {
    auto input = technician->channel("input");
    input->send({R"({"t":"key","code":"KeyB","down":true})", false});
    ASSERT_TRUE(runUntil([&] { return !posted().empty(); }, 10s));
    input->send({R"({"t":"viewonly","on":true})", false});
    std::vector<std::string> lines;
    ASSERT_TRUE(runUntil([&] {
        for (auto& l : posted()) lines.push_back(l);
        return session->viewOnly && !lines.empty();
    }, 10s));
    EXPECT_EQ(lines[0], "key 11 up 0x0");
    input->send({R"({"t":"key","code":"KeyA","down":true})", false});
    input->send({R"({"t":"viewonly","on":false})", false});
    ASSERT_TRUE(runUntil([&] { return !session->viewOnly; }, 10s));
    EXPECT_TRUE(posted().empty());
}

TEST_F(HostControlPair, TileSummaryReachesTheSession) {
    auto input = technician->channel("input");
    input->send({R"({"t":"codec-store","at":0,"of":12,"k":12,"d":"YWJjZGVmZ2hpamts"})", false});
    ASSERT_TRUE(runUntil([&] { return session->tileSummary.has_value(); }, 10s));
    EXPECT_EQ(session->tileSummary->k, 12);
}

struct RecordingCodec : PictureCodec {
    std::vector<double>* starts;
    explicit RecordingCodec(std::vector<double>* s) : starts(s) {}
    void setSlowLink(bool) override {}
    void setRoundTrip(double) override {}
    void setLinkRate(double) override {}
    void setHidden(bool) override {}
    void setLAN(bool) override {}
    void setRelayed(bool) override {}
    void setLanes(bool) override {}
    void setOwnLink(bool) override {}
    void setOptions(const CodecOptions&) override {}
    void setStore(bool, const std::optional<hostside::TileSummary>&) override {}
    void setKeptTiles(const KeptTiles&) override {}
    void setPaused(bool) override {}
    void setHalf(bool) override {}
    void setFrameRate(int) override {}
    void start(std::uint32_t, std::optional<std::pair<std::int64_t, std::int64_t>>, bool, double scale) override {
        starts->push_back(scale);
    }
    void setRateCap(double) override {}
    void stop(std::function<void(KeptTiles, std::set<std::uint64_t>)> handOver) override { handOver({}, {}); }
    void receive(const std::string&) override {}
    std::string diagnosticsLine() override { return {}; }
};

TEST_F(HostControlPair, CodecAndPixelScaleFromTheViewer) {
    std::vector<double> starts;
    technician->codecMaker = [&] { return std::make_shared<RecordingCodec>(&starts); };
    auto input = technician->channel("input");
    input->send({R"({"t":"codec","on":true,"intra":["h264"]})", false});
    ASSERT_TRUE(runUntil([&] { return session->codecRuns() && starts.size() == 1; }, 10s));
    input->send({R"({"t":"retina","scale":1})", false});
    ASSERT_TRUE(runUntil([&] { return starts.size() == 2; }, 10s));
    EXPECT_EQ(starts[1], 1);
    input->send({R"({"t":"codec","on":false})", false});
    ASSERT_TRUE(runUntil([&] { return !session->codecRuns(); }, 10s));
}

}  // namespace
}  // namespace kn::test
