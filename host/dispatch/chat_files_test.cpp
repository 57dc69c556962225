#include "host/dispatch/chat_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/dispatch/host_control.h"
#include "host/dispatch/sent_session.h"
#include "platform/crypto/base64.h"

namespace kn {
namespace {

namespace fs = std::filesystem;

const std::string kA = "5C1D2E3F-0000-4000-8000-000000000001", kB = "5C1D2E3F-0000-4000-8000-000000000002";

std::string b64(const std::string& text) { return crypto::base64Encode(crypto::bytesOf(text)); }

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Folder {
    fs::path path = fs::temp_directory_path() / ("kn-chat-files-" + std::to_string(::getpid()));
    Folder() { fs::remove_all(path); }
    ~Folder() { fs::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(path, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(ChatFiles, NamesKeptInsideTheFolder) {
    const std::pair<const char*, const char*> cases[] = {
        {"report.pdf", "report.pdf"}, {"../../.bashrc", "bashrc"}, {"a/b\\c.txt", "c.txt"}, {"", "File"},
        {"..", "File"}, {"x\n\ty", "xy"}, {"/", "File"}};
    for (auto [name, kept] : cases) EXPECT_EQ(ChatFileIntake::safeName(name), kept) << name;
    EXPECT_LE(ChatFileIntake::safeName(std::string(500, 'a')).size(), 200u);
}

TEST(ChatFiles, WholeFilesKeptUnderFreeNamesOthersDropped) {
    dispatch::ManualClock clock;
    Folder folder;
    ChatFileIntake intake(folder.path);
    EXPECT_FALSE(intake.begin(kA, "x", -1, "S"));
    EXPECT_FALSE(intake.begin(kA, "x", ChatFileIntake::kMaxFileSize + 1, "S"));
    ASSERT_TRUE(intake.begin(kA, "notes.txt", 5, "S"));
    EXPECT_FALSE(intake.begin(kA, "again", 5, "S"));
    EXPECT_TRUE(intake.isFrom(kA, "S"));
    EXPECT_FALSE(intake.isFrom(kA, "T"));
    EXPECT_EQ(intake.piece(kA, b64("hel")), 0.6);
    EXPECT_EQ(intake.piece(kA, "not base64!"), std::nullopt);
    EXPECT_EQ(intake.piece(kA, b64("lo")), 1.0);
    EXPECT_EQ(intake.finish(kA), folder.path / "notes.txt");
    EXPECT_EQ(contents(folder.path / "notes.txt"), "hello");
    // The same name again gets a free one; nothing is overwritten.
    ASSERT_TRUE(intake.begin(kA, "notes.txt", 0, "S"));
    EXPECT_EQ(intake.finish(kA), folder.path / "notes 2.txt");
    // Growing past the announced size drops it; ending early keeps nothing.
    ASSERT_TRUE(intake.begin(kA, "big", 2, "S"));
    EXPECT_EQ(intake.piece(kA, b64("abc")), std::nullopt);
    EXPECT_FALSE(intake.isFrom(kA, "S"));
    ASSERT_TRUE(intake.begin(kB, "short", 4, "S"));
    intake.piece(kB, b64("ab"));
    EXPECT_EQ(intake.finish(kB), std::nullopt);
    // Silent for more than a minute: dropped.
    ASSERT_TRUE(intake.begin(kB, "slow", 4, "S"));
    clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(intake.dropStale().empty());
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(intake.dropStale(), std::vector<std::string>{kB});
    // The last call ended: what is still coming is closed and deleted.
    ASSERT_TRUE(intake.begin(kB, "half", 4, "S"));
    intake.piece(kB, b64("ab"));
    intake.reset();
    EXPECT_FALSE(intake.isFrom(kB, "S"));
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"notes 2.txt", "notes.txt"}));  // no parts left behind
}

TEST(ChatFiles, ReceivedFromOneSessionPassedOnToTheOtherCallParties) {
    dispatch::ManualClock clock;
    Folder folder;
    using Mode = ControlledSession::Mode;
    auto make = [](const char* id, Mode mode, bool connected) {
        auto s = std::make_shared<testing::SentSession>(id, TechnicianIdentity{}, mode, true);
        s->connected = connected;
        return s;
    };
    auto a = make("A", Mode::call, true), b = make("B", Mode::call, true), c = make("C", Mode::call, false),
         d = make("D", Mode::screen, true), extra = make("E", Mode::call, true);
    extra->extraOf = b;
    a->technician.name = "Anna";
    a->groupAgreed = true;
    std::vector<std::string> added, updates;
    HostControl::Parts parts;
    parts.chatFiles.sessions = [&] { return std::vector<std::shared_ptr<ControlledSession>>{a, b, c, d, extra}; };
    parts.chatFiles.intake = std::make_shared<ChatFileIntake>(folder.path);
    parts.chatFiles.hasMessage = [&](const std::string& id) {
        return std::any_of(added.begin(), added.end(), [&](const std::string& line) { return line.starts_with(id); });
    };
    parts.chatFiles.addIncomingFile = [&](const std::string& id, const std::string& name, std::int64_t size,
                                          const std::string& sender, const std::string& role) {
        added.push_back(id + " " + name + " " + std::to_string(size) + " " + sender + " " + role);
    };
    parts.chatFiles.updateFile = [&](const std::string&, const std::optional<fs::path>& saved, bool failed, double progress) {
        updates.push_back((saved ? saved->filename().string() : "-") + (failed ? " failed " : " ") + std::to_string(progress));
    };
    HostControl control(ControlDispatcher::Services{}, std::move(parts));
    auto send = [&](const std::shared_ptr<testing::SentSession>& s, const Json& m) {
        control.dispatcher.handleControlMessage(m, s, ControlFacts{});
        clock.runUntilIdle();
    };
    send(a, {{"t", "chat-file"}, {"id", kA}, {"name", "a.txt"}, {"size", 2}, {"relayed", true}, {"sender", "Ben"}});
    send(a, {{"t", "chat-file"}, {"id", kA}, {"name", "a.txt"}, {"size", 2}});  // announced twice: once
    send(b, {{"t", "chat-chunk"}, {"id", kA}, {"data", b64("x")}});             // not B's file
    send(a, {{"t", "chat-chunk"}, {"id", kA}});                                  // no data: still passed on
    send(a, {{"t", "chat-chunk"}, {"id", kA}, {"data", b64("ok")}});
    send(a, {{"t", "chat-file-end"}, {"id", kA}});
    send(a, {{"t", "chat-file"}, {"id", "not-a-uuid"}, {"size", 1}});
    send(d, {{"t", "chat-file"}, {"id", kB}, {"size", 1}});  // not a call
    EXPECT_EQ(added, std::vector<std::string>{kA + " a.txt 2 Ben participant"});
    EXPECT_EQ(updates, (std::vector<std::string>{"- 1.000000", "a.txt 1.000000"}));
    EXPECT_EQ(contents(folder.path / "a.txt"), "ok");
    EXPECT_EQ(b->types(), (std::vector<std::string>{"chat-file", "chat-chunk", "chat-chunk", "chat-file-end"}));
    EXPECT_TRUE(a->sent.empty());
    EXPECT_TRUE(c->sent.empty());
    EXPECT_TRUE(d->sent.empty());
    EXPECT_TRUE(extra->sent.empty());
}

}  // namespace
}  // namespace kn
