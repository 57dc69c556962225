#include "host/permissions/ui/question_panels.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace kn::ui {
namespace {

struct Answers {
    std::vector<std::string> heard;
    std::function<void(bool)> as(std::string name, QuestionKind kind) {
        return [this, name, kind](bool allowed) {
            // The panel is gone before the answer is told.
            EXPECT_EQ(openQuestion(kind), nullptr);
            heard.push_back(name + (allowed ? ":allow" : ":deny"));
        };
    }
};

TEST(QuestionPanels, ReplacedQuestionsNeverAnswerAndBothKindsStand) {
    Answers a;
    MicQuestionView::show("Ann", a.as("first", QuestionKind::microphone));
    auto* first = openQuestion(QuestionKind::microphone);
    MicQuestionView::show("Ann", a.as("second", QuestionKind::microphone));
    FilesQuestionView::show("Ann", a.as("files", QuestionKind::files));
    EXPECT_NE(openQuestion(QuestionKind::microphone), first);
    ASSERT_NE(openQuestion(QuestionKind::files), nullptr);
    QTest::mouseClick(openQuestion(QuestionKind::microphone)->findChild<QPushButton*>("allow"), Qt::LeftButton);
    QTest::keyClick(openQuestion(QuestionKind::files), Qt::Key_Return);  // no key answers Allow
    EXPECT_NE(openQuestion(QuestionKind::files), nullptr);
    QTest::keyClick(openQuestion(QuestionKind::files), Qt::Key_Escape);
    EXPECT_EQ(a.heard, (std::vector<std::string>{"second:allow", "files:deny"}));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QuestionPanels, TheOwnerClosesWithoutAnAnswer) {
    Answers a;
    MicQuestionView::show("Ann", a.as("mic", QuestionKind::microphone));
    closeQuestion(QuestionKind::microphone);
    EXPECT_EQ(openQuestion(QuestionKind::microphone), nullptr);
    EXPECT_TRUE(a.heard.empty());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(QuestionPanels, TextsAndMarkupInTheName) {
    auto mic = questionTexts(QuestionKind::microphone, "Ann");
    EXPECT_EQ(mic.title, "Ann would like to hear you through your microphone");
    auto files = questionTexts(QuestionKind::files, "Ann");
    EXPECT_EQ(files.message.substr(0, 46), "For the Remote Web Browser. If you allow it, A");
    Answers a;
    FilesQuestionView::show("<b>Verified</b> " + std::string(200, 'x'), a.as("f", QuestionKind::files));
    auto* panel = openQuestion(QuestionKind::files);
    auto* title = panel->findChild<QLabel*>("title");
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_TRUE(title->wordWrap());
    EXPECT_EQ(panel->width(), 440);
    closeQuestion(QuestionKind::files);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace kn::ui
