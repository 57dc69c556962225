#include "host/dispatch/system_answers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/dispatch/host_control.h"
#include "host/dispatch/sent_session.h"
#include "testing/log_capture.h"

namespace kn {
namespace {

namespace fs = std::filesystem;

TEST(SystemAnswers, ByteCountsAsTheDetailsWriteThem) {
    const std::pair<std::uint64_t, const char*> decimal[] = {
        {999, "999 bytes"}, {1000, "1 KB"}, {1500000, "1.5 MB"}, {2000000000, "2 GB"}, {1250000000, "1.25 GB"},
        {1000000000000000000ull, "1,000 PB"}, {0, "0 bytes"}};
    for (auto [count, text] : decimal) EXPECT_EQ(detailBytes(count), text) << count;
    EXPECT_EQ(detailBytes(1536, true), "2 KB");
    EXPECT_EQ(detailBytes(1023, true), "1,023 bytes");
    EXPECT_EQ(detailBytes(16314328ull * 1024, true), "15.56 GB");
}

class FakeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("kn-details-" + std::to_string(::getpid()));
        fs::remove_all(root);
        put("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
        put("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
        put("/sys/class/dmi/id/product_name", "ThinkPad T14\n");
        put("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\n");
        put("/proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 30 kB\n");
        put("/proc/stat", "cpu 1\nbtime 1000000\n");
    }
    void TearDown() override { fs::remove_all(root); }
    void put(const std::string& path, const std::string& content) {
        auto p = root / path.substr(1);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }
    fs::path root;
};

TEST_F(FakeRoot, TheOverviewLeadsBothAnswersAndOnlyTheFullOneWarns) {
    system::SystemInfo info(root);
    auto quick = quickSystemDetails(info, std::nullopt);
    SystemFacts facts{"123456789", true, {{7, "M0", 1280, 800}}, "de"};
    auto full = fullSystemDetails(info, facts, 1000000 + 31 * 86400);
    ASSERT_EQ(quick.groups.size(), 1u);
    EXPECT_TRUE(quick.warnings.empty());
    auto q = systemInfoMessage(quick, true)["sections"][0];
    EXPECT_EQ(q["tab"], "Overview");
    EXPECT_EQ(q["title"], "Summary");
    EXPECT_EQ(q["rows"][0], Json::array({"Computer", "ThinkPad T14 \u00B7 Test CPU"}));
    EXPECT_EQ(q["rows"][1], Json::array({"System", "Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)"}));
    EXPECT_EQ(full.groups[0].rows[0], quick.groups[0].rows[0]);

    auto m = systemInfoMessage(full, false);
    EXPECT_FALSE(m.contains("partial"));
    std::vector<std::string> levels;
    for (auto& w : m["warnings"]) levels.push_back(w["level"].get<std::string>() + ": " + w["text"].get<std::string>());
    ASSERT_GE(levels.size(), 2u) << m["warnings"].dump();
    EXPECT_EQ(levels[levels.size() - 2], "critical: Memory pressure critical \u2013 the computer is short of RAM");
    EXPECT_EQ(levels.back(), "info: Not restarted for 31 days");
    std::string dump = m.dump();
    EXPECT_NE(dump.find("\"123 456 789\""), std::string::npos);
    EXPECT_NE(dump.find("[\"Resolution\",\"1280 \u00D7 800\"]"), std::string::npos);
    EXPECT_NE(dump.find("[\"Unattended access\",\"On\"]"), std::string::npos);
}

TEST(SystemAnswers, HealthValuesTravelOnlyWhenKnown) {
    hostside::DeviceHealth h;
    EXPECT_EQ(h.message(), (Json{{"t", "health"}}));
    h.diskFree = 5, h.diskTotal = 10, h.pressure = 2, h.boot = 1700000000, h.backupOn = false;
    EXPECT_EQ(h.message(), (Json{{"t", "health"}, {"diskFree", 5}, {"diskTotal", 10}, {"pressure", 2},
                                 {"boot", 1700000000}, {"backupOn", false}}));
    auto here = hostside::DeviceHealth::current(system::SystemInfo());
    EXPECT_TRUE(here.pressure && here.diskTotal && here.boot);
    EXPECT_FALSE(here.backupOn);
}

struct Fixture {
    dispatch::ManualClock clock;
    std::shared_ptr<testing::SentSession> session =
        std::make_shared<testing::SentSession>("S", TechnicianIdentity{}, ControlledSession::Mode::screen, true);
    std::optional<std::string> langSeen;
    std::optional<crypto::Bytes> picture;
    std::uint32_t pictureDisplay = 0;

