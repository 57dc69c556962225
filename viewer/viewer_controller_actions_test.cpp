// The controller's start (settings, link, observers), the session actions, the force-quit fallback, the
// remote software updates and the facts about the remote computer.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;
using Mode = ViewerController::Mode;

struct Actions : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    void SetUp() override {
        for (auto key : {"sessionPriority", "transmitResolution", "customerVoiceGain", "debugCodecPieces",
                         "textCodecChosen", "audioQuality"})
            (void)defaults.remove(key);
    }
};

struct NullLink final : SignalingTransport {
    bool isOpen() const override { return false; }
    void open() override { ++opened; }
    void send(SignalMessage) override {}
    void close(std::vector<SignalMessage>, std::move_only_function<void()>) override {}
    void renewSession() override {}
    int opened = 0;
};

TEST_F(Actions, StartSettingsTakeTheirDefaultsOutsideTheAllowedValues) {
    struct Row {
        const char* key;
        Json value;
        std::function<void(const ViewerStartSettings&)> check;
    };
    const std::vector<Row> rows{
        {"sessionPriority", nullptr, [](auto& s) { EXPECT_EQ(s.quality, "quality"); }},
        {"sessionPriority", 2, [](auto& s) { EXPECT_EQ(s.quality, "balanced"); }},
        {"sessionPriority", 7, [](auto& s) { EXPECT_EQ(s.quality, "speed"); }},
        {"transmitResolution", 1.5, [](auto& s) { EXPECT_EQ(s.resolution, 1.5); }},
        {"transmitResolution", 0.75, [](auto& s) { EXPECT_EQ(s.resolution, 2.0); }},
        {"customerVoiceGain", nullptr, [](auto& s) { EXPECT_EQ(s.customerVoiceGain, 1.0); }},
        {"customerVoiceGain", 0.5, [](auto& s) { EXPECT_EQ(s.customerVoiceGain, 1.0); }},
        {"customerVoiceGain", 2.5, [](auto& s) { EXPECT_EQ(s.customerVoiceGain, 2.5); }},
        {"customerVoiceGain", 9, [](auto& s) { EXPECT_EQ(s.customerVoiceGain, 4.0); }},
        {"audioQuality", "k96", [](auto& s) { EXPECT_EQ(s.remoteSoundQuality, "k96"); }},
        {"audioQuality", "loud", [](auto& s) { EXPECT_EQ(s.remoteSoundQuality, "medium"); }},
        {"debugCodecPieces", true, [](auto& s) { EXPECT_TRUE(s.codecPieces); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.value.dump());
        if (row.value.is_null()) (void)defaults.remove(row.key);
        else (void)defaults.set(row.key, row.value);
        row.check(ViewerStartSettings::read(defaults));
        (void)defaults.remove(row.key);
    }
}

TEST_F(Actions, StartChoosesTheLinkSendsNothingAndNamesTheTechnician) {
    fx.links->makeLink = [] { return std::make_unique<NullLink>(); };
    make();
    EXPECT_FALSE(viewer->session.signalingIsLAN);
    EXPECT_EQ(fx.links->serverMade, 1);
    EXPECT_EQ(viewer->session.phase.kind, Kind::connecting);
    EXPECT_EQ(viewer->security.verification, PeerVerification::checking());
    EXPECT_EQ(fx.chat->me, (std::pair<std::string, std::string>{"Ann", "technician"}));
    EXPECT_EQ(static_cast<NullLink&>(*viewer->session.signaling).opened, 0);
    EXPECT_TRUE(input->taken().empty());

    fx.links->lanKnown.insert("555000111");
    make(Mode::screen, std::nullopt, "555000111");
    EXPECT_TRUE(viewer->session.signalingIsLAN);
    EXPECT_EQ(fx.links->serverMade, 1);

    std::vector<std::string> prepared;
    auto services = fx.services();
    services.prepareAccessKey = [&](const std::string& id, const std::vector<std::uint8_t>& key) {
        prepared.push_back(id + ":" + std::to_string(key.size()));
    };
    auto companyOnly = ViewerController::make("1", TechnicianProfile{.name = "", .company = "Firm", .phone = {}, .email = {}, .web = {}, .avatar = {}},
                                              Mode::call, std::vector<std::uint8_t>{1, 2}, services, defaults);
    EXPECT_EQ(companyOnly->session.profileName, "Firm");
    EXPECT_EQ(prepared, std::vector<std::string>{"1:2"});  // only a controller with an access key prepares one
    EXPECT_EQ(companyOnly->session.accessKey, (std::vector<std::uint8_t>{1, 2}));
}

TEST_F(Actions, ObserversLiveAndDieWithTheController) {
    make();
    NotificationCenter::shared().post("Kestrelon.networkBridgeNeeded");
    (void)defaults.set("hideRemoteWallpaper", true);
    clock.runUntilIdle();
    EXPECT_EQ(fx.half->notifications, std::vector<std::string>{"Kestrelon.networkBridgeNeeded"});
    EXPECT_EQ(fx.half->settingsChanges, 1);
    std::weak_ptr<ViewerController> weak = viewer;
    viewer.reset();
    EXPECT_TRUE(weak.expired());
    NotificationCenter::shared().post("Kestrelon.networkBridgeNeeded");
    (void)defaults.set("hideRemoteWallpaper", false);
    clock.runUntilIdle();
    EXPECT_EQ(fx.half->notifications.size(), 1u);
    EXPECT_EQ(fx.half->settingsChanges, 1);
}

TEST_F(Actions, ForceQuitFallbackRunsAtMostOnce) {
    struct Row {
        const char* name;
        std::optional<bool> answer;  // none: no answer
        std::chrono::seconds answerAt;
        int runs;
    };
    const std::vector<Row> rows{
        {"shown", true, 2s, 0},
        {"not shown", false, 2s, 1},
        {"no answer", std::nullopt, 0s, 1},
        {"late answer after the fallback ran", false, 6s, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make();
        int runs = 0;
        viewer->askForceQuitWindow([&] { ++runs; });
        auto sent = input->taken();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(parsed(sent[0]), (Json{{"t", "force-quit-window"}}));
        if (row.answer) {
            clock.advance(row.answerAt);
            viewer->forceQuitAnswered(*row.answer);
        }
        clock.advance(10s);
        EXPECT_EQ(runs, row.runs);
    }
}

TEST_F(Actions, SecondForceQuitRequestGetsItsOwnFiveSeconds) {
    make();
    std::vector<int> ran;
    viewer->askForceQuitWindow([&] { ran.push_back(1); });
    clock.advance(3s);
    viewer->askForceQuitWindow([&] { ran.push_back(2); });
    clock.advance(2s);
    EXPECT_TRUE(ran.empty());  // the first request's check does not run the second's fallback early
    clock.advance(3s);
    EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(Actions, ToolbarActionsSendTheirMessages) {
    make();
    viewer->setInputBlocking(true);
    viewer->setPrivacyMode(false);
    viewer->requestSystemInfo();
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(parsed(sent[0]), (Json{{"t", "block-input"}, {"on", true}}));
    EXPECT_EQ(parsed(sent[1]), (Json{{"t", "privacy-mode"}, {"on", false}}));
    EXPECT_EQ(parsed(sent[2])["t"], "sysinfo");
    EXPECT_TRUE(parsed(sent[2])["lang"].is_string());
    EXPECT_EQ(fx.notes->counted["block_input"], 1);
    EXPECT_EQ(fx.notes->counted.count("privacy_mode"), 0u);
    EXPECT_TRUE(viewer->features.customerInputBlocked);

    EXPECT_FALSE(viewer->passwordNoteText());
    viewer->security.authNote = "rejected";
    EXPECT_EQ(viewer->passwordNoteText(), "The password wasn't accepted there.");
    viewer->session.remoteInfo = RemoteInfo{.os = "Windows 11"};
    EXPECT_EQ(viewer->passwordNoteText(), "The password wasn't accepted there. If it signs in with a PIN, type the PIN.");
    viewer->security.authNote = "other";
    EXPECT_EQ(viewer->passwordNoteText(), "Click into the password field there, then try again.");
}

TEST_F(Actions, RecordingThatIsRequiredCannotBeStopped) {
    make();
    viewer->toggleRecording();
    EXPECT_TRUE(fx.recorder->recording);
    EXPECT_EQ(fx.notes->counted["recording_started"], 1);
    fx.recorder->teamRequires = true;
    EXPECT_TRUE(viewer->recordingRequired());
    viewer->toggleRecording();
    EXPECT_TRUE(fx.recorder->recording);
    fx.recorder->teamRequires = false;
    viewer->features.recordingRequiredHere = true;
    viewer->toggleRecording();
    EXPECT_TRUE(fx.recorder->recording);
    viewer->features.recordingRequiredHere = false;
    viewer->toggleRecording();
    EXPECT_FALSE(fx.recorder->recording);
    EXPECT_FALSE(viewer->recordingRequired());
}

TEST_F(Actions, SwitchingSidesNeedsARegisteredHostAndGrantsOnlyThisComputerTwoMinutesOfWatching) {
    make();
    viewer->switchSides();
    EXPECT_TRUE(input->taken().empty()) << "not registered yet";
    EXPECT_TRUE(fx.host->grants.empty());
    EXPECT_EQ(fx.notes->counted.count("switch_sides"), 0u);

    fx.host->id = "555666777";
    viewer->session.remoteInfo = RemoteInfo{.computer = "Office", .user = "Bea"};
    viewer->switchSides();
    viewer->switchSides();
    ASSERT_EQ(fx.host->grants.size(), 2u);
    auto sent = input->taken();
    ASSERT_EQ(sent.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& grant = fx.host->grants[i];
        EXPECT_EQ(grant.name, "Bea");
        EXPECT_EQ(grant.caller, "123456789");
        EXPECT_EQ(grant.lifetime, 120s);
        EXPECT_EQ(parsed(sent[i]), (Json{{"t", "switch-sides"}, {"id", "555666777"}, {"token", grant.token}, {"name", "Ann"}}));
    }
    EXPECT_NE(fx.host->grants[0].token, fx.host->grants[1].token);
    EXPECT_EQ(viewer->session.notice, "Asking the customer to watch your screen…");
    clock.advance(6s);
    EXPECT_FALSE(viewer->session.notice);

    viewer->session.remoteInfo = RemoteInfo{.computer = "Office"};
    viewer->switchSides();
    EXPECT_EQ(fx.host->grants.back().name, "Customer");
}

TEST_F(Actions, AScreenshotGoesToThePicturesFolderAndTheClipboardWithASound) {
    make();
    auto folder = home / "Pictures" / "Kestrelon";
    std::filesystem::remove_all(folder);
    viewer->services.screenshotFolder = folder;
    viewer->takeScreenshot();
    EXPECT_TRUE(fx.sounds->empty()) << "no picture yet: nothing, not even the sound";

    auto frame = std::make_shared<webrtc::VideoFrame>();
    frame->width = 8;
    frame->height = 4;
    frame->i420.assign(8 * 4 + 2 * 4 * 2, 128);
    viewer->videoFrameArrived(frame);
    viewer->session.remoteInfo = RemoteInfo{.computer = "Bea/Office"};
    // The drawings are drawn over the picture when the window gives them.
    viewer->recording.drawnUp = [](const webrtc::VideoFrame& f) {
        return std::optional<tools::RgbaImage>(tools::RgbaImage{f.width, f.height, std::vector<std::uint8_t>(f.width * f.height * 4, 255)});
    };
    viewer->takeScreenshot();
    EXPECT_EQ(*fx.sounds, std::vector<std::string>{"screen-capture"});
    EXPECT_EQ(fx.notes->counted["screenshot_remote"], 2);
    for (int i = 0; i < 500 && fx.notes->posted.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        clock.runUntilIdle();
    }
    ASSERT_EQ(fx.notes->posted.size(), 1u);
    EXPECT_EQ(fx.notes->posted[0].first, "Screenshot saved and copied");
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().rfind("Kestrelon Bea-Office ", 0), 0u);
    auto content = fx.board->read();
    ASSERT_TRUE(content.png);
    std::ifstream in(files[0], std::ios::binary);
    EXPECT_EQ(*content.png, std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_EQ(viewer->clip.clipboardSent, content.changeCount) << "the watch does not send it back";
    EXPECT_EQ(*content.png, *tools::encodePng(tools::RgbaImage{8, 4, std::vector<std::uint8_t>(128, 255)}));
}

TEST_F(Actions, SoundSwitchesOfAMonitorWindowActOnTheMainSession) {
    auto& main = make();
    connected();
    auto parent = viewer;
    ViewerParts second;
    auto& monitor = second.make();
    monitor.connect.monitorOf = parent;
    main.remoteSound.monitorWindows.push_back(second.viewer);
    monitor.setRemoteSoundOn(true);
    EXPECT_TRUE(main.features.soundSwitched);
    EXPECT_TRUE(main.remoteSound.hearsRemoteSound);
    EXPECT_TRUE(monitor.remoteSound.hearsRemoteSound);
    EXPECT_FALSE(monitor.features.soundSwitched);
    monitor.setRemoteSoundQuality("k96");
    EXPECT_TRUE(main.features.soundQualityPicked);
    EXPECT_EQ(main.remoteSound.remoteSoundQuality, "k96");
    EXPECT_TRUE(main.remoteSound.hearsRemoteSound);
    auto audio = input->taken();
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(parsed(audio.back())["kbps"], 96);
}

TEST_F(Actions, OwnTransportSwitchFollowsTheServerSwitch) {
    make();
    viewer->setOwnWanted(false);  // already off: nothing
    (void)defaults.set("ownLinkServerOff", true);
    viewer->setOwnWanted(true);  // the server switched it off: nothing
    EXPECT_TRUE(fx.half->ownSwitches.empty());
    (void)defaults.remove("ownLinkServerOff");
    viewer->setOwnWanted(true);
    viewer->setOwnWanted(false);
    EXPECT_EQ(fx.half->ownSwitches, (std::vector<bool>{true, false}));
    EXPECT_TRUE(viewer->own.ownTurnedOffHere);
    EXPECT_FALSE(viewer->own.ownTurnedOnHere);
}

RemoteInfo hostWith(const std::string& platform, const std::string& version) {
    RemoteInfo info;
    info.os = platform == "windows" ? "Windows 11" : "macOS 14";
    info.details["platform"] = JSONValue(platform);
    if (!version.empty()) info.details["app_version"] = JSONValue(version);
    return info;
}

TEST_F(Actions, UpdatesAskWaitEightSecondsAndHintByHostAndVersion) {
    make();
    viewer->requestSoftwareUpdates();
    EXPECT_EQ(parsed(input->taken().at(0)), (Json{{"t", "updates"}}));
    clock.advance(7s);
    EXPECT_EQ(viewer->features.updates.kind, ViewerController::UpdatesState::Kind::checking);
    clock.advance(1s);
    EXPECT_EQ(viewer->features.updates.kind, ViewerController::UpdatesState::Kind::failed);
    EXPECT_EQ(viewer->features.updates.failure, "The remote Mac doesn't answer: it needs Kestrelon 0.20.57 or later.");

    struct Row {
        std::optional<RemoteInfo> info;
        bool credentials;
        const char* start;
    };
    const std::vector<Row> rows{
        {std::nullopt, false, "Install asks for an administrator's password on the remote Mac"},
        {hostWith("mac", "0.20.182"), false, "Installing needs an administrator's password on the remote Mac: open Software Update"},
        {hostWith("mac", "0.20.183"), false, "Install asks for an administrator's password on the remote Mac"},
        {hostWith("mac", "0.20.100"), true, "Install asks you for the name and password of an administrator of the remote Mac"},
        {hostWith("windows", "0.20.25"), true, "Install asks on the remote computer for an administrator's approval."},
        {hostWith("windows", "0.20.24"), false, "Installing needs an administrator on the remote computer: open Windows Update"},
        {hostWith("linux", "0.20.182"), false,
         "Installing needs an administrator's password on the remote computer: open the system's package updates there"},
        {hostWith("linux", "0.20.183"), false, "Install asks for an administrator's password on the remote computer"},
    };
    for (const auto& row : rows) {
        viewer->session.remoteInfo = row.info;
        fx.half->credentials = row.credentials;
        EXPECT_TRUE(viewer->installHint().starts_with(row.start)) << viewer->installHint();
    }
}

TEST_F(Actions, InstallsStartOnceAndFinishedOnesListOutsideTheFoundItems) {
    make();
    using Install = ViewerController::UpdateInstall;
    viewer->features.updates = {ViewerController::UpdatesState::Kind::found, {{"B", "Bee"}}, {}};
    viewer->features.updateInstalls = {{"A", {Install::Kind::done, "Zeta 2", true}},
                                       {"B", {Install::Kind::done, "Bee", false}},
                                       {"C", {Install::Kind::failed, "Alpha failed", true}}};
    EXPECT_EQ(viewer->finishedInstalls(),
              (std::vector<std::pair<std::string, bool>>{{"Alpha failed", false}, {"Zeta 2", true}}));
    fx.half->credentials = true;  // the credentials sheet's owner takes the click
    viewer->installSoftwareUpdate({"B", "Bee"});
    viewer->features.updateInstalls["B"] = {Install::Kind::running, "installing", false};
    viewer->installSoftwareUpdate({"B", "Bee"});
    EXPECT_EQ(fx.half->installs.size(), 1u);
    EXPECT_EQ(fx.notes->counted["software_update_install"], 2);
}

TEST_F(Actions, RemoteFacts) {
    make();
    EXPECT_FALSE(viewer->remoteSystemSummary());
    viewer->session.remoteInfo = RemoteInfo{.os = "macOS 14.5"};
    EXPECT_EQ(viewer->remoteSystemSummary(), "macOS 14.5");
    viewer->session.remoteInfo->model = "Mac14,2";
    EXPECT_EQ(viewer->remoteSystemSummary(), "macOS 14.5 (Mac14,2)");
    EXPECT_EQ(viewer->remoteSystemSummary([](const std::string&) { return std::optional<std::string>("MacBook Air"); }),
              "macOS 14.5 (MacBook Air)");

    EXPECT_FALSE(viewer->remoteRouter());
    viewer->features.tunnelRouter = "10.0.0.1";
    EXPECT_EQ(viewer->remoteRouter(), "10.0.0.1");
    viewer->features.systemInfo = {{{"Network", "Network", {{"Router", "1.1.1.1"}}}, {"General", "Connection", {{"Wi-Fi", "x"}, {"Router", "192.168.1.1"}}}}};
    EXPECT_EQ(viewer->remoteRouter(), "192.168.1.1");

    viewer->session.remotePermissions = {{"control", false}};
    EXPECT_FALSE(viewer->remoteAllows("control"));
    EXPECT_TRUE(viewer->remoteAllows("microphone"));
}

}  // namespace
}  // namespace kn::test
