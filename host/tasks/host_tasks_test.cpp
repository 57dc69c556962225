#include "host/tasks/host_tasks.h"
#include "platform/notify/notification_center.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/crypto/base64.h"
#include "platform/log/log.h"

namespace kn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecordingSession : public TaskSession {
public:
    std::vector<Json> sent;
    std::vector<std::string> notes;
    bool control = true;
    bool restart = true;
    void sendControl(Json message) override { sent.push_back(std::move(message)); }
    bool canControlOutsideFiles() const override { return control; }
    bool mayRestart() const override { return restart; }
    std::string technicianName() const override { return "Ana"; }
    std::string sessionID() const override { return "s1"; }
    void addToNote(const std::string& text) override { notes.push_back(text); }

    // The answers in a readable form: types, with decoded output and exit codes.
    std::vector<std::string> answers() {
        std::vector<std::string> out;
        for (const auto& m : std::exchange(sent, {})) {
            std::string t = m["t"];
            if (t == "script-out") {
                auto bytes = crypto::base64Decode(m["d"].get<std::string>());
                t += " " + std::string(bytes->begin(), bytes->end());
            } else if (t == "script-exit") {
                t += " " + std::to_string(m["code"].get<int>()) + (m.contains("waiting") ? " waiting" : "");
            } else if (t == "script-refused") {
                t += " " + m["reason"].get<std::string>();
            }
            out.push_back(t);
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

class HostTasksTest : public ::testing::Test {
protected:
    HostTasksTest() {
        log::setObserver([this](std::string_view line) {
            std::lock_guard guard(mutex);
            logged.emplace_back(line);
        });
        services.notify = [this](const std::string& title, const std::string& body) {
            notified.push_back(title + ": " + body);
        };
        services.sessionAction = [this](const std::string& kind) -> std::expected<void, std::string> {
            actions.push_back(kind);
            return std::unexpected(std::string("no session manager answers"));
        };
    }
    ~HostTasksTest() override { log::setObserver(nullptr); }

    Lines run(Json message) {
        message["t"] = "task-run";
        HostTasks::run(message, session, services);
        clock.runUntilIdle();
        return session->answers();
    }
    // Runs until the task's exit came, for tasks that run a tool.
    Lines runToEnd(Json message) {
        message["t"] = "task-run";
        HostTasks::run(message, session, services);
        Lines all;
        for (int i = 0; i < 2000; ++i) {
            clock.runUntilIdle();
            for (auto& line : session->answers()) all.push_back(line);
            if (!all.empty() && all.back().starts_with("script-exit")) break;
            std::this_thread::sleep_for(5ms);
        }
        return all;
    }

    dispatch::ManualClock clock;
    std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();
    TaskServices services;
    Lines notified, actions, logged;
    std::mutex mutex;
};

TEST_F(HostTasksTest, RefusalsComeInOrderBeforeTheStart) {
    EXPECT_EQ(run({{"kind", "lock"}}), Lines{});
    EXPECT_EQ(run({{"id", 5}, {"kind", "lock"}}), Lines{});
    session->control = false;
    EXPECT_EQ(run({{"id", "1"}, {"kind", "reboot"}}), Lines{"script-refused unknown"});
    EXPECT_EQ(run({{"id", "1"}, {"kind", "lockNow"}}), Lines{"script-refused control"});
    session->control = true;
    session->restart = false;
    EXPECT_EQ(run({{"id", "1"}, {"kind", "restart"}}), Lines{"script-refused restart"});
    EXPECT_EQ(logged.back(), "Kestrelon host: task restart refused \u2013 restarting is off in the session's permissions");
    int locks = 0;
    services.lockScreenNow = [&] { ++locks; };
    EXPECT_EQ(run({{"id", "1"}, {"kind", "lockNow"}}), (Lines{"script-start", "script-out Locked.\n", "script-exit 0"}));
    EXPECT_EQ(locks, 1);
    EXPECT_EQ(session->notes, Lines{"Task \u201CLock Screen\u201D (technician)"});
    EXPECT_EQ(notified, Lines{"Ana runs a task: Lock Screen"});
}

TEST_F(HostTasksTest, NothingThatCanLockIsAFailureNotLocked) {
    for (const char* kind : {"lockNow", "lock"})
        EXPECT_EQ(run({{"id", "1"}, {"kind", kind}, {"text", "Back soon"}}),
                  (Lines{"script-start", "script-out The screen cannot be locked on this computer.\n", "script-exit 1"}))
            << kind;
}

TEST_F(HostTasksTest, SleepAnswersFirstAndActsASecondLater) {
    EXPECT_EQ(run({{"id", "1"}, {"kind", "sleep"}}), (Lines{"script-start", "script-out Sleep\n", "script-exit 0"}));
    EXPECT_TRUE(actions.empty());
    clock.advance(999ms);
    EXPECT_TRUE(actions.empty());
    clock.advance(1ms);
    EXPECT_EQ(actions, Lines{"sleep"});
    EXPECT_EQ(logged.back(), "Kestrelon host: task sleep failed: no session manager answers");
}

TEST_F(HostTasksTest, QuietKindsAndPresent) {
    std::vector<std::string> messages;
    services.showMessage = [&](const std::string& text, const std::string& tech) { messages.push_back(tech + ": " + text); };
    // The program's switch posts the notification the application observes.
    services.switchSides = HostTasks::standardServices().switchSides;
    Json userInfo;
    auto observed = NotificationCenter::shared().observe("KestrelonSwitchSides", [&](const Json& info) { userInfo = info; });
    EXPECT_EQ(run({{"id", "1"}, {"kind", "message"}, {"text", "Hi"}}), (Lines{"script-start", "script-out Shown.\n", "script-exit 0"}));
    EXPECT_EQ(messages, Lines{"Ana: Hi"});
    EXPECT_EQ(run({{"id", "2"}, {"kind", "present"}, {"host", "123456789"}}),
              (Lines{"script-start", "script-out Nothing to show.\n", "script-exit 2"}));
    EXPECT_EQ(run({{"id", "3"}, {"kind", "present"}, {"host", "123456789"}, {"token", "t"}}),
              (Lines{"script-start", "script-out Showing the screen of Ana.\n", "script-exit 0"}));
    clock.runUntilIdle();
    EXPECT_EQ(userInfo, (Json{{"id", "123456789"}, {"token", "t"}, {"fullScreen", true}, {"present", true}}));
    EXPECT_EQ(notified, (Lines{"Ana runs a task: Show My Screen", "Ana runs a task: Show My Screen"}));
    EXPECT_EQ(run({{"id", "4"}, {"kind", "open"}, {"app", " \n"}}), (Lines{"script-start", "script-out No app given.\n", "script-exit 2"}));
}

TEST_F(HostTasksTest, UpdateReportsLinesThenOneEndAndDropsWhatComesAfter) {
    EXPECT_EQ(run({{"id", "1"}, {"kind", "update"}}),
              (Lines{"script-start", "script-out Updates are not available on this system.\n", "script-exit 1"}));
    // The update channel stands behind its slot: it reports lines and one end, maybe later.
    struct Call {
        std::function<void(const std::string&)> line;
        std::function<void(const std::string&, int, bool)> end;
    };
    std::vector<Call> calls;
    std::vector<std::string> asked;
    services.technicianUpdate = [&](const std::string& sessionID, bool force, auto line, auto end) {
        asked.push_back(sessionID + (force ? " force" : ""));
        calls.push_back({std::move(line), std::move(end)});
    };
    EXPECT_EQ(run({{"id", "2"}, {"kind", "update"}, {"force", true}}), Lines{"script-start"});
    ASSERT_EQ(calls.size(), 1u);
    calls[0].line("Downloading 1.2");
    calls[0].end("Installs when the session ends.", 0, true);
    calls[0].line("late");
    calls[0].end("late", 1, false);
    EXPECT_EQ(session->answers(), (Lines{"script-out Downloading 1.2\n", "script-out Installs when the session ends.\n",
                                         "script-exit 0 waiting"}));
    EXPECT_EQ(asked, Lines{"s1 force"});
    EXPECT_EQ(notified, Lines{}) << "an update posts no task notice";
}

TEST_F(HostTasksTest, OutputGoesInChunksOfWholeLines) {
    auto start = dispatch::now();
    HostTasks::finish(std::string(7000, 'a') + "\n" + std::string(7000, 'b'), 0, false, *session, "x", start);
    auto out = session->answers();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].size(), std::string("script-out ").size() + 7001);
    HostTasks::finish(std::string(20000, 'c'), 1, true, *session, "x", start);
    out = session->answers();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], "script-exit 1 waiting");
    HostTasks::finish("", 0, false, *session, "x", start);
    EXPECT_EQ(session->answers(), Lines{"script-exit 0"});
    HostTasks::finish("done\n", 0, false, *session, "x", start);
    EXPECT_EQ(session->answers(), (Lines{"script-out done\n\n", "script-exit 0"}));
}

