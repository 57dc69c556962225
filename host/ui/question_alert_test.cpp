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

TEST(QuestionAlert, OnePanelOfEachKindAndTheOwnersCloseAnswersNothing) {
    std::vector<std::string> answers;
    QPointer<QWidget> mic = ui::showMicQuestion("Ana", [&](bool a) { answers.push_back(a ? "mic yes" : "mic no"); });
    QPointer<QWidget> files = ui::showFilesQuestion("Ana", [&](bool a) { answers.push_back(a ? "files yes" : "files no"); });
    EXPECT_TRUE(mic->isVisible() && files->isVisible());  // both kinds at once
    EXPECT_EQ(qobject_cast<QMessageBox*>(mic.data())->text(), "Ana would like to hear you through your microphone");
    EXPECT_EQ(qobject_cast<QMessageBox*>(files.data())->text(), "Ana would like to open files on this computer");
    // A second microphone question replaces the first, which never answers.
    QPointer<QWidget> mic2 = ui::showMicQuestion("Ben", [&](bool a) { answers.push_back(a ? "mic2 yes" : "mic2 no"); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(!mic || !mic->isVisible());
    button(files, "Allow")->click();
    ui::closeMicQuestion();  // the 30 s ran out
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, std::vector<std::string>{"files yes"});
}

}  // namespace
}  // namespace kn
