// The clipboard reaching the technicians, against a scripted clipboard.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "host/controller/controller_test_support.h"
#include "host/controller/clipboard_reader.h"

namespace kn::testing {
namespace {

using Mode = ControlledSession::Mode;

struct Clip {
    std::mutex lock;
    std::int64_t count = 1;
    ClipboardRead content;
    int reads = 0;
    void copy(ClipboardRead c) {
        std::lock_guard g(lock);
        content = std::move(c);
        content.changeCount = ++count;
    }
};

struct ImageSession : RecordingSession {
    using RecordingSession::RecordingSession;
    bool takesClipboardImages() const override { return takesImages; }
    void sendClipboardImage(const std::string& png) override { images.push_back(png); }
    bool takesImages = true;
    std::vector<std::string> images;
};

struct ClipboardFixture : ControllerFixture {
    ClipboardFixture() {
        services.readClipboard = [this](std::int64_t known, bool curtain, bool) {
            std::lock_guard g(clip.lock);
            ++clip.reads;
            ClipboardRead r;
            r.changeCount = clip.count;
            if (known != clip.count && !curtain) r = clip.content, r.changeCount = clip.count;
            return r;
        };
    }
    std::shared_ptr<ImageSession> viewer(bool clipboard = true) {
        auto s = std::make_shared<ImageSession>("s" + std::to_string(host->sessions.size() + 1), TechnicianIdentity{},
                                                Mode::screen, true);
        s->connected = true;
        s->permissions.clipboard = clipboard;
        auto list = host->sessions;
        list.push_back(s);
        host->setSessions(list);
        return s;
    }
    // One tick, and the read it started coming back from the clipboard queue.
    void tick() {
        int before;
        {
            std::lock_guard g(clip.lock);
            before = clip.reads;
        }
        clock.advance(std::chrono::milliseconds(800));
        for (int i = 0; i < 400; ++i) {
            clock.runUntilIdle();
            {
                std::lock_guard g(clip.lock);
                if (clip.reads > before && !host->clipboardReading) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    static std::vector<Json> of(const RecordingSession& s, const std::string& type) {
        std::vector<Json> out;
        for (auto& m : s.controls)
            if (m["t"] == type) out.push_back(m);
        return out;
    }
    Clip clip;
};

ClipboardRead text(const std::string& t) {
    ClipboardRead r;
    r.text = t;
    return r;
}

TEST(Clipboard, OnlyWhatIsCopiedWhileSomeoneMaySee) {
    ClipboardFixture f;
    f.start();
    f.clip.copy(text("before anyone"));
    auto s = f.viewer(false);
    f.tick();
    f.tick();
    EXPECT_TRUE(ClipboardFixture::of(*s, "clipboard").empty());
    // Granting the permission later does not send the old clipboard, only the next copy.
    s->permissions.clipboard = true;
    f.tick();
    EXPECT_TRUE(ClipboardFixture::of(*s, "clipboard").empty());
    f.clip.copy(text("first"));
    f.clip.copy(text("second"));  // two copies within one tick: only what is there at the read
    f.tick();
    auto sent = ClipboardFixture::of(*s, "clipboard");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["text"], "second");
    f.tick();
    EXPECT_EQ(ClipboardFixture::of(*s, "clipboard").size(), 1u);
    // Text too long for a message goes no other way here: nothing is sent rather than a cut text.
    f.clip.copy(text(std::string(60'001, 'x')));
    f.tick();
    EXPECT_EQ(ClipboardFixture::of(*s, "clipboard").size(), 1u);
}

TEST(Clipboard, FilesOverImageOverText) {
    ClipboardFixture f;
    f.start();
    auto all = f.viewer();
    auto noFiles = f.viewer();
    noFiles->permissions.files = false;
    auto noImages = f.viewer();
    noImages->takesImages = false;
    noImages->allowControl = false;
    f.tick();
    auto dir = f.dir / "copied";
    std::filesystem::create_directories(dir / "inner");
    std::ofstream(dir / "a.txt") << "12345";
    std::filesystem::resize_file(dir / "a.txt", 5);
    {
        std::ofstream(dir / "inner" / "big.bin");
    }
    std::filesystem::resize_file(dir / "inner" / "big.bin", 60'000'000);  // sparse: costs no disk
    ClipboardRead files;
    files.files = {(dir / "a.txt").string(), (dir / "inner").string()};
    files.png = "PNG";
    files.text = "text";
    f.clip.copy(files);
    f.tick();
    for (int i = 0; i < 200 && ClipboardFixture::of(*all, "clipfiles").empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        f.clock.runUntilIdle();
    }
    auto sent = ClipboardFixture::of(*all, "clipfiles");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["size"], 50'000'001);
    EXPECT_EQ(sent[0]["paths"].size(), 2u);
    EXPECT_TRUE(ClipboardFixture::of(*noFiles, "clipfiles").empty());
    EXPECT_TRUE(ClipboardFixture::of(*noImages, "clipfiles").empty());
    EXPECT_TRUE(all->images.empty());
    EXPECT_TRUE(ClipboardFixture::of(*all, "clipboard").empty());

    ClipboardRead image;
    image.png = "PNG";
    image.text = "alt";
    f.clip.copy(image);
    f.tick();
    EXPECT_EQ(all->images, std::vector<std::string>{"PNG"});
    EXPECT_TRUE(noImages->images.empty());
    EXPECT_TRUE(ClipboardFixture::of(*all, "clipboard").empty());
}

TEST(Clipboard, MeasuresFilesLikeFind) {
    auto dir = std::filesystem::temp_directory_path() / ("kn-clip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "x" / "y");
    for (int i = 0; i < 5; ++i) std::ofstream(dir / "x" / ("f" + std::to_string(i))) << std::string(1000 * (i + 1), 'a');
    std::ofstream(dir / "x" / "y" / "g") << std::string(4321, 'b');
    std::filesystem::create_directory_symlink(dir / "x", dir / "x" / "y" / "loop");
    auto size = HostController::measureClipboardFiles({dir.string()});
    // The regular files' sizes as find reports them, links not followed.
    FILE* p = popen(("find " + dir.string() + " -type f -printf '%s\\n' | awk '{s+=$1} END {print s}'").c_str(), "r");
    long long found = 0;
    ASSERT_EQ(fscanf(p, "%lld", &found), 1);
    pclose(p);
    EXPECT_EQ(size, found);
    EXPECT_EQ(size, 15'000 + 4321);
    EXPECT_EQ(HostController::measureClipboardFiles({(dir / "missing").string()}), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kn::testing

namespace kn::testing {
namespace {

TEST(ClipboardReader, ReadsOnlyWhatChangedAndWasTheCustomers) {
    clipboard::FakeClipboard board;
    clipboard::Content copied;
    copied.text = "customer text";
    board.set(copied);  // count 1
    struct Case {
        const char* name;
        std::int64_t known;
        bool curtain;
        bool hasText;
    };
    for (auto c : {Case{"unchanged", 1, false, false}, Case{"changed", 0, false, true},
                   Case{"hidden screen", 0, true, false}}) {
        auto read = readClipboardFrom(board, c.known, c.curtain);
        EXPECT_EQ(read.changeCount, 1) << c.name;
        EXPECT_EQ(read.text.has_value(), c.hasText) << c.name;
    }
    // The technician's own text moves the count but is never read back.
    ASSERT_EQ(board.writeTechnicianText("technician text"), 2);
    auto own = readClipboardFrom(board, 1, false);
    EXPECT_EQ(own.changeCount, 2);
    EXPECT_FALSE(own.text);
    // Files win over an image over text.
    copied.files = {"/tmp/a"};
    copied.png = "png";
    board.set(copied);
    auto files = readClipboardFrom(board, 2, false);
    EXPECT_EQ(files.files, std::vector<std::string>{"/tmp/a"});
    EXPECT_FALSE(files.png);
    EXPECT_FALSE(files.text);
}

}  // namespace
}  // namespace kn::testing
