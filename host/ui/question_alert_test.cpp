#include "host/ui/question_alert.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>

namespace kn {
namespace {

QAbstractButton* button(QWidget* box, const QString& text) {
    for (auto* b : box->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(QuestionAlert, ScreenOfferAnswersOnce) {
    std::vector<bool> answers;
    QPointer<QWidget> box = ui::askToWatchScreen("Ana", [&](bool watch) { answers.push_back(watch); });
    auto* message = qobject_cast<QMessageBox*>(box.data());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text(), "Ana wants to show you their screen");
    EXPECT_EQ(message->informativeText(), "A window opens with their screen. You only watch; you can close it any time.");
    button(box, "Watch")->click();
    EXPECT_EQ(answers, std::vector<bool>{true});
    QPointer<QWidget> second = ui::askToWatchScreen("Ben", [&](bool watch) { answers.push_back(watch); });
    QTest::keyClick(second, Qt::Key_Escape);  // "Not Now"
    QPointer<QWidget> third = ui::askToWatchScreen("Cy", [&](bool watch) { answers.push_back(watch); });
    third->close();
    EXPECT_EQ(answers, (std::vector<bool>{true, false, false}));
}

}  // namespace
}  // namespace kn
