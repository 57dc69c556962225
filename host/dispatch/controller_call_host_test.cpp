#include "host/dispatch/controller_call_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "connect/test_server.h"
#include "host/controller/call_window.h"
#include "host/dispatch/call_state.h"
#include "host/session/host_session_pair_fixture.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "testing/main_loop.h"

namespace kn {
namespace {

// The hub watch's probe: the test server answers; a closed port does not.
TEST(ControllerCallHost, TheServerProbeHearsWhetherTheServerAnswers) {
    test::TestServer server;
    ASSERT_FALSE(server.url().empty()) << "the test server did not start";
    auto host = controllerCallHost();
    for (const auto& [url, expected] : {std::pair{server.url() + "/", true}, std::pair{std::string("http://127.0.0.1:1"), false}}) {
        UserDefaults::standard().registerDefaults({{"serverURL", url}});
        std::optional<bool> answered;
        host->probeServer(std::chrono::milliseconds(1500), [&](bool a) { answered = a; });
        ASSERT_TRUE(testing::runUntil([&] { return answered.has_value(); }, std::chrono::seconds(5))) << url;
        EXPECT_EQ(*answered, expected) << url;
    }
    UserDefaults::standard().registerDefaults({{"serverURL", ""}});
}

}  // namespace
}  // namespace kn

// --- The customer's camera and share reach the technician over a real connection ---

namespace kn::test {
namespace {

// Counts the controller's call-window refreshes (each one asks the source about the chat's file sending).
class CountingWindowSource : public CallWindowSource {
public:
    explicit CountingWindowSource(int& refreshes) : refreshes_(refreshes) {}
    SessionFacts session(const ControlledSession&) override { return {}; }
    CallFacts call() override { return {}; }
    bool isHeld(const ControlledSession&) override { return false; }
    void updateChatFileSending() override { ++refreshes_; }
    void forgetLoneCallEpoch() override {}
    void resetChatFiles() override {}
    void switchCameraOff() override {}
    void stopShare() override {}
    void clearProblems() override {}
    void connect(CustomerCallWindow&) override {}

private:
    int& refreshes_;
};

class CallHostPair : public HostSessionPair {
protected:
    void SetUp() override {
        HostSessionPair::SetUp();
        if (HasFatalFailure()) return;
        dir_ = std::filesystem::temp_directory_path() / ("kn-call-host-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_ / "managed");
        defaults_ = std::make_unique<UserDefaults>(dir_ / "defaults.json", dir_ / "managed");
        keychain_ = std::make_unique<FileKeychain>(dir_ / "keychain");
        HostController::Services services;
        services.defaults = defaults_.get();
        services.keychain = keychain_.get();
        services.callWindowSource = std::make_shared<CountingWindowSource>(refreshes);
        controller_ = std::make_unique<HostController>(services);
        session->mode = ControlledSession::Mode::call;
        controller_->sessions.push_back(session);
        CallHostParts parts;
        parts.cameraSource = [](const std::optional<std::string>&) { return camera::testPattern(320, 240, 30); };
        parts.share.openSource = []() -> Result<std::unique_ptr<capture::Source>> {
            auto screen = std::make_unique<capture::SyntheticSource>(320, 240);
            screen->fill({0, 0, 320, 240}, 0x808080);
            return screen;
        };
        parts.share.areaOf = [](const hostside::ShareCandidate&) { return std::optional<capture::Rect>({0, 0, 320, 240}); };
        parts.share.framesPerSecond = 30;
        parts.callWindows = [] { return std::set<std::uint64_t>{42}; };
        parts.showSharingNote = [this](const std::string& text, std::function<void()>) { notes.push_back(text); };
        state = std::make_unique<CallState>(controllerCallHost(std::move(parts)));
    }
    void TearDown() override {
        state.reset();
        if (controller_) controller_->sessions.clear();
        controller_.reset();
        HostSessionPair::TearDown();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    // Frames arriving on the technician's video with that stream id.
    int framesOn(const std::string& stream) {
        for (auto& v : technician->videos) {
            if (v->streamIds() != std::vector<std::string>{stream}) continue;
            if (!v->onFrame) v->onFrame = [this, stream](const webrtc::VideoFrame&) { ++frames[stream]; };
        }
        return frames[stream];
    }
    bool heard(const Json& message) {
        for (auto& b : technician->received["input"])
            if (Json::parse(b.data, nullptr, false) == message) return true;
        return false;
    }

    std::filesystem::path dir_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<FileKeychain> keychain_;
    std::unique_ptr<HostController> controller_;
    std::unique_ptr<CallState> state;
    std::map<std::string, int> frames;
    std::vector<std::string> notes;
    int refreshes = 0;
};

TEST_F(CallHostPair, TheCustomersCameraAndShareGoToTheTechnician) {
    auto shared = std::static_pointer_cast<ControlledSession>(session);
    state->technicianCamera(shared, true, false);
    state->setCustomerCamera(true, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return state->customerCameraOn; }, 5s));
    EXPECT_FALSE(state->customerCameraProblem);
    EXPECT_GT(refreshes, 0) << "the call window hears of it through the controller";
    ASSERT_TRUE(runUntil([&] { return framesOn("camera") >= 3 && heard({{"t", "camera"}, {"on", true}}); }, 20s));

    // A smaller picture wished for: the sender takes a scaled copy of the same camera.
    auto full = session->cameraTransceiver->senderSource();
    state->setCameraWant(shared, 160);
    EXPECT_NE(session->cameraTransceiver->senderSource(), full);
    EXPECT_TRUE(session->cameraTransceiver->senderSource());

    state->technicianShare(shared, {{"t", "share"}, {"on", false}});
    state->startCustomerShare(hostside::ShareCandidate{});
    ASSERT_TRUE(runUntil([&] { return state->customerShareTarget.has_value(); }, 5s));
    EXPECT_EQ(notes, std::vector<std::string>{"You're sharing your screen"});
    ASSERT_TRUE(runUntil([&] {
        return framesOn("share") >= 3 && heard({{"t", "share"}, {"on", true}, {"kind", "screen"}, {"title", "Entire Screen"}});
    }, 20s));

    state->stopCustomerShare(true);
    EXPECT_FALSE(session->shareTransceiver->senderSource());
    state->setCustomerCamera(false, std::nullopt);
    EXPECT_FALSE(session->cameraTransceiver->senderSource());
    ASSERT_TRUE(runUntil([&] { return heard({{"t", "share"}, {"on", false}}) && heard({{"t", "camera"}, {"on", false}}); }, 5s));
}

}  // namespace
}  // namespace kn::test
