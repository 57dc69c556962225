#include "app/ui/help_queue_section.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"

namespace kn::ui {

namespace {

QLabel* plainLabel(const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel* caption(const std::string& text) {
    auto* label = plainLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// At most `lines` lines of the text, the rest cut off with an ellipsis.
QString firstLines(const std::string& text, int lines) {
    QStringList all = QString::fromStdString(text).split('\n');
    if (all.size() <= lines) return all.join('\n');
    QStringList kept = all.mid(0, lines);
    kept.last() += "…";
    return kept.join('\n');
}

}  // namespace

// ---- the answer sheet --------------------------------------------------------------------------------

HelpAnswerSheet::HelpAnswerSheet(HelpQueue& queue, HelpQueue::Item item, bool decline, QWidget* parent)
    : QDialog(parent), queue_(queue), item_(std::move(item)), decline_(decline) {
    setObjectName("helpAnswerSheet");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440 + 40);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* heading = plainLabel((decline_ ? "Decline the request of " : "Message to ") + helpWho(item_));
    QFont headline = heading->font();
    headline.setBold(true);
    heading->setFont(headline);
    column->addWidget(heading);
    if (decline_) {
        auto* note = plainLabel("The request leaves the queue for everyone; the customer sees your message.");
        note->setForegroundRole(QPalette::PlaceholderText);
        column->addWidget(note);
    }
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(decline_ ? "Message (optional)" : "Message"));
    line->addStretch();
    auto* ready = new QPushButton("Ready Texts");
    ready->setObjectName("readyTexts");
    auto* menu = new QMenu(ready);
    for (const std::string& text : decline_ ? helpReadyDeclines() : helpReadyReplies())
        menu->addAction(QString::fromStdString(text), this,
                        [this, text] { editor_->setPlainText(QString::fromStdString(text)); });
    ready->setMenu(menu);
    line->addWidget(ready);
    column->addLayout(line);
    editor_ = new QPlainTextEdit;
    editor_->setObjectName("answerText");
    editor_->setFixedHeight(80);
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] { update(); });
    column->addWidget(editor_);
    problem_ = plainLabel("");
    problem_->setObjectName("answerProblem");
    problem_->setStyleSheet("color: #ff9500;");
    problem_->hide();
    column->addWidget(problem_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton("Cancel");
    cancel->setObjectName("Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    send_ = new QPushButton(decline_ ? "Decline" : "Send");
    send_->setObjectName("sendAnswer");
    send_->setDefault(true);
    connect(send_, &QPushButton::clicked, this, [this] { sendAnswer(); });
    buttons->addWidget(send_);
    column->addLayout(buttons);
    update();
}

HelpAnswerSheet::~HelpAnswerSheet() { *alive_ = false; }

void HelpAnswerSheet::update() {
    send_->setEnabled(helpAnswerSendable(editor_->toPlainText().toStdString(), decline_, sending_));
}

void HelpAnswerSheet::sendAnswer() {
    if (!helpAnswerSendable(editor_->toPlainText().toStdString(), decline_, sending_)) return;
    sending_ = true;
    problem_->hide();
    update();
    std::weak_ptr<bool> alive = alive_;
    queue_.answer(item_, editor_->toPlainText().toStdString(), decline_,
                  [this, alive](std::optional<std::string> error) {
                      // A sheet closed with "Cancel" meanwhile lets its answer go out and hears nothing.
                      if (alive.expired()) return;
                      sending_ = false;
                      if (error) {
                          problem_->setText(QString::fromStdString(*error));
                          problem_->show();
                          update();
                          return;
                      }
                      accept();
                  });
}

// ---- the section -------------------------------------------------------------------------------------

HelpQueueSection::HelpQueueSection(HelpQueue& queue, std::function<HelpQueue::Clock::time_point()> now,
                                   QWidget* parent)
    : QFrame(parent), queue_(queue), now_(std::move(now)) {
    if (!now_) now_ = [] { return HelpQueue::Clock::now(); };
    setObjectName("helpQueueSection");
    setStyleSheet("#helpQueueSection { background: rgba(255,149,0,26); border-radius: 8px; }");
    content_ = new QVBoxLayout(this);
    content_->setContentsMargins(10, 10, 10, 10);
    content_->setSpacing(10);
    std::weak_ptr<bool> alive = alive_;
    queue_.onChange = [previous = std::move(queue_.onChange), alive, this] {
        if (previous) previous();
        if (!alive.expired()) refresh();
    };
    refresh();
}

HelpQueueSection::~HelpQueueSection() { *alive_ = false; }

void HelpQueueSection::answer(const HelpQueue::Item& item, bool decline) {
    if (answering_) answering_->close();
    auto* sheet = new HelpAnswerSheet(queue_, item, decline, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    answering_ = sheet;
    sheet->open();
}

void HelpQueueSection::refresh() {
    clearLayout(content_);
    heading_ = nullptr;
    if (queue_.items.empty()) {
        setVisible(false);
        return;
    }
    setVisible(true);
    int untaken = 0;
    for (const auto& item : queue_.items)
        if (!item.takenBy) untaken++;
    auto* headingRow = new QHBoxLayout;
    auto* mark = new QLabel;
    QIcon icon = QIcon::fromTheme(QString::fromStdString(symbolName("lifepreserver")));
    if (!icon.isNull()) mark->setPixmap(icon.pixmap(16, 16));
    headingRow->addWidget(mark);
    heading_ = plainLabel(helpWaitingTitle(untaken));
    heading_->setObjectName("helpQueueHeading");
    QFont headline = heading_->font();
    headline.setBold(true);
    heading_->setFont(headline);
    headingRow->addWidget(heading_, 1);
    content_->addLayout(headingRow);

    auto now = now_();
    for (const auto& item : queue_.items) {
        auto* row = new QWidget;
        row->setObjectName("helpRow");
        row->setProperty("requestID", QString::fromStdString(item.id));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* who = plainLabel(helpWho(item));
        QFont medium = who->font();
        medium.setWeight(QFont::Medium);
        who->setFont(medium);
        texts->addWidget(who);
        if (!item.message.empty()) {
            auto* message = new QLabel(firstLines(item.message, 3));
            message->setObjectName("helpMessage");
            message->setTextFormat(Qt::PlainText);
            message->setWordWrap(true);
            texts->addWidget(message);
        }
        texts->addWidget(caption(helpTimeLine(item, now)));
        if (auto reply = helpReplyLine(item)) {
            auto* line = caption("");
            line->setText(firstLines(*reply, 2));
            texts->addWidget(line);
        }
        rowLayout->addLayout(texts, 1);
        if (!item.takenBy) {
            auto* connectButton = new QPushButton("Connect");
            connectButton->setObjectName("helpConnect");
            connectButton->setEnabled(!queue_.taking);
            connect(connectButton, &QPushButton::clicked, this, [this, item] { queue_.take(item); });
            rowLayout->addWidget(connectButton, 0, Qt::AlignTop);
        }
        auto* more = new QToolButton;
        more->setObjectName("helpMore");
        more->setAutoRaise(true);
        more->setPopupMode(QToolButton::InstantPopup);
        more->setToolTip("Send Message or Decline");
        QIcon moreIcon = QIcon::fromTheme(QString::fromStdString(symbolName("ellipsis.circle")));
        if (moreIcon.isNull()) more->setText("…");
        else more->setIcon(moreIcon);
        auto* menu = new QMenu(more);
        menu->addAction("Send Message…", this, [this, item] { answer(item, false); });
        menu->addAction("Decline…", this, [this, item] { answer(item, true); });
        more->setMenu(menu);
        rowLayout->addWidget(more, 0, Qt::AlignTop);
        content_->addWidget(row);
    }
    if (queue_.problem) {
        auto* problem = caption(*queue_.problem);
        problem->setObjectName("helpQueueProblem");
        problem->setStyleSheet("color: #ff9500;");
        content_->addWidget(problem);
    }
    if (queue_.alertsStay && !*queue_.alertsStay) {
        auto* advice = new QHBoxLayout;
        advice->setSpacing(6);
        auto* text = caption("Keep help requests on screen until you act: set Kestrelon's notifications to Alerts.");
        text->setObjectName("alertsAdvice");
        advice->addWidget(text, 1);
        auto* settings = new QPushButton("Notification Settings…");
        settings->setObjectName("notificationSettings");
        settings->setFlat(true);
        connect(settings, &QPushButton::clicked, this, [this] {
            if (queue_.openNotificationSettings) queue_.openNotificationSettings();
        });
        advice->addWidget(settings);
        content_->addLayout(advice);
    }
}

}  // namespace kn::ui
