#pragma once
// The technician's view of the customers' help requests in the main window: one row per request with
// the customer's words and what happened to it, "Connect" to take it, and a sheet to send the customer
// a message or decline the request.

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/mainwindow/help_requests.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace kn::ui {

class HelpAnswerSheet : public QDialog {
public:
    HelpAnswerSheet(HelpQueue& queue, HelpQueue::Item item, bool decline, QWidget* parent = nullptr);
    ~HelpAnswerSheet() override;

    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* sendButton() const { return send_; }
    QLabel* problem() const { return problem_; }
    // The sheet's identity: the item's id and "-decline" or "-reply".
    std::string answerID() const { return item_.id + (decline_ ? "-decline" : "-reply"); }

private:
    void update();
    void sendAnswer();

    HelpQueue& queue_;
    HelpQueue::Item item_;
    bool decline_;
    bool sending_ = false;
    QPlainTextEdit* editor_;
    QPushButton* send_;
    QLabel* problem_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HelpQueueSection : public QFrame {
public:
    // now: the clock the time lines are told against.
    explicit HelpQueueSection(HelpQueue& queue, std::function<HelpQueue::Clock::time_point()> now = {},
                              QWidget* parent = nullptr);
    ~HelpQueueSection() override;
    void refresh();

    QLabel* heading() const { return heading_; }
    // Opens the answer sheet of a row (as its menu does).
    void answer(const HelpQueue::Item& item, bool decline);
    HelpAnswerSheet* answering() const { return answering_; }

private:
    HelpQueue& queue_;
    std::function<HelpQueue::Clock::time_point()> now_;
    QVBoxLayout* content_;
    QLabel* heading_ = nullptr;
    QPointer<HelpAnswerSheet> answering_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn::ui
