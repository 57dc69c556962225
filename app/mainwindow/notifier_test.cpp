#include "app/mainwindow/notifier.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn::app {
namespace {

namespace fs = std::filesystem;

struct NotifierTest : ::testing::Test {
    dispatch::ManualClock clock;
    fs::path dir = fs::temp_directory_path() / ("kn-notifier-" + std::to_string(::getpid()));
    std::unique_ptr<UserDefaults> defaults;
    Notifier notifier;
    bool active = false;
    std::vector<NotificationRequest> shown;
    std::vector<std::string> closed, events;
    std::map<std::string, std::function<void(bool)>> handlers;

    void SetUp() override {
        fs::create_directories(dir);
        defaults = std::make_unique<UserDefaults>(dir / "defaults.json", dir / "managed");
        Notifier::Services s;
        s.defaults = defaults.get();
        s.appActive = [this] { return active; };
        s.show = [this](const NotificationRequest& r) { shown.push_back(r); };
        s.close = [this](const std::string& id) { closed.push_back(id); };
        s.requestHandler = [this](const std::string& id) -> std::function<void(bool)> {
            auto it = handlers.find(id);
            return it == handlers.end() ? nullptr : it->second;
        };
        s.activate = [this] { events.push_back("activate"); };
        s.showMain = [this] { events.push_back("main"); };
        s.takeHelp = [this](const std::string& id) { events.push_back("help " + id); };
        s.openMeeting = [this](const std::string& id, bool start) { events.push_back("meeting " + id + (start ? " start" : "")); };
        s.connectOnline = [this](const std::string& id) { events.push_back("connect " + id); };
        s.openFile = [this](const std::string& p) { events.push_back("open " + p); };
        s.revealFile = [this](const std::string& p) { events.push_back("reveal " + p); };
        s.fileToast = [this](const std::string& p, const std::optional<std::string>&, const std::optional<std::string>& heading) {
            events.push_back("toast " + p + (heading ? " " + *heading : ""));
        };
        notifier.setUp(std::move(s));
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(NotifierTest, WhenAPostStaysSilent) {
    struct Case {
        std::optional<bool> setting;
        bool active;
        std::optional<std::string> category;
        bool evenIfActive;
        bool shown;
    } cases[] = {
        {std::nullopt, false, std::nullopt, false, true},  // absent counts as on
        {true, true, std::nullopt, false, false},          // in front
        {true, true, std::nullopt, true, true},
        {false, false, std::nullopt, false, false},
        {false, false, std::string("request"), true, true},
        {false, false, std::string("callrequest"), true, true},
        {false, false, std::string("notice"), true, true},
        {false, false, std::string("invite"), false, false},
        {false, true, std::string("request"), false, false},  // the category does not beat the front test
    };
    for (const auto& c : cases) {
        if (c.setting) (void)defaults->set("showNotifications", Json(*c.setting));
        else (void)defaults->remove("showNotifications");
        active = c.active;
        shown.clear();
        notifier.post("T", "B", "id-1", c.category, c.evenIfActive);
        EXPECT_TRUE(shown.empty()) << "asynchronous";
        clock.runUntilIdle();
        EXPECT_EQ(shown.size(), c.shown ? 1u : 0u) << c.category.value_or("none") << c.active;
    }
    // With the setting off: a received file still toasts but posts nothing; online, help and meetings appear.
    shown.clear();
    notifier.fileReceived("/home/u/Downloads/a.pdf", std::string("Ann"));
    notifier.online("Front desk", "123456789", false);
    notifier.help("Help", "Needs help", "h1");
    notifier.meeting("M", "starts", "m1");
    clock.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"toast /home/u/Downloads/a.pdf"});
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].id, "help-h1");  // help and meetings post at once, the others on the main queue
    EXPECT_FALSE(shown[0].sound);
    EXPECT_EQ(shown[2].id, "online-123456789");
    EXPECT_EQ(shown[2].title, "Front desk is online");
    EXPECT_EQ(shown[2].body, "Click to connect.");
    EXPECT_EQ(shown[2].actions, (std::vector<std::pair<std::string, std::string>>{{"connect", "Connect"}}));
}

TEST_F(NotifierTest, FileNotificationsNameTheSenderAndTheFolder) {
    notifier.fileReceived("/home/u/Downloads/report.pdf", std::string(""));
    notifier.fileReceived("/home/u/Downloads/x.txt", std::nullopt);
    clock.runUntilIdle();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "File from ");
    EXPECT_EQ(shown[0].body, "report.pdf – saved in Downloads. Click to show it.");
    EXPECT_EQ(shown[0].category, "file");
    EXPECT_EQ(shown[1].title, "File received");
    EXPECT_NE(shown[0].id, shown[1].id);
}

