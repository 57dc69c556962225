#include "host/ui/call_window_view.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

namespace kn::ui {
namespace {

QPushButton* button(QWidget* w, const QString& text) {
    for (auto* b : w->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

TEST(CallWindowView, ShowsTheCallAndItsButtonsReachTheHooks) {
    CallWindowView view;
    std::vector<std::string> done;
    view.onMute = [&] { done.push_back("mute"); };
    view.onCamera = [&](bool on) { done.push_back(on ? "camera on" : "camera off"); };
    view.onResume = [&] { done.push_back("resume"); };
    view.onEnd = [&] { done.push_back("end"); };
    std::vector<std::string> sent;
    std::vector<std::pair<std::string, std::string>> lines{{"Ana", "Hello"}};
    view.attachRoom({[&] { return lines; }, [] { return std::string("Chat"); },
                     [&](const std::string& text) {
                         sent.push_back(text);
                         lines.emplace_back("You", text);
                     }});

    CustomerCallWindow::State state;
    state.name = "Ana";
    state.since = dispatch::wallNow();
    state.micOn = true;
    state.canCamera = true;
    state.held = true;
    state.shared = CustomerCallWindow::Shared{"window", "Notes", ""};
    state.problem = "No camera found.";
    view.update(state, nullptr, nullptr, {}, nullptr);
    view.show();
    auto* w = view.widget();
    EXPECT_EQ(w->windowTitle(), "Ana");
    EXPECT_FALSE(view.windowNumbers().empty());
    bool noted = false, problem = false;
    for (auto* label : w->findChildren<QLabel*>()) {
        noted = noted || label->text().contains(QString::fromUtf8("Ana is sharing \u201CNotes\u201D"));
        problem = problem || label->text() == "No camera found.";
    }
    EXPECT_TRUE(noted);
    EXPECT_TRUE(problem);
    // Held here: the call comes back with Resume; the camera waits for it.
    ASSERT_TRUE(button(w, "Resume") && button(w, "Start Camera"));
    EXPECT_FALSE(button(w, "Start Camera")->isEnabled());
    button(w, "Resume")->click();
    state.held = false;
    view.update(state, nullptr, nullptr, {}, nullptr);
    EXPECT_FALSE(button(w, "Resume")->isVisible());
    button(w, "Start Camera")->click();
    button(w, "Mute")->click();
    button(w, "End")->click();
    EXPECT_EQ(done, (std::vector<std::string>{"resume", "camera on", "mute", "end"}));

    // The room: a line typed goes to the chat and shows.
    auto* line = w->findChild<QLineEdit*>();
    line->setText("Thanks");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(sent, (std::vector<std::string>{"Thanks"}));
    auto* chat = w->findChildren<QListWidget*>().back();
    EXPECT_EQ(chat->count(), 2);
    EXPECT_EQ(chat->item(1)->text(), "You: Thanks");

    view.closeRoomChat();
    view.close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(view.windowNumbers().empty());
}

TEST(CallWindowView, SharingTexts) {
    using S = CustomerCallWindow::Shared;
    EXPECT_EQ(CallWindowView::sharingText(S{"window", "Notes", "Ben"}, "Ana"), "Ben is sharing \u201CNotes\u201D");
    EXPECT_EQ(CallWindowView::sharingText(S{"window", "", ""}, "Ana"), "Ana is sharing their screen");
    EXPECT_EQ(CallWindowView::sharingText(S{"screen", "Entire Screen", ""}, "Ana"), "Ana is sharing their screen");
}

}  // namespace
}  // namespace kn::ui