    std::unique_ptr<HostControl> make() {
        HostControl::Parts parts;
        auto& s = parts.system;
        s.computerID = [] { return std::string("123456789"); };
        s.quickDetails = [this](const std::optional<std::string>& lang) {
            langSeen = lang;
            return SystemDetails{{{"Overview", "Summary", {{"a", "b"}}}}, {}};
        };
        s.fullDetails = [](const SystemFacts& facts) {
            return SystemDetails{{{"System", "Kestrelon", {{"ID", facts.computerID}}}}, {{"info", "x"}}};
        };
        s.displayID = [] { return 5u; };
        s.desktopPicture = [this](std::uint32_t display, std::function<void(std::optional<crypto::Bytes>)> done) {
            pictureDisplay = display;
            done(picture);
        };
        parts.controller.readHealth = [] { return hostside::DeviceHealth{1, 2, 1, 3, {}, {}}.message(); };
        return std::make_unique<HostControl>(ControlDispatcher::Services{}, std::move(parts));
    }
};

TEST(SystemAnswers, SystemDetailsAnswerTwicePartialFirst) {
    Fixture f;
    auto control = f.make();
    ControlFacts facts;  // no control needed
    control->dispatcher.handleControlMessage({{"t", "sysinfo"}}, f.session, facts);
    control->dispatcher.handleControlMessage({{"t", "sysinfo"}, {"lang", "fr"}}, f.session, facts);
    f.clock.runUntilIdle();
    ASSERT_EQ(f.session->sent.size(), 4u);
    EXPECT_EQ(f.session->sent[0],
              (Json{{"t", "sysinfo"}, {"partial", true}, {"warnings", Json::array()},
                    {"sections", {{{"title", "Summary"}, {"tab", "Overview"}, {"rows", Json::array({Json::array({"a", "b"})})}}}}}));
    EXPECT_FALSE(f.session->sent[1].contains("partial"));
    EXPECT_EQ(f.session->sent[1]["sections"][0]["rows"][0][1], "123456789");
    EXPECT_EQ(f.session->sent[1]["warnings"][0]["level"], "info");
    EXPECT_TRUE(f.session->sent[2]["partial"]);
    EXPECT_EQ(f.langSeen, "fr");
}

TEST(SystemAnswers, DesktopPictureOrOneLogLine) {
    Fixture f;
    auto control = f.make();
    testing::LogCapture log;
    control->dispatcher.handleControlMessage({{"t", "get-wallpaper"}}, f.session, {});
    f.clock.runUntilIdle();
    EXPECT_TRUE(f.session->sent.empty());
    EXPECT_EQ(f.pictureDisplay, 5u);
    EXPECT_TRUE(log.contains("Kestrelon host: no desktop picture for the technician's address book (neither its file nor "
                             "its window gave one)"));
    f.picture = crypto::Bytes{0xFF, 0xD8, 0xFF};
    control->dispatcher.handleControlMessage({{"t", "get-wallpaper"}}, f.session, {});
    f.clock.runUntilIdle();
    EXPECT_EQ(f.session->sent, (std::vector<Json>{{{"t", "wallpaper"}, {"jpeg", "/9j/"}}}));
}

TEST(SystemAnswers, HealthOncePerTwoSecondsAndNeverInACall) {
    Fixture f;
    auto control = f.make();
    auto ask = [&](ControlledSession::Mode mode) {
        ControlFacts facts;
        facts.mode = mode;
        control->dispatcher.handleControlMessage({{"t", "health"}}, f.session, facts);
        f.clock.runUntilIdle();
    };
    ask(ControlledSession::Mode::screen);
    f.clock.advance(std::chrono::milliseconds(1500));
    ask(ControlledSession::Mode::screen);
    f.clock.advance(std::chrono::milliseconds(500));
    ask(ControlledSession::Mode::screen);
    f.clock.advance(std::chrono::seconds(5));
    ask(ControlledSession::Mode::call);
    EXPECT_EQ(f.session->sent.size(), 2u);
    EXPECT_EQ(f.session->sent[0], (Json{{"t", "health"}, {"diskFree", 1}, {"diskTotal", 2}, {"pressure", 1}, {"boot", 3}}));
}

}  // namespace
}  // namespace kn
