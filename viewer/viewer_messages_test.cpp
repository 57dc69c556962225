// The host's remote-state messages, password prompts and the idle end, through the dispatch table on
// fakes and the manual clock.

#include <gtest/gtest.h>

#include "connect/terminal_compression.h"
#include "platform/crypto/base64.h"
#include "platform/log/log.h"
#include "viewer/viewer_messages.h"
#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;
using Kind = ViewerController::Phase::Kind;

// PNG bytes as far as the header: signature, IHDR with the size, the rest of the chunk.
std::string pngHeader(std::uint32_t w, std::uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    auto u32 = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) b.push_back(char((v >> s) & 0xff));
    };
    u32(13);
    b += "IHDR";
    u32(w);
    u32(h);
    b += std::string("\x08\x06\x00\x00\x00", 5);
    u32(0);
    return b;
}
std::string b64(const std::string& s) {
    return crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

struct Messages : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    ViewerMessages::Parts parts;
    std::vector<std::string> lines;
    std::vector<std::string> wallpapers;

    ViewerController& start() {
        parts.saveWallpaper = [this](const std::string& jpeg, const std::string&) { wallpapers.push_back(jpeg); };
        auto& v = make();
        v.services.otherMessages = std::make_shared<ViewerMessages>(parts);
        connected();
        return v;
    }
    void take(const Json& message) { viewer->handleChannelMessage(message); }
    void take(const char* json) { take(Json::parse(json)); }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
    void displays(const char* current) {
        Json m{{"t", "displays"}, {"list", Json::array({{{"id", "1"}}, {{"id", "2"}}})}};
        if (current) m["current"] = current;
        take(m);
    }
    void SetUp() override {
        log::setObserver([this](std::string_view l) { lines.emplace_back(l); });
    }
    void TearDown() override { log::setObserver(nullptr); }
};

TEST(FollowRule, AsTheTableSays) {
    struct Case {
        const char* shown;
        const char* pointer;
        bool chosen;
        std::optional<std::string> last;
        bool follows;
    };
    for (const auto& c : std::initializer_list<Case>{{"0", "2", false, std::nullopt, false},
                                                     {"1", "1", false, std::nullopt, false},
                                                     {"1", "2", false, std::nullopt, true},
                                                     {"1", "2", true, std::nullopt, false},
                                                     {"1", "2", true, "2", false},
                                                     {"1", "2", true, "1", true}})
        EXPECT_EQ(shouldFollowPointer(c.shown, c.pointer, c.chosen, c.last), c.follows) << c.shown << c.pointer << c.chosen;
}

TEST_F(Messages, PointerPositionAndFollowingTheDisplays) {
    auto& v = start();
    (void)defaults.set("followRemotePointer", true);
    std::vector<RemoteState::Point> moved;
    v.remote.onCursorMoved = [&](RemoteState::Point p) { moved.push_back(p); };
    displays("1");
    ASSERT_EQ(v.view.currentDisplay, "1");
    sent();

    // Without "d" only the marker moves; nobody said who moved it.
    take(R"({"t":"cpos","x":0.5,"y":0.25})");
    ASSERT_TRUE(v.remote.cursorPosition);
    EXPECT_EQ(v.remote.cursorPosition->y, 0.25);
    EXPECT_FALSE(v.remote.cursorByTechnician);
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_EQ(v.view.currentDisplay, "1");

    // Onto display 2: the view follows once; 0.5 s later within the second, nothing more.
    v.session.remotePermissions["pointerBy"] = true;
    take(R"({"t":"cpos","x":0.1,"y":0.1,"d":"2","by":"t"})");
    EXPECT_EQ(v.remote.cursorByTechnician, true);
    EXPECT_EQ(v.view.currentDisplay, "2");
    EXPECT_EQ(v.view.pointerDisplay, "2");
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "display"}, {"id", "2"}}}));
    v.view.currentDisplay = "1";  // as if the host went back
    clock.advance(500ms);
    take(R"({"t":"cpos","x":0.1,"y":0.1,"d":"2"})");
    EXPECT_EQ(v.view.currentDisplay, "1");
    EXPECT_EQ(v.view.pointerDisplay, "2");
    EXPECT_TRUE(sent().empty());

    // A display not in the list, and a pick by hand 2 s ago, only note where the pointer is.
    clock.advance(2s);
    take(R"({"t":"cpos","x":0.1,"y":0.1,"d":"9"})");
    EXPECT_EQ(v.view.pointerDisplay, "9");
    v.selectDisplay("1", true);
    sent();
    clock.advance(2s);
    take(R"({"t":"cpos","x":0.1,"y":0.1,"d":"2"})");
    EXPECT_FALSE(v.view.pointerDisplay);  // the recent pick ends the message there
    clock.advance(2s);  // the pick is 4 s old: picked by hand, the pointer last seen nowhere
    take(R"({"t":"cpos","x":0.1,"y":0.1,"d":"2"})");
    EXPECT_EQ(v.view.currentDisplay, "1");
    EXPECT_EQ(v.view.pointerDisplay, "2");

    // All monitors in one view never switch.
    v.view.currentDisplay = "0";
    v.view.displayChosen = false;
    clock.advance(2s);
    take(R"({"t":"cpos","x":0.1,"y":0.1,"d":"1"})");
    EXPECT_EQ(v.view.currentDisplay, "0");
    EXPECT_TRUE(sent().empty());
}

