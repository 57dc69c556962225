#include "viewer/toolbar/session_sheets.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "viewer/viewer_test_fixture.h"

namespace kn::test {
namespace {

using namespace std::chrono_literals;

// Runs a Python snippet with the argument and gives its standard output.
std::string python(const std::string& code, const std::string& argument) {
    auto dir = viewerTestHome() / "py";
    std::filesystem::create_directories(dir);
    auto script = dir / "s.py", arg = dir / "arg";
    FILE* f = std::fopen(script.c_str(), "w");
    std::fputs(code.c_str(), f);
    std::fclose(f);
    f = std::fopen(arg.c_str(), "w");
    std::fwrite(argument.data(), 1, argument.size(), f);
    std::fclose(f);
    std::string out;
    FILE* p = ::popen(("python3 " + script.string() + " " + arg.string()).c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    while (auto n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    ::pclose(p);
    return out;
}

struct Sheets : ::testing::Test, ViewerParts {
    dispatch::ManualClock clock;
    void SetUp() override {
        make();
        connected();
    }
    std::vector<Json> sent() {
        std::vector<Json> out;
        for (const auto& b : input->taken()) out.push_back(parsed(b));
        return out;
    }
};

TEST_F(Sheets, ForceQuitWaitsFourSecondsThenSendsThePid) {
    ForceQuitSheet sheet(viewer, [] {});
    EXPECT_EQ(sheet.title(), "Force Quit Apps on 123 456 789");
    EXPECT_TRUE(sheet.waiting());
    EXPECT_FALSE(sheet.waitingText());
    clock.advance(3900ms);
    EXPECT_FALSE(sheet.waitingText());
    clock.advance(100ms);
    EXPECT_EQ(sheet.waitingText(), "The remote Mac doesn't answer. It may run an older Kestrelon version.");
    viewer->shown.remoteApps = std::vector<ViewerPublished::RemoteApp>{};
    EXPECT_FALSE(sheet.waiting());  // an empty list is a list
    viewer->shown.remoteApps = std::vector<ViewerPublished::RemoteApp>{{41, "Mail", std::nullopt}, {42, "Notes", std::nullopt}};
    sheet.selection = 99;  // gone meanwhile
    sheet.forceQuit();
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(sheet.selection);
    sheet.selection = 42;
    EXPECT_TRUE(sheet.canForceQuit());
    sheet.forceQuit();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "force-quit"}, {"pid", 42}}}));
    sheet.refresh();
    EXPECT_EQ(sent(), (std::vector<Json>{{{"t", "apps-request"}}}));
    EXPECT_TRUE(sheet.waitingText());  // waited stays true
}

TEST_F(Sheets, UnlockBarRules) {
    bool saved = true;
    UnlockBar bar(viewer, [&] { return saved; });
    EXPECT_FALSE(bar.visible());
    viewer->shown.authPrompt = "lock";
    EXPECT_TRUE(bar.visible());
    EXPECT_EQ(bar.symbol(), "lock.fill");
    EXPECT_EQ(bar.text(), "123 456 789 is locked.");
    EXPECT_EQ(bar.buttonTitle(), "Type Password…");  // no account known
    RemoteInfo info;
    info.computer = "Desk";
    info.account = "anna";
    viewer->session.remoteInfo = info;
    EXPECT_EQ(bar.buttonTitle(), "Type Password…");  // the host has not proved itself
    viewer->security.verification = PeerVerification::verified("known computer");
    EXPECT_EQ(bar.buttonTitle(), "Type Password");
    viewer->security.authNote = "rejected";
    EXPECT_EQ(bar.symbol(), "exclamationmark.circle");
    EXPECT_EQ(bar.text(), "The password wasn't accepted there.");
    EXPECT_EQ(bar.buttonTitle(), "Type Password…");
    viewer->security.authNote.reset();

    bar.hide();
    EXPECT_FALSE(bar.visible());
    viewer->shown.authPrompt = "dialog";
    EXPECT_TRUE(bar.visible());
    EXPECT_EQ(bar.text(), "Desk asks for a password.");
    bar.hide();
    viewer->shown.authPrompt.reset();
    EXPECT_FALSE(bar.visible());
    viewer->shown.authPrompt = "dialog";
    EXPECT_TRUE(bar.visible());  // the same prompt again after it went away
    viewer->shown.viewOnly = true;
    EXPECT_FALSE(bar.visible());
    viewer->shown.viewOnly = false;
    viewer->session.remotePermissions["control"] = false;
    EXPECT_FALSE(bar.visible());
}

