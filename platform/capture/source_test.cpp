#include "platform/capture/source.h"

#include <gtest/gtest.h>

#include "testing/x_client.h"
#include "testing/xvfb.h"

namespace kn::capture {
namespace {

std::uint32_t pixelAt(const Image& image, int x, int y) {
    const std::uint8_t* p = image.data + std::size_t(y) * image.stride + std::size_t(x) * 4;
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

std::uint32_t pattern(int x, int y) { return std::uint32_t((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x ^ y) & 0xFF); }

class X11SourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.ok()) GTEST_SKIP() << "no Xvfb";
        client = std::make_unique<testing::XClient>(x.display());
        auto opened = openX11Source(x.display());
        ASSERT_TRUE(opened) << opened.error().message;
        source = std::move(*opened);
    }
    testing::Xvfb x{640, 480};
    std::unique_ptr<testing::XClient> client;
    std::unique_ptr<Source> source;
};

TEST_F(X11SourceTest, GrabsWhatAClientDrew) {
    client->window(100, 50, 200, 120, pattern);
    auto image = source->grab(Rect{100, 50, 200, 120});
    ASSERT_TRUE(image) << image.error().message;
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 200; x += 13) ASSERT_EQ(pixelAt(*image, x, y), pattern(x, y)) << x << "," << y;
    EXPECT_FALSE(source->grab(Rect{600, 0, 100, 10}));  // beyond the screen's edge
}

TEST_F(X11SourceTest, HeldImagesKeepTheirPixels) {
    auto w = client->window(0, 0, 64, 64, [](int, int) { return 0x112233u; });
    auto first = source->grab(Rect{0, 0, 64, 64});
    ASSERT_TRUE(first);
    client->fill(w, 0, 0, 64, 64, 0x445566);
    auto second = source->grab(Rect{0, 0, 64, 64});
    ASSERT_TRUE(second);
    EXPECT_NE(first->data, second->data);  // the first segment is still in use
    EXPECT_EQ(pixelAt(*first, 5, 5), 0x112233u);
    EXPECT_EQ(pixelAt(*second, 5, 5), 0x445566u);
}

TEST_F(X11SourceTest, OneChangeGivesOneDamageRectangle) {
    auto w = client->window(0, 0, 640, 480, [](int, int) { return 0u; });
    source->takeDamage();  // the first look starts the record
    client->fill(w, 10, 10, 100, 100, 0x808080);
    source->takeDamage();
    client->fill(w, 200, 100, 64, 64, 0xFF0000);
    auto rects = source->takeDamage();
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0], (Rect{200, 100, 64, 64}));
    EXPECT_TRUE(source->takeDamage().empty());
}

TEST_F(X11SourceTest, PointerAndCursor) {
    client->warp(123, 45);
    auto position = source->pointer();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->x, 123);
    EXPECT_EQ(position->y, 45);
    auto before = source->cursorImage();
    ASSERT_TRUE(before) << before.error().message;
    client->setCursorGlyph(68);  // the font's arrow-like "left_ptr"
    auto after = source->cursorImage();
    ASSERT_TRUE(after);
    EXPECT_NE(after->serial, before->serial);
    EXPECT_GT(after->width, 0);
    EXPECT_EQ(after->argb.size(), std::size_t(after->width) * after->height);
}

TEST_F(X11SourceTest, KeptOutWindowShowsWhatLiesBeneath) {
    auto below = client->window(0, 0, 300, 200, pattern);
    auto cover = client->window(50, 40, 100, 80, [](int, int) { return 0x00FF00u; });
    source->setKeptOut({cover}, false);
    // Redirection gives each window a fresh pixmap and an Expose; the client draws again.
    client->paint(below, 300, 200, pattern);
    client->paint(cover, 100, 80, [](int, int) { return 0x00FF00u; });
    auto image = source->grab(Rect{0, 0, 300, 200});
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 60, 50), pattern(60, 50));
    EXPECT_EQ(pixelAt(*image, 149, 119), pattern(149, 119));
    source->setKeptOut({}, false);
    image = source->grab(Rect{0, 0, 300, 200});
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 60, 50), 0x00FF00u);
}

// A window's place on the screen, and its own pixels also where another window covers it.
TEST_F(X11SourceTest, WindowPlaceAndItsOwnPixels) {
    auto shared = client->window(20, 30, 120, 90, pattern);
    auto cover = client->window(60, 50, 50, 40, [](int, int) { return 0x00FF00u; });
    EXPECT_EQ(source->windowRects({shared, cover, 4242}), (std::vector<Rect>{{20, 30, 120, 90}, {60, 50, 50, 40}}));
    auto image = source->grabWindow(shared);
    // Redirection gives the window a fresh pixmap and an Expose; the client draws again.
    client->paint(shared, 120, 90, pattern);
    image = source->grabWindow(shared);
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_EQ(image->width, 120);
    ASSERT_EQ(image->height, 90);
    EXPECT_EQ(pixelAt(*image, 50, 30), pattern(50, 30));  // under the cover
    EXPECT_FALSE(source->grabWindow(4242));
}

TEST(SyntheticSourceTest, FillsAndRecordsChanges) {
    SyntheticSource s(32, 16);
    s.fill(Rect{4, 4, 8, 8}, 0xABCDEF);
    auto image = s.grab(Rect{0, 0, 32, 16});
    ASSERT_TRUE(image);
    EXPECT_EQ(pixelAt(*image, 5, 5), 0xABCDEFu);
    EXPECT_EQ(pixelAt(*image, 0, 0), 0u);
    EXPECT_EQ(s.takeDamage(), (std::vector<Rect>{{4, 4, 8, 8}}));
    EXPECT_TRUE(s.takeDamage().empty());
}

}  // namespace
}  // namespace kn::capture