TEST_F(Messages, DisplayListWaitsForThePickForThreeSeconds) {
    auto& v = start();
    displays("1");
    v.selectDisplay("2", true);
    clock.advance(1s);
    displays("1");
    EXPECT_EQ(v.view.currentDisplay, "2");  // the host has not switched yet
    clock.advance(3s);
    displays("1");
    EXPECT_EQ(v.view.currentDisplay, "1");
    EXPECT_FALSE(v.view.displayPicked);

    v.selectDisplay("2", true);
    displays("2");  // the host shows the pick: the pick is done
    EXPECT_FALSE(v.view.displayPicked);
    take(R"({"t":"displays","list":[{"id":"1"}],"virtual":true})");
    EXPECT_EQ(v.view.currentDisplay, "");
    EXPECT_TRUE(v.shown.canAddVirtualMonitor);
    // A list that is no list changes nothing.
    take(R"({"t":"displays","list":{"id":"1"},"current":"1"})");
    EXPECT_EQ(v.view.currentDisplay, "");
    EXPECT_TRUE(v.shown.canAddVirtualMonitor);
}

TEST_F(Messages, SystemDetailsAndWarnings) {
    auto& v = start();
    take(R"({"t":"sysinfo","sections":[{"title":"Disk","rows":[["Model"],["Size","1 TB"],["a",1]]},
            {"title":"Monitor 2","tab":"Screens"},{"title":"Monitor 1"},7],
            "warnings":[{"level":"critical","text":"Disk full"},{"text":"Old"}]})");
    ASSERT_TRUE(v.features.systemInfo);
    EXPECT_EQ(*v.features.systemInfo, (std::vector<RemoteInfoSection>{{"Storage", "Disk", {{"Size", "1 TB"}}},
                                                                       {"Screens", "Monitor 2", {}},
                                                                       {"Hardware", "Monitor 1", {}}}));
    EXPECT_EQ(v.remote.systemWarnings, (std::vector<SystemWarning>{{"critical", "Disk full"}, {"info", "Old"}}));
    take(R"({"t":"sysinfo","partial":true,"warnings":[]})");
    EXPECT_TRUE(v.remote.systemInfoPartial);
    EXPECT_EQ(v.remote.systemWarnings.size(), 2u);  // kept while partial
    EXPECT_TRUE(v.features.systemInfo->empty());
    take(R"({"t":"sysinfo","partial":false})");
    EXPECT_TRUE(v.remote.systemWarnings.empty());
    take(R"({"t":"sysinfo","sections":"x"})");
    EXPECT_TRUE(std::ranges::count(lines, "Kestrelon viewer: refused a \"sysinfo\" message (sections)"));
    for (auto [title, tab] : std::initializer_list<std::pair<const char*, const char*>>{
             {"Network adapter", "Network"}, {"network adapter", "General"}, {"", "General"}, {"Startup volume", "Storage"},
             {"CPU", "Hardware"}, {"Monitor 3", "Hardware"}, {"Battery", "General"}})
        EXPECT_EQ(infoSectionTab(title), tab) << title;
    EXPECT_EQ(systemDetailsTabTitle("Printers"), "Printers");
    EXPECT_EQ(terminalWindowTitle("Mac", 1), "Terminal of Mac");
    EXPECT_EQ(terminalWindowTitle("Mac", 3), "Terminal 3 of Mac");
}

