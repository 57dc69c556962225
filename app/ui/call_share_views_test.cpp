#include "app/ui/call_share_views.h"

#include <QApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace kn::ui {
namespace {

using Candidate = hostside::ShareCandidate;

TEST(SharePicker, AChoiceAnswersOnceAndACancelPicksNothing) {
    Candidate screen;
    Candidate window{Candidate::Kind::window, 77, "Notes", "Editor", 5, 300, 200};
    std::vector<std::optional<Candidate>> picked;
    {
        SharePickerView picker({screen, window}, [&](std::optional<Candidate> c) { picked.push_back(c); });
        ASSERT_EQ(picker.list()->count(), 2);
        EXPECT_EQ(picker.list()->item(0)->text(), QStringLiteral("Entire Screen"));
        EXPECT_EQ(picker.list()->item(1)->text(), QString::fromUtf8("Notes \u2014 Editor"));
        picker.list()->setCurrentRow(1);
        picker.accept();
        picker.reject();  // a second answer is not given
    }
    {
        SharePickerView picker({screen}, [&](std::optional<Candidate> c) { picked.push_back(c); });
        picker.reject();
    }
    EXPECT_EQ(picked, (std::vector<std::optional<Candidate>>{window, std::nullopt}));
    Candidate named;
    named.title = "DP-1";
    EXPECT_EQ(SharePickerView::label(named), QStringLiteral("Entire Screen (DP-1)"));
}

TEST(SharingNote, ShowsTheTextAndItsStopButtonStops) {
    int stops = 0;
    SharingNoteView::showNote("You're sharing your screen", [&] { ++stops; });
    auto* shown = SharingNoteView::current();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->text(), QStringLiteral("You're sharing your screen"));
    EXPECT_TRUE(SharingNoteView::shownNumber());
    QTest::mouseClick(shown->stopButton(), Qt::LeftButton);
    EXPECT_EQ(stops, 1);
    SharingNoteView::hideNote();
    EXPECT_FALSE(shown->isVisible());
    EXPECT_FALSE(SharingNoteView::shownNumber());
    SharingNoteView::showNote("You're sharing \u201CNotes\u201D", [] {});
    EXPECT_EQ(SharingNoteView::current(), shown) << "one note, used again";
    SharingNoteView::hideNote();
}

}  // namespace
}  // namespace kn::ui