TEST(FoundFiles, RecordsBecomeReportLinesNewestFirst) {
    const std::string home = "/home/u";
    auto record = [](const std::string& path, const std::string& size, const std::string& date) {
        return path + "   kMDItemFSSize = " + size + "   kMDItemFSContentChangeDate = " + date + std::string(1, '\0');
    };
    std::string output = record("/home/u/.config/app/prefs.conf", "10", "2026-01-01 10:00:00.0000000000 +0000") +
                         record("/home/u/Documents/report.pdf", "2048", "2026-01-02 10:00:00.5000000000 +0000") +
                         record("/home/u/odd   kMDItemFSSize = 1 name", "(null)", "(null)") +
                         record("relative/path", "1", "2026-01-01 10:00:00 +0000") +
                         record("/srv/shared.txt", "+7", "2026-01-03 12:00:00.4 +0200") + "garbage" + std::string(1, '\0');
    std::string report = HostTasks::reportFoundFiles(output, home);
    EXPECT_EQ(report,
              "::kn {\"count\":3,\"type\":\"files\"}\n"
              "::kn {\"date\":1767434400,\"path\":\"/srv/shared.txt\",\"size\":7,\"type\":\"file\"}\n"
              "::kn {\"date\":1767348001,\"path\":\"~/Documents/report.pdf\",\"size\":2048,\"type\":\"file\"}\n"
              "::kn {\"path\":\"~/odd   kMDItemFSSize = 1 name\",\"type\":\"file\"}");
    std::string many;
    for (int i = 0; i < 1200; ++i)
        many += record("/home/u/f" + std::to_string(i), "1", "2026-01-01 00:" + std::to_string(10 + i / 60) + ":" +
                                                              (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + " +0000");
    report = HostTasks::reportFoundFiles(many, home);
    EXPECT_TRUE(report.starts_with("::kn {\"count\":1200,"));
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 500);
    EXPECT_NE(report.find("\"path\":\"~/f1199\""), std::string::npos);
    EXPECT_EQ(report.find("\"path\":\"~/f699\""), std::string::npos);
}