TEST_F(Messages, PicturesAreCheckedBeforeTheyAreKept) {
    auto& v = start();
    struct Case {
        std::string png;
        bool kept;
    };
    for (const auto& c : std::vector<Case>{{b64(pngHeader(32, 32)), true},
                                           {b64(pngHeader(513, 32)), false},
                                           {b64(pngHeader(0, 32)), false},
                                           {b64("GIF89a" + std::string(40, 'x')), false},
                                           {"not base64!", false},
                                           {std::string(1'500'000, 'A'), false}}) {
        v.remote.cursor.reset();
        take(Json{{"t", "cursor"}, {"png", c.png}, {"w", 16}, {"h", 16}, {"hx", 1}, {"hy", "2"}});
        ASSERT_EQ(v.remote.cursor.has_value(), c.kept) << c.png.substr(0, 20);
        if (c.kept) {
            EXPECT_EQ(v.remote.cursor->hotY, 0);
        }
    }
    take(Json{{"t", "wallpaper"}, {"jpeg", b64("\xff\xd8\xff\xe0 picture")}});
    take(Json{{"t", "wallpaper"}, {"jpeg", b64("plain")}});
    take(R"({"t":"wallpaper"})");
    EXPECT_EQ(wallpapers.size(), 1u);
}

TEST_F(Messages, ScreenStateNotices) {
    auto& v = start();
    for (auto [json, scale] : std::initializer_list<std::pair<const char*, double>>{
             {R"({"t":"video-scale","scale":5})", 2}, {R"({"t":"video-scale","scale":0.1})", 0.5},
             {R"({"t":"video-scale","scale":1.2})", 1.2}, {R"({"t":"video-scale"})", 2}, {R"({"t":"video-scale","scale":"1"})", 2}}) {
        take(json);
        EXPECT_EQ(v.connect.linkVideoScale, scale) << json;
    }
    take(R"({"t":"control-permission","waiting":true,"asked":false})");
    ASSERT_TRUE(v.session.notice);
    EXPECT_TRUE(v.session.notice->starts_with("The remote Mac doesn't allow control yet"));
    take(R"({"t":"control-permission"})");
    EXPECT_FALSE(v.session.notice);
    v.setNotice("Something else");
    take(R"({"t":"control-permission","waiting":false})");
    EXPECT_EQ(v.session.notice, "Something else");
    take(R"({"t":"capture-trouble","on":true})");
    EXPECT_EQ(v.session.notice, "The remote Mac's screen sends no picture right now – Kestrelon keeps trying.");
    take(R"({"t":"capture-trouble","on":false})");
    EXPECT_FALSE(v.session.notice);

    v.features.askedPrivacy = v.features.askedBlock = true;
    take(R"({"t":"privacy-state","privacy":true,"block":"yes"})");
    EXPECT_TRUE(v.features.privacyMode);
    EXPECT_TRUE(v.features.askedPrivacy);
    EXPECT_FALSE(v.features.customerInputBlocked);
    EXPECT_FALSE(v.features.askedBlock);

    int calls = 0;
    std::optional<std::vector<std::vector<std::int64_t>>> got;
    v.remote.remoteSample = [&](auto colors) { ++calls, got = colors; };
    take(R"({"t":"color-test-sample","colors":[[255,0,0],[1,2,3]]})");
    take(R"({"t":"color-test-sample","colors":[[9,9,9]]})");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, (std::vector<std::vector<std::int64_t>>{{255, 0, 0}, {1, 2, 3}}));
    v.remote.remoteSample = [&](auto colors) { ++calls, got = colors; };
    take(R"({"t":"color-test-sample","colors":[["red"]]})");
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(got);
}