TEST_F(NotifierTest, ResponsesGoWhereTheNotificationSays) {
    std::vector<bool> answers;
    handlers["request-s1"] = [&](bool yes) { answers.push_back(yes); };
    notifier.post("Ann wants to connect", "", "request-s1", std::string("request"), true);
    notifier.online("Front desk", "123456789", true);
    notifier.fileReceived("/tmp/a.pdf", std::string("Ann"));
    notifier.post("Plain", "", "plain-1");
    clock.runUntilIdle();
    const std::string fileID = shown[2].id;
    EXPECT_EQ(events, std::vector<std::string>{"toast /tmp/a.pdf"});
    events.clear();

    notifier.respond("request-s1", "default");  // a click calls no handler
    notifier.respond("request-s1", "accept");
    notifier.respond("request-s1", "dismiss");
    notifier.respond("request-gone", "accept");  // a handler already removed: nothing
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
    // The click on a request (no user-info key) brings the application forward.
    EXPECT_EQ(events, std::vector<std::string>{"activate"});
    events.clear();

    notifier.respond("online-123456789", "default");
    notifier.respond("online-123456789", "connect");
    notifier.respond(fileID, "open");
    notifier.respond(fileID, "reveal");
    notifier.respond(fileID, "default");
    notifier.respond("plain-1", "something");
    notifier.help("Help", "b", "h9");
    notifier.respond("help-h9", "help-connect");
    EXPECT_EQ(events, (std::vector<std::string>{"connect 123456789", "connect 123456789", "open /tmp/a.pdf", "reveal /tmp/a.pdf", "reveal /tmp/a.pdf",
                                                "activate", "main", "help h9"}));
    notifier.remove("online-123456789");
    EXPECT_EQ(closed, std::vector<std::string>{"online-123456789"});
    events.clear();
    notifier.respond("online-123456789", "connect");  // forgotten with its notification
    EXPECT_TRUE(events.empty());
}

TEST_F(NotifierTest, ScreenshotToastAlertStyleSettingsAndPushedCalls) {
    notifier.screenshotSaved("/tmp/shot.png");
    std::vector<bool> persists;
    notifier.alertsPersist([&](bool keeps) { persists.push_back(keeps); });  // no server slot: no answer
    clock.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"toast /tmp/shot.png Screenshot saved and copied"});
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(persists.empty());

    Notifier other;
    Notifier::Services s;
    int settings = 0;
    std::vector<std::pair<std::string, std::optional<bool>>> calls;
    s.keepsNotifications = [](std::function<void(bool)> answer) { answer(true); };
    s.openSystemSettings = [&] { settings++; };
    s.answerCall = [&](const Json& info, std::optional<bool> accepted) { calls.emplace_back(info["kn"]["sid"], accepted); };
    s.activate = [&] { calls.emplace_back("activate", std::nullopt); };
    other.setUp(std::move(s));
    other.alertsPersist([&](bool keeps) { persists.push_back(keeps); });
    other.openSettings();
    Json info = {{"kn", {{"t", "call"}, {"sid", "s7"}}}};
    other.respondToCall(info, "call-accept");
    other.respondToCall(info, "call-decline");
    other.respondToCall(info, "default");
    clock.runUntilIdle();
    EXPECT_EQ(persists, std::vector<bool>{true});
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::optional<bool>>>{
                         {"s7", true}, {"s7", false}, {"s7", std::nullopt}, {"activate", std::nullopt}}));
}

TEST(ReceivedFiles, OnlyPlainFilesOpen) {
    const fs::path dir = fs::temp_directory_path() / ("kn-received-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (const char* name : {"doc.pdf", "run.sh", "app.desktop", "App.DESKTOP"}) std::ofstream(dir / name) << "x";
    fs::permissions(dir / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_symlink(dir / "doc.pdf", dir / "link.pdf");
    EXPECT_TRUE(mayOpenReceivedFile((dir / "doc.pdf").string()));
    for (const char* name : {"run.sh", "app.desktop", "App.DESKTOP", "link.pdf", "missing.pdf"})
        EXPECT_FALSE(mayOpenReceivedFile((dir / name).string())) << name;
    EXPECT_FALSE(mayOpenReceivedFile(dir.string()));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kn::app
