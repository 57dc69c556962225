// The system clipboard on a private X server, with xclip as the other client.
#include "platform/clipboard/clipboard.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QBuffer>
#include <QClipboard>
#include <QColor>
#include <QImage>
#include <QMimeData>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "testing/xvfb.h"

namespace kn::clipboard {
namespace {

class SystemClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        xvfb = new testing::Xvfb(320, 200);
        if (!xvfb->ok()) return;
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "kn_clipboard_test";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app;
        delete xvfb;
    }
    void SetUp() override {
        if (!app) GTEST_SKIP() << "no X server";
        board = makeSystemClipboard();
        ASSERT_TRUE(board);
        dir = std::filesystem::temp_directory_path() / ("kn-clip-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Runs the event loop until the condition holds (five seconds at most).
    template <class F>
    static bool spin(F done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            QGuiApplication::sync();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Reads on another thread, as the host's clipboard queue does, while this thread serves the selection.
    Content readOffMain() {
        auto result = std::async(std::launch::async, [this] { return board->read(); });
        spin([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    }
    int xclip(const std::string& args) const { return xvfb->run("xclip", args); }

    static inline testing::Xvfb* xvfb = nullptr;
    static inline QGuiApplication* app = nullptr;
    std::unique_ptr<Clipboard> board;
    std::filesystem::path dir;
};

TEST_F(SystemClipboardTest, TextFromAnotherClientCountsAndReadsOffTheMainThread) {
    std::ofstream(dir / "t.txt") << "copied by the customer";
    const auto before = board->changeCount();
    ASSERT_EQ(xclip("-selection clipboard -i " + (dir / "t.txt").string()), 0);
    ASSERT_TRUE(spin([&] { return board->changeCount() > before; }));
    auto content = readOffMain();
    EXPECT_EQ(content.text, "copied by the customer");
    EXPECT_FALSE(content.fromTechnician);
    EXPECT_FALSE(content.png);
}

TEST_F(SystemClipboardTest, TechnicianTextCarriesTheMarkerAndOthersSeeTheText) {
    const auto before = board->changeCount();
    auto count = board->writeTechnicianText("from the technician \xC3\xA9");
    ASSERT_TRUE(count);
    EXPECT_GT(*count, before);
    auto content = readOffMain();
    EXPECT_TRUE(content.fromTechnician);
    EXPECT_EQ(content.text, "from the technician \xC3\xA9");
    // Too much text is refused and changes nothing.
    EXPECT_FALSE(board->writeTechnicianText(std::string(kMaxWriteText + 1, 'x')));
    EXPECT_EQ(board->changeCount(), *count);
}

// A password manager's secret is seen as concealed; another computer's text goes there unmarked; files
// offered are fetched only when pasted, and a paste then gets their local paths.
TEST_F(SystemClipboardTest, ConcealedKindsPlainTextAndPromisedFiles) {
    auto* secret = new QMimeData;
    secret->setText("hunter2");
    secret->setData(kPasswordHintType, "secret");
    QGuiApplication::clipboard()->setMimeData(secret, QClipboard::Clipboard);
    EXPECT_TRUE(board->kinds().concealed);

    auto count = board->writeText("from the other computer");
    ASSERT_TRUE(count);
    EXPECT_FALSE(board->kinds().concealed);
    auto content = board->read();
    EXPECT_EQ(content.text, "from the other computer");
    EXPECT_FALSE(content.fromTechnician);

    std::ofstream(dir / "a b.txt") << "x";
    int fetched = 0;
    auto offered = board->offerFiles(1, [&](const std::vector<std::string>&) {
        ++fetched;
        return std::vector<std::string>{(dir / "a b.txt").string()};
    });
    EXPECT_GT(offered, *count);
    EXPECT_EQ(fetched, 0);
    EXPECT_TRUE(board->kinds().files);
    EXPECT_EQ(fetched, 0);
    // Read as a pasting program reads it (in this process: Qt does not serve our selection to other
    // clients while a test holds the event loop, the problem noted with the host's reads).
    auto pasted = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)->data("text/uri-list");
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(pasted.toStdString(), "file://" + dir.string() + "/a%20b.txt");
    auto gnome = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard)->data("x-special/gnome-copied-files");
    EXPECT_EQ(gnome.toStdString(), "copy\nfile://" + dir.string() + "/a%20b.txt");
}

// Text written with rich kinds offers them to a pasting program, and they are read back beside the
// text off the main thread. (In-process: on one X server, after another client's copy was read here,
// the toolkit misses the kinds of the next client's copy within this test program.)
TEST_F(SystemClipboardTest, RichKindsWrittenAndRead) {
    RichData written;
    written.html = "<i>slanted</i>";
    written.rtf = "{\\rtf1 slanted}";
    ASSERT_TRUE(board->writeTechnicianText("slanted", written));
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    EXPECT_EQ(data->text().toStdString(), "slanted");
    EXPECT_EQ(data->html().toStdString(), "<i>slanted</i>");
    EXPECT_EQ(data->data("text/rtf").toStdString(), "{\\rtf1 slanted}");
    EXPECT_TRUE(board->read().fromTechnician);

    auto result = std::async(std::launch::async, [this] { return board->readRich(); });
    spin([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    auto rich = result.get();
    EXPECT_EQ(rich.html, "<i>slanted</i>");
    EXPECT_EQ(rich.rtf, "{\\rtf1 slanted}");

    // Plain text from another computer carries no rich kinds of an earlier copy.
    ASSERT_TRUE(board->writeText("plain"));
    EXPECT_TRUE(board->readRich().empty());
}

// A picture put there is offered as the same PNG and as an image; bytes that are no picture are refused.
TEST_F(SystemClipboardTest, APictureReachesAnotherProgramAsPng) {
    QImage image(6, 4, QImage::Format_RGBA8888);
    image.fill(QColor(200, 30, 60));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const std::string png(bytes.constData(), std::size_t(bytes.size()));
    const auto before = board->changeCount();
    auto count = board->writeImage(png);
    ASSERT_TRUE(count);
    EXPECT_GT(*count, before);
    // Read as a pasting program reads it, in this process (see above: Qt does not serve our selection to
    // other clients while a test holds the event loop).
    auto* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->data("image/png").toStdString(), png);
    EXPECT_EQ(qvariant_cast<QImage>(data->imageData()).pixelColor(5, 3), QColor(200, 30, 60));
    EXPECT_EQ(readOffMain().png, png);
    EXPECT_FALSE(board->writeImage("not a picture"));
    EXPECT_EQ(board->changeCount(), *count);
}

TEST(FakeClipboard, CountsAndMarks) {
    FakeClipboard board;
    Content copied;
    copied.text = "a";
    board.set(copied);
    EXPECT_EQ(board.changeCount(), 1);
    EXPECT_EQ(board.writeTechnicianText("b"), 2);
    EXPECT_TRUE(board.read().fromTechnician);
    EXPECT_FALSE(board.writeTechnicianText(std::string(kMaxWriteText + 1, 'x')));
}

}  // namespace
}  // namespace kn::clipboard