TEST_F(HostTasksTest, FindInARealHomeFolder) {
    fs::path home = fs::temp_directory_path() / ("kn-find-" + std::to_string(::getpid()));
    fs::create_directories(home / "Documents");
    fs::create_directories(home / ".cache");
    std::ofstream(home / "Documents" / "Report [final].txt") << "quarterly numbers";
    std::ofstream(home / "Documents" / "notes.txt") << "the Quarterly plan";
    std::ofstream(home / ".cache" / "report.txt") << "hidden";
    std::ofstream(home / "Documents" / "report*.txt") << "";
    services.home = home.string();
    auto lines = runToEnd({{"id", "1"}, {"kind", "find"}, {"text", "report [final]"}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("::kn {\"count\":1,\"type\":\"files\"}"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("~/Documents/Report [final].txt"), std::string::npos);
    EXPECT_EQ(lines[2], "script-exit 0");
    // With contents: the word inside notes.txt finds it too.
    lines = runToEnd({{"id", "2"}, {"kind", "find"}, {"text", "quarterly"}, {"force", true}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"count\":2"), std::string::npos) << lines[1];
    lines = runToEnd({{"id", "3"}, {"kind", "find"}, {"text", "  "}});
    EXPECT_EQ(lines, (Lines{"script-start", "script-out Nothing to look for.\n", "script-exit 2"}));
    auto args = HostTasks::findArguments("/h", "a*b", false);
    EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end() - 2), (Lines{"-iname", "*a\\*b*"}));
    fs::remove_all(home);
}

TEST_F(HostTasksTest, TrashIsEmptied) {
    fs::path trash = fs::temp_directory_path() / ("kn-trash-" + std::to_string(::getpid()));
    fs::create_directories(trash / "files" / "folder");
    fs::create_directories(trash / "info");
    std::ofstream(trash / "files" / "folder" / "a") << "x";
    std::ofstream(trash / "info" / "folder.trashinfo") << "[Trash Info]";
    services.trash = trash.string();
    EXPECT_EQ(run({{"id", "1"}, {"kind", "trash"}}), (Lines{"script-start", "script-out Emptied.\n", "script-exit 0"}));
    EXPECT_TRUE(fs::is_empty(trash / "files"));
    EXPECT_TRUE(fs::is_empty(trash / "info"));
    services.trash.clear();
    EXPECT_EQ(run({{"id", "2"}, {"kind", "trash"}}),
              (Lines{"script-start", "script-out The Trash couldn't be emptied.\n", "script-exit 1"}));
    fs::remove_all(trash);
}

}  // namespace
}  // namespace kn