TEST_F(Messages, PasswordPromptAndTheHostsAnswer) {
    auto& v = start();
    take(R"({"t":"auth-prompt","on":true})");
    EXPECT_EQ(v.shown.authPrompt, "dialog");
    take(R"({"t":"auth-prompt","on":true,"kind":"lock"})");
    EXPECT_EQ(v.shown.authPrompt, "lock");
    struct Case {
        const char* json;
        std::optional<std::string> note;
    };
    for (const auto& c : std::initializer_list<Case>{{R"({"t":"auth-answer","ok":false,"why":"focus"})", "focus"},
                                                     {R"({"t":"auth-answer","ok":false,"why":"other"})", std::nullopt},
                                                     {R"({"t":"auth-answer","ok":false,"why":"rejected"})", "rejected"},
                                                     {R"({"t":"auth-answer","ok":false})", std::nullopt},
                                                     {R"({"t":"auth-answer","ok":true,"why":"field"})", std::nullopt}}) {
        take(c.json);
        EXPECT_EQ(v.security.authNote, c.note) << c.json;
    }
    v.security.authNote = "focus";
    take(R"({"t":"auth-prompt","on":false})");
    EXPECT_FALSE(v.shown.authPrompt);
    EXPECT_FALSE(v.security.authNote);

    v.security.hostProved = true;
    v.sendAuthAnswer("pw");
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "auth-answer"}, {"s", "pw"}}}));
    v.session.remotePermissions["control"] = false;
    v.sendAuthAnswer("pw");
    EXPECT_TRUE(sent().empty());
    // The password is never written to the log.
    EXPECT_FALSE(std::ranges::any_of(lines, [](const std::string& l) { return l.find("pw") != std::string::npos; }));
}

TEST_F(Messages, IdleSessionsEndAtTheFirstCheckAfterTheLimit) {
    struct Case {
        std::int64_t minutes;
        bool observing;
        bool ends;
    };
    for (const auto& c : std::initializer_list<Case>{{15, false, true}, {0, false, false}, {15, true, false}}) {
        (void)defaults.set("endIdleSessionsAfterMinutes", c.minutes);
        auto& v = make();
        v.connect.observing = c.observing;
        v.movePhase({Kind::connected});
        // A step of the wall clock does not count as idle time.
        clock.setWallTime(clock.wallNow() + std::chrono::hours(48));
        clock.advance(900s);
        EXPECT_EQ(v.session.phase.kind, Kind::connected) << c.minutes;
        clock.advance(30s);
        EXPECT_EQ(v.session.phase.kind == Kind::ended, c.ends) << c.minutes << c.observing;
        if (c.ends) {
            EXPECT_EQ(v.session.phase.endText, "Ended after 15 minutes without activity.");
        }
        viewer.reset();
    }
}

