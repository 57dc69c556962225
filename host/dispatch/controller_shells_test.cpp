// Terminal messages driven through the program's dispatcher into a real controller and real shells:
// opening, typing, joining another technician's shell and closing keep the controller's lists in step.
#include "host/dispatch/controller_shells.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "host/controller/controller_test_support.h"
#include "host/dispatch/host_control.h"
#include "platform/clipboard/clipboard.h"
#include "platform/crypto/base64.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

// Shell output arrives on the shell's reader thread.
class LockedSession : public RecordingSession {
public:
    using RecordingSession::RecordingSession;
    void sendControl(const Json& message) override {
        std::lock_guard guard(lock_);
        all_.push_back(message);
    }
    std::vector<Json> of(const std::string& type) const {
        std::lock_guard guard(lock_);
        std::vector<Json> out;
        for (auto& m : all_)
            if (m.value("t", "") == type) out.push_back(m);
        return out;
    }
    // The shell output under the key so far, decoded.
    std::string output(const std::string& tid) const {
        std::string text;
        for (auto& m : of("term-out"))
            if (m.value("tid", "") == tid)
                if (auto bytes = crypto::base64Decode(m["d"].get<std::string>()))
                    text.append(bytes->begin(), bytes->end());
        return text;
    }

private:
    mutable std::mutex lock_;
    std::vector<Json> all_;
};

