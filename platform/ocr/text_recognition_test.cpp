// One reading of a rendered three-line picture (a pinned font), and pictures with nothing to read.

#include "platform/ocr/text_recognition.h"

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>

namespace kn::ocr {
namespace {

TEST(TextRecognition, ReadsThreeRenderedLines) {
    QImage picture(900, 300, QImage::Format_ARGB32);
    picture.fill(Qt::white);
    {
        QPainter p(&picture);
        p.setPen(Qt::black);
        p.setFont(QFont("DejaVu Sans", 28));
        p.drawText(40, 70, "Invoice number 4711");
        p.drawText(40, 150, "Printer offline");
        p.drawText(40, 230, "Restart the computer");
    }
    auto lines = recognizeLines(picture.constBits(), picture.width(), picture.height(), static_cast<int>(picture.bytesPerLine()));
    ASSERT_EQ(lines.size(), 3u);
    // Top line first, with a box in the upper part of the picture (origin bottom left).
    std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.y > b.y; });
    EXPECT_EQ(lines[0].text, "Invoice number 4711");
    EXPECT_EQ(lines[1].text, "Printer offline");
    EXPECT_EQ(lines[2].text, "Restart the computer");
    EXPECT_GT(lines[0].y, 0.6);
    EXPECT_LT(lines[2].y, 0.3);
    for (const auto& l : lines) {
        EXPECT_GT(l.width, 0.2);
        EXPECT_GT(l.height, 0.03);
    }
    QImage blank(200, 100, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_TRUE(recognizeLines(blank.constBits(), 200, 100, static_cast<int>(blank.bytesPerLine())).empty());
    EXPECT_TRUE(recognizeLines(nullptr, 0, 0, 0).empty());
}

}  // namespace
}  // namespace kn::ocr