TEST_F(Messages, TerminalStreamsKeepInStep) {
    auto& v = start();
    std::string shown;
    std::vector<Json> events;
    v.remoteTools.terminalOutputs["a"] = [&](const std::string& b) { shown += b; };
    v.features.terminalMessages["a"] = [&](const Json& m) { events.push_back(m); };
    connect::TerminalPacker packer;
    auto frame = [&](const std::string& text) {
        auto f = packer.pack(compress::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        return *f;
    };
    auto send = [&](const connect::TerminalFrame& f, std::uint32_t seq) {
        take(Json{{"t", "term-out"}, {"tid", "a"}, {"z", Json::binary(f.frame)}, {"seq", seq}, {"starts", f.starts}});
    };
    send(frame("one "), 0);
    send(frame("two "), 1);
    frame("lost ");
    send(frame("three "), 3);  // 2 never came
    send(frame("four "), 4);
    EXPECT_EQ(shown, "one two ");
    EXPECT_EQ(events, (std::vector<Json>{{{"t", "term-desync"}}}));
    EXPECT_EQ(std::ranges::count(lines, "Kestrelon viewer: terminal a: a message of its output is missing – the shell asked for again"), 1);
    connect::TerminalPacker fresh;
    auto again = fresh.pack(compress::ByteView(reinterpret_cast<const std::uint8_t*>("back"), 4));
    send(*again, 0);
    EXPECT_EQ(shown, "one two back");

    // Plain output of the single terminal, exits and their default code.
    std::string single;
    std::vector<std::int64_t> exits;
    v.remoteTools.onTerminalOutput = [&](const std::string& b) { single += b; };
    v.remoteTools.terminalExits["a"] = [&](std::int64_t c) { exits.push_back(c); };
    take(Json{{"t", "term-out"}, {"d", b64("hi")}});
    take(R"({"t":"term-out","tid":"zz","d":"aGk="})");  // nobody listens: dropped
    take(R"({"t":"term-exit","tid":"a"})");
    take(R"({"t":"term-exit","tid":"a","code":2})");
    EXPECT_EQ(single, "hi");
    EXPECT_EQ(exits, (std::vector<std::int64_t>{-1, 2}));
}

TEST_F(Messages, ToolAnswers) {
    auto& v = start();
    // A running private network reaching 10.1.0.0/16 under its own addresses.
    VPNNetwork routed;
    routed.network = *ipv4Value("10.1.0.0");
    routed.prefix = 16;
    routed.mapped = *ipv4Value("100.78.0.0");
    routed.direct = true;
    v.vpn.state = VPNState::on("100.77.0.2", "100.77.0.1", {routed});
    take(R"({"t":"tunnel-devices","router":"192.168.1.1","devices":[{"ip":"192.168.1.5","name":"NAS"},{"ip":"192.168.1.9","own":true},{"name":"x"}]})");
    take(R"({"t":"tunnel-devices","router":"","devices":[{"ip":"192.168.1.6"}]})");
    EXPECT_EQ(v.features.tunnelRouter, "192.168.1.1");
    EXPECT_EQ(*v.remoteTools.tunnelDevices, (std::vector<RemoteTools::TunnelDevice>{{"192.168.1.6", ""}}));
    take(R"({"t":"vpn-devices","devices":[{"ip":"10.1.0.4","stand":"100.78.0.4","name":"pc"},{"ip":"10.2.0.4","stand":"100.78.0.5"},{"ip":"10.3.0.1"}]})");
    EXPECT_EQ(*v.remoteTools.vpnDevices, (std::vector<RemoteTools::VPNDevice>{{"10.1.0.4", "100.78.0.4", "pc", "10.1.0.4"},
                                                                              {"10.2.0.4", "100.78.0.5", std::nullopt, "100.78.0.5"}}));

    take(R"({"t":"clipboard","text":"abc"})");
    EXPECT_EQ(fx.board->read().text, "abc");
    v.setPhase(ViewerController::Phase::ended("x"));
    take(R"({"t":"clipboard","text":"later"})");
    EXPECT_EQ(fx.board->read().text, "abc");  // an ended session writes nothing here
    v.setPhase({Kind::connected});

    take(R"({"t":"task-unlocked","by":"Ann"})");
    EXPECT_FALSE(v.session.notice);  // asynchronously
    clock.advance(1ms);
    EXPECT_EQ(v.session.notice, "Unlocked at the remote Mac with the password of Ann.");
    clock.advance(10s);
    EXPECT_FALSE(v.session.notice);

    std::optional<std::vector<std::pair<std::string, bool>>> dragged;
    v.remoteTools.dragQuery = [&](auto items) { dragged = items; };
    take(R"({"t":"drag-files","items":[{"path":"/a","dir":true},{"dir":true},{"path":"/b"}]})");
    EXPECT_EQ(dragged, (std::vector<std::pair<std::string, bool>>{{"/a", true}, {"/b", false}}));
    EXPECT_FALSE(v.remoteTools.dragQuery);

    take(Json{{"t", "apps"}, {"list", Json::array({{{"pid", 4}, {"name", "Mail"}, {"icon", b64(pngHeader(64, 64))}},
                                                   {{"pid", 5}, {"name", "Huge"}, {"icon", b64(pngHeader(9000, 9000))}},
                                                   {{"pid", 6.5}, {"name", "Half"}}})}});
    ASSERT_TRUE(v.shown.remoteApps);
    ASSERT_EQ(v.shown.remoteApps->size(), 2u);
    EXPECT_TRUE((*v.shown.remoteApps)[0].icon);
    EXPECT_FALSE((*v.shown.remoteApps)[1].icon);
    for (auto [json, notice] : std::initializer_list<std::pair<const char*, const char*>>{
             {R"({"t":"print-result","printed":true,"title":"Memo","printer":"Office"})", "“Memo” was printed on 123 456 789 (Office)."},
             {R"({"t":"print-result","printed":true,"title":"Memo","printer":""})", "“Memo” was printed on 123 456 789."},
             {R"({"t":"print-result","printed":"yes"})", "123 456 789 did not print “”."}}) {
        take(json);
        EXPECT_EQ(v.session.notice, notice) << json;
    }
    take(R"({"t":"term-list","items":[{"tid":"a","owner":"Bo","number":2},{"owner":"x"},{"tid":"b"}]})");
    ASSERT_EQ(v.shown.sharedTerminals.size(), 2u);
    EXPECT_EQ(v.shown.sharedTerminals[1].number, 1);
}

}  // namespace
}  // namespace kn::test
