// The remote computer's files on the system clipboard of a private X server, pasted by another program
// (xclip) while the file channel (a fake) takes its time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>

#include "platform/clipboard/clipboard.h"
#include "platform/notify/notification_center.h"
#include "testing/main_loop.h"
#include "testing/xvfb.h"
#include "viewer/remote_clip_files.h"
#include "viewer/viewer_test_fixture.h"

// After the fakes: Qt's keywords would take their field names.
#include <QCoreApplication>
#include <QGuiApplication>

namespace kn {
namespace {

using namespace std::chrono_literals;

// What xclip prints for the clipboard's target; runs on its own thread while this one serves.
std::future<std::string> xclipOut(const std::string& target) {
    return std::async(std::launch::async, [target] {
        std::string out;
        auto command = "xclip -o -selection clipboard -t " + target + " 2>/dev/null";
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char chunk[4096];
            for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
            ::pclose(pipe);
        }
        return out;
    });
}

std::string served(std::future<std::string> pasted) {
    EXPECT_TRUE(testing::runUntil([&] { return pasted.wait_for(0s) == std::future_status::ready; }, 40s));
    return pasted.wait_for(0s) == std::future_status::ready ? pasted.get() : std::string();
}

// The X server and the application of this program (its own main: the X platform's event handling
// must belong to the first application object, or the selection is never served).
testing::Xvfb* xvfb = nullptr;
QGuiApplication* app = nullptr;

class XclipPaste : public ::testing::Test {
protected:
    void SetUp() override {
        if (!app || std::system("command -v xclip >/dev/null") != 0) GTEST_SKIP() << "no X server or no xclip";
        RemoteClipFiles::current().reset();
        RemoteClipFiles::quitting() = false;
        auto& v = parts.make();
        parts.connected();
        v.services.clipboard = std::shared_ptr<clipboard::Clipboard>(clipboard::makeSystemClipboard());
    }
    void TearDown() override { RemoteClipFiles::current().reset(); }

    ViewerController& viewer() { return *parts.viewer; }
    fakes::Probes& files() { return *parts.fx.probes; }
    std::shared_ptr<RemoteClipFiles> offer(std::vector<std::string> paths, std::int64_t size) {
        viewer().takeRemoteClipFiles({{"t", "clipfiles"}, {"paths", paths}, {"size", size}});
        return viewer().clip.remoteClip;
    }
    void answerFetches() { test::answerFetches(files(), "content"); }
    static std::string uri(const std::filesystem::path& path) { return "file://" + path.string(); }

    kn::test::ViewerParts parts;
};

// Fetched within 1.5 s: xclip gets the local copy's URL, and nothing is shown.
TEST_F(XclipPaste, AFastPasteShowsNothing) {
    auto o = offer({"/home/c/report.pdf"}, 7);
    ASSERT_TRUE(o);
    dispatch::RepeatingTimer channel(dispatch::mainQueue(), 300ms, [this] { answerFetches(); });
    auto pasted = served(xclipOut("text/uri-list"));
    EXPECT_EQ(pasted, uri(o->dir / "report.pdf"));
    EXPECT_FALSE(viewer().session.notice);
    EXPECT_TRUE(parts.fx.notes->posted.empty());
    EXPECT_EQ(served(xclipOut(clipboard::kPromisedItemType)), "0\n");
    o->retire(*viewer().services.clipboard);
    EXPECT_FALSE(std::filesystem::exists(o->dir));
}

// A large file that comes slowly: the paste gives up by its projection (xclip gets nothing), and the
// file lands on the clipboard when it is here, for the next paste.
TEST_F(XclipPaste, ASlowPasteGivesUpAndLandsLater) {
    auto o = offer({"/home/c/disk.img"}, 100'000'000);
    ASSERT_TRUE(o);
    const auto began = dispatch::now();
    dispatch::RepeatingTimer progress(dispatch::mainQueue(), 50ms, [&] {
        const double seconds = std::chrono::duration<double>(dispatch::now() - began).count();
        files().transfers = {{(o->dir / "disk.img").string(), std::int64_t(seconds * 1e6), 100'000'000, false, false}};
    });
    EXPECT_EQ(served(xclipOut("text/uri-list")), "");
    EXPECT_TRUE(o->later);
    EXPECT_LT(dispatch::now() - began, 10s);
    EXPECT_EQ(viewer().session.notice, "Copying disk.img from the remote clipboard…");

    answerFetches();
    // Once the files are on the clipboard as they are, the offer itself retires (the clipboard let go of it).
    ASSERT_TRUE(testing::runUntil([&] { return o->handedOver && o->retired; }));
    EXPECT_EQ(served(xclipOut("text/uri-list")), uri(o->dir / "disk.img") + "\r\n");  // the toolkit ends each line
    EXPECT_EQ(viewer().session.notice, "disk.img on your clipboard: paste with Ctrl+V in the file manager.");
    EXPECT_TRUE(std::filesystem::exists(o->dir / "disk.img"));
    std::filesystem::remove_all(o->dir);
}

// Another program copies: the offer retires and its folder goes; quitting empties the clipboard of an
// offer not fetched yet.
TEST_F(XclipPaste, AForeignCopyRetiresAndQuitEmpties) {
    auto o = offer({"/home/c/a.txt", "/home/c/b.txt"}, 10);
    ASSERT_TRUE(o);
    dispatch::RepeatingTimer channel(dispatch::mainQueue(), 100ms, [this] { answerFetches(); });
    EXPECT_EQ(served(xclipOut("text/uri-list")), uri(o->dir / "a.txt") + "\r\n" + uri(o->dir / "b.txt"));
    ASSERT_TRUE(std::filesystem::exists(o->dir / "a.txt"));
    ASSERT_EQ(std::system("echo other | xclip -i -selection clipboard"), 0);
    EXPECT_TRUE(testing::runUntil([&] { return o->retired; }));
    EXPECT_FALSE(std::filesystem::exists(o->dir));
    EXPECT_EQ(served(xclipOut("UTF8_STRING")), "other\n");

    auto unfetched = offer({"/home/c/c.txt"}, 10);
    ASSERT_TRUE(unfetched);
    NotificationCenter::shared().post("KestrelonQuitUnderWay");
    EXPECT_TRUE(testing::runUntil([&] { return unfetched->retired; }));
    EXPECT_FALSE(viewer().services.clipboard->kinds().files);
    EXPECT_EQ(served(xclipOut("text/uri-list")), "");
    RemoteClipFiles::quitting() = false;
}

}  // namespace
}  // namespace kn

int main(int argc, char** argv) {
    kn::testing::Xvfb xvfb(320, 200);
    std::unique_ptr<QGuiApplication> app;
    if (xvfb.ok()) {
        ::setenv("DISPLAY", xvfb.display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app = std::make_unique<QGuiApplication>(argc, argv);
        kn::xvfb = &xvfb;
        kn::app = app.get();
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    kn::RemoteClipFiles::current().reset();
    return result;
}