TEST_F(Sheets, SendingNoticeClearsOnlyItself) {
    noteSendingToDownloads(*viewer, {"report.pdf"});
    EXPECT_EQ(viewer->session.notice, "Sending report.pdf… (progress under Files)");
    clock.advance(8s);
    EXPECT_FALSE(viewer->session.notice);
    noteSendingToDownloads(*viewer, {"a", "b"});
    EXPECT_EQ(viewer->session.notice, "Sending 2 items… (progress under Files)");
    clock.advance(3s);
    viewer->setNotice("Copied.");
    clock.advance(5s);
    EXPECT_EQ(viewer->session.notice, "Copied.");
    EXPECT_EQ(sendToDownloadsMessage(*viewer), "Send to the Downloads folder of the remote computer");
}

TEST(QuickNoteRules, TrimsEndsAndKeepsInnerBreaks) {
    QuickNote note;
    note.text = " \n\t ";
    EXPECT_FALSE(note.canAdd());
    note.text = "  fixed the printer\nand the scanner \n";
    EXPECT_EQ(note.trimmed(), "fixed the printer\nand the scanner");
    note.task = true;
    EXPECT_EQ(note.buttonTitle(), "Add Task");
    EXPECT_EQ(note.placeholder(), "What is still to be done");
}

TEST(InviteRules, LinkAndMailRoundTripThroughPython) {
    InviteColleague invite{"123456789", "Ann & Bob's #1 +50% PC\nupstairs"};
    EXPECT_EQ(invite.link(), "kestrelon://connect/123456789");
    EXPECT_EQ(invite.idLine(), "Or the ID: 123 456 789");
    const auto url = invite.mailURL();
    EXPECT_TRUE(url.starts_with("mailto:?"));
    const auto read = python(
        "import sys, urllib.parse, json\n"
        "u = urllib.parse.urlsplit(open(sys.argv[1]).read())\n"
        "q = urllib.parse.parse_qs(u.query, keep_blank_values=True)\n"
        "print(json.dumps({'scheme': u.scheme, 'path': u.path, 'subject': q['subject'], 'body': q['body']}))\n",
        url);
    ASSERT_FALSE(read.empty());
    const auto j = Json::parse(read);
    EXPECT_EQ(j["scheme"], "mailto");
    EXPECT_EQ(j["path"], "");
    EXPECT_EQ(j["subject"], Json::array({"Support session with " + invite.computer}));
    EXPECT_EQ(j["body"], Json::array({"Please join me in the support session with " + invite.computer +
                                      ":\n\nkestrelon://connect/123456789"}));
}

TEST(VPNRules, RouteNotesAgainstPythonsIpaddress) {
    struct Row {
        const char* network;
        int prefix;
        const char* mapped;
        VPNNetwork::Indirect indirect;
    } rows[] = {
        {"192.168.1.0", 24, "100.78.0.0", VPNNetwork::Indirect::ownNetwork},
        {"10.20.0.0", 16, "100.64.0.0", VPNNetwork::Indirect::session},
        {"172.16.0.0", 12, "100.99.0.0", VPNNetwork::Indirect::refused},
        {"10.1.2.128", 25, "100.70.0.0", VPNNetwork::Indirect::session},
    };
    for (const auto& r : rows) {
        // The oracle: the mapped address is the block's upper half with the network's lower two octets,
        // and the pattern keeps the octets the prefix names.
        const auto expected = python(
            "import sys, ipaddress\n"
            "n, p, m = open(sys.argv[1]).read().split()\n"
            "p = int(p); net = ipaddress.IPv4Network(n + '/' + str(p), strict=False)\n"
            "mapped = ipaddress.IPv4Address(int(ipaddress.IPv4Address(m)) | (int(net.network_address) & 0xFFFF))\n"
            "keep = 1 if p < 16 else 2 if p < 24 else 3\n"
            "pat = lambda a: '.'.join(str(a).split('.')[:keep]) + '.x'\n"
            "print(pat(net.network_address) + '|' + pat(mapped), end='')\n",
            std::string(r.network) + " " + std::to_string(r.prefix) + " " + r.mapped);
        auto toNumber = [](const char* dotted) {
            unsigned a, b, c, d;
            std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
            return (a << 24) | (b << 16) | (c << 8) | d;
        };
        VPNNetwork n;
        n.network = toNumber(r.network);
        n.prefix = r.prefix;
        n.mapped = toNumber(r.mapped);
        n.indirect = r.indirect;
        const auto bar = expected.find('|');
        ASSERT_NE(bar, std::string::npos) << expected;
        EXPECT_EQ(VPNNetwork::pattern(n.network, n.prefix), expected.substr(0, bar));
        EXPECT_EQ(VPNNetwork::pattern(n.mappedAddress(), n.prefix), expected.substr(bar + 1));
    }
    VPNNetwork own;
    own.network = 0xC0A80100;
    own.mapped = 0x644E0000;
    own.indirect = VPNNetwork::Indirect::ownNetwork;
    EXPECT_EQ(own.routeNote(), "192.168.1.x is also this computer's network – use 100.78.1.x");
    own.indirect.reset();
    EXPECT_FALSE(own.routeNote());
}

}  // namespace
}  // namespace kn::test