struct ShellsFixture : ControllerFixture {
    ShellsFixture() {
        ::setenv("SHELL", "/bin/sh", 1);
        host = &start();
        control = makeHostControl(nullptr, [this](const std::string& text, const Json&) { return board.writeTechnicianText(text); });
    }
    std::shared_ptr<LockedSession> tech(const std::string& id, const std::string& name) {
        auto s = std::make_shared<LockedSession>(id, TechnicianIdentity{}, Mode::terminal, true);
        s->technician.name = name;
        s->connected = true;
        return s;
    }
    void send(const std::shared_ptr<LockedSession>& s, Json message) {
        ControlFacts facts;
        facts.mode = s->mode;
        facts.allowControl = true;
        facts.permissions.terminal = true;
        facts.permissions.clipboard = true;
        control->dispatcher.handleControlMessage(message, s, facts);
        clock.runUntilIdle();
    }
    // Runs the main queue until the condition holds or five seconds of real time passed.
    template <class F>
    bool waitFor(F done) {
        for (int i = 0; i < 500; ++i) {
            clock.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    static std::string b64(std::string_view text) {
        return crypto::base64Encode(crypto::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }

    clipboard::FakeClipboard board;
    HostController* host = nullptr;
    std::shared_ptr<HostControl> control;
};

TEST(ControllerShells, OpenTypeJoinAndClose) {
    ShellsFixture f;
    auto ada = f.tech("aaaaaa1", "Ada"), bob = f.tech("bbbbbb2", "Bob");
    f.host->setSessions({ada, bob});

    f.send(ada, {{"t", "term-open"}, {"tid", "tab1"}, {"cols", 80}, {"rows", 24}});
    ASSERT_EQ(ada->of("term-opened").size(), 1u);
    ASSERT_TRUE(ada->terminals.contains("tab1"));
    auto shell = ada->terminals["tab1"];
    EXPECT_EQ(shell->ownerID, ada->id);

    f.send(ada, {{"t", "term-in"}, {"tid", "tab1"}, {"d", ShellsFixture::b64("echo kn-$((6*7))\n")}});
    EXPECT_TRUE(f.waitFor([&] { return ada->output("tab1").find("kn-42") != std::string::npos; })) << ada->output("tab1");

    // Bob's list offers Ada's shell under its controller key; joining it makes him a guest who sees output.
    auto lists = bob->of("term-list");
    ASSERT_FALSE(lists.empty());
    ASSERT_EQ(lists.back()["items"].size(), 1u);
    EXPECT_EQ(lists.back()["items"][0]["key"], shell->key);
    f.send(bob, {{"t", "term-open"}, {"tid", "b1"}, {"cols", 60}, {"rows", 20}, {"join", shell->key}});
    auto opened = bob->of("term-opened");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]["joined"], true);
    EXPECT_EQ(opened[0]["owner"], "Ada");
    EXPECT_TRUE(shell->hasGuest(bob->id));
    EXPECT_EQ(bob->terminals["b1"], shell);
    f.send(ada, {{"t", "term-in"}, {"tid", "tab1"}, {"d", ShellsFixture::b64("echo both-$((2+3))\n")}});
    EXPECT_TRUE(f.waitFor([&] { return bob->output("b1").find("both-5") != std::string::npos; })) << bob->output("b1");

    // The working folder comes from the shell itself.
    f.send(ada, {{"t", "term-in"}, {"tid", "tab1"}, {"d", ShellsFixture::b64("cd /tmp\n")}});
    EXPECT_TRUE(f.waitFor([&] {
        f.send(ada, {{"t", "term-cwd"}, {"tid", "tab1"}});
        auto cwd = ada->of("term-cwd");
        return !cwd.empty() && cwd.back()["path"] == "/tmp";
    }));

    // A joiner who names a key no list offered him is told no, and nothing is joined.
    f.send(bob, {{"t", "term-open"}, {"tid", "b2"}, {"cols", 60}, {"rows", 20}, {"join", "00000000"}});
    EXPECT_EQ(bob->of("term-opened").back()["joined"], false);
    EXPECT_FALSE(bob->terminals.contains("b2"));

    // The owner closes: the guest hears the end and both lists forget the shell.
    f.send(ada, {{"t", "term-close"}, {"tid", "tab1"}});
    EXPECT_FALSE(ada->terminals.contains("tab1"));
    EXPECT_TRUE(f.waitFor([&] {
        auto exits = bob->of("term-exit");
        return !exits.empty() && exits.back()["tid"] == "b1" && !bob->terminals.contains("b1");
    }));
    EXPECT_TRUE(f.host->allTerminals().empty());
}

// A shell handed back to a returning technician was never opened through the messages, yet it takes
// the technician's input and answers under the same key.
TEST(ControllerShells, HandedBackShellTakesInput) {
    ShellsFixture f;
    auto ada = f.tech("aaaaaa1", "Ada");
    f.host->setSessions({ada});
    auto t = HostTerminal::open(ada->id, "Ada", 1, 80, 24, nullptr);
    t->setReceiver(f.host->terminalOutput(ada, "tab1", t));
    ada->terminals["tab1"] = t;
    f.send(ada, {{"t", "term-in"}, {"tid", "tab1"}, {"d", ShellsFixture::b64("echo back-$((1+1))\n")}});
    EXPECT_TRUE(f.waitFor([&] { return ada->output("tab1").find("back-2") != std::string::npos; }));
    f.send(ada, {{"t", "term-close"}, {"tid", "tab1"}});
    EXPECT_FALSE(ada->terminals.contains("tab1"));
}

// The technician's clipboard text lands on the clipboard marked, and the controller's watch takes its
// change count as known, so it is not sent back; too much text is refused and changes nothing.
TEST(ControllerShells, TechnicianClipboardTextIsWrittenAndNotedAsKnown) {
    ShellsFixture f;
    auto ada = f.tech("aaaaaa1", "Ada");
    ada->mode = Mode::screen;
    f.host->setSessions({ada});
    f.host->clipboardChangeCount = 0;
    f.send(ada, {{"t", "clipboard"}, {"text", "paste me"}});
    EXPECT_EQ(f.board.read().text, "paste me");
    EXPECT_TRUE(f.board.read().fromTechnician);
    EXPECT_EQ(f.host->clipboardChangeCount, f.board.changeCount());
    const auto before = f.board.changeCount();
    f.send(ada, {{"t", "clipboard"}, {"text", std::string(clipboard::kMaxWriteText + 1, 'x')}});
    EXPECT_EQ(f.board.changeCount(), before);
    EXPECT_EQ(f.host->clipboardChangeCount, before);
}

}  // namespace
}  // namespace kn::testing
