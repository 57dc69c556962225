// The copy-text window on the offscreen platform with a stand-in reader: what a reading copies and
// says, and that only the newest reading counts.

#include "viewer/ui/screen_text_window.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kn {
namespace {

TEST(ScreenTextWindow, ReadingsCopyTheirTextAndOnlyTheNewestCounts) {
    std::vector<std::string> copied;
    std::atomic<int> calls{0};
    auto saved = ScreenTextWindow::reader();
    ScreenTextWindow::reader() = [&](const QImage& picture) -> std::string {
        const int n = ++calls;
        if (n == 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // overtaken by the third
        if (picture.width() == 10) return "";
        return n == 1 ? "one line" : n == 2 ? "late" : "a\nb\nc";
    };
    EXPECT_FALSE(ScreenTextWindow::present(std::nullopt, "Office", nullptr, {}));
    QImage picture(400, 300, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    QPointer<ScreenTextWindow> w = ScreenTextWindow::present(picture, "Office", nullptr, [&](const std::string& t) { copied.push_back(t); });
    ASSERT_TRUE(w);
    EXPECT_EQ(w->windowTitle(), "Copy Text – Office");
    EXPECT_EQ(w->hint(), "Drag over the text to copy it.");
    EXPECT_GE(w->width(), 640);
    w->readAll();
    EXPECT_EQ(w->hint(), "Reading…");
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->hint() != "Reading…"; }, 5000));
    EXPECT_EQ(w->hint(), "Copied.");
    EXPECT_EQ(w->found(), "one line");
    w->readSelection(QRect(0, 0, 100, 100));  // slow, then overtaken
    w->readSelection(QRect(10, 10, 200, 100));
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls == 3 && w->hint() != "Reading…"; }, 5000));
    QTest::qWait(200);
    EXPECT_EQ(w->hint(), "Copied: 3 lines.");
    EXPECT_EQ(copied, (std::vector<std::string>{"one line", "a\nb\nc"}));
    w->readSelection(QRect(0, 0, 10, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->hint() != "Reading…"; }, 5000));
    EXPECT_EQ(w->hint(), "No text found there – drag over it again.");
    EXPECT_EQ(copied.size(), 2u);  // the clipboard is left alone
    w->readSelection(QRect(500, 500, 10, 10));  // outside the picture: nothing
    EXPECT_EQ(w->readings(), 4);
    w->close();
    ScreenTextWindow::reader() = saved;
}

}  // namespace
}  // namespace kn
