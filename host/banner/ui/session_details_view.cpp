#include "host/banner/ui/session_details_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kn {

SessionDetailsView::SessionDetailsView(SessionDetailsSource source, std::function<void()> close, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), close_(std::move(close)) {
    setFixedWidth(440);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    auto* header = new QHBoxLayout;
    title_ = new QLabel(this);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    auto* closeButton = new QPushButton(QString::fromUtf8("✕"), this);
    closeButton->setFlat(true);
    connect(closeButton, &QPushButton::clicked, [this] { if (close_) close_(); });
    header->addWidget(title_);
    header->addStretch();
    header->addWidget(closeButton);
    stack->addLayout(header);
    cardsLayout_ = new QVBoxLayout;
    cardsLayout_->setSpacing(8);
    stack->addLayout(cardsLayout_);
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setStyleSheet("color: rgb(255, 149, 0);");
    stack->addWidget(note_);
    auto* row = new QHBoxLayout;
    hide_ = new QCheckBox("Hide my screen", this);
    hide_->setToolTip("For passwords or private information: technicians see a black screen until you show it again");
    connect(hide_, &QCheckBox::toggled, [this](bool on) {
        if (source_.setScreenHidden && source_.screenHidden && on != source_.screenHidden()) source_.setScreenHidden(on);
    });
    endAll_ = new QPushButton("End All", this);
    connect(endAll_, &QPushButton::clicked, [this] { if (source_.endAllSessions) source_.endAllSessions(); });
    row->addWidget(hide_);
    row->addStretch();
    row->addWidget(endAll_);
    stack->addLayout(row);
    auto* sentence = new QLabel("Only people you accepted can see this computer. The connection is end-to-end encrypted; "
                                "compare the security code with your technician if you like.",
                                this);
    sentence->setWordWrap(true);
    QFont caption = sentence->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    sentence->setFont(caption);
    stack->addWidget(sentence);
    refresh();
}

void SessionDetailsView::refresh() {
    auto sessions = source_.shownSessions ? source_.shownSessions() : std::vector<SessionDetailsSource::Card>{};
    title_->setText(sessions.size() == 1 ? QString("Support session") : QString("%1 support sessions").arg(sessions.size()));
    for (auto* card : cards_) card->deleteLater();
    cards_.clear();
    for (auto& session : sessions) {
        auto* card = new QWidget(this);
        auto* cardRow = new QHBoxLayout(card);
        cardRow->setContentsMargins(0, 0, 0, 0);
        cardRow->addWidget(new QLabel(QString::fromStdString(session.title), card), 1);
        auto* end = new QPushButton("End", card);
        end->setStyleSheet("color: rgb(229, 72, 77);");  // the session end red
        QObject::connect(end, &QPushButton::clicked, [end = session.end] { if (end) end(); });
        cardRow->addWidget(end);
        cardsLayout_->addWidget(card);
        cards_.push_back(card);
    }
    bool blocked = source_.inputBlocked && source_.inputBlocked();
    bool curtain = source_.privacyActive && source_.privacyActive();
    note_->setVisible(blocked);
    note_->setText(curtain ? "Your screen is blacked out for privacy while the technician works. Press Esc three times to take back control."
                           : "Your keyboard and mouse are paused while the technician works. Press Esc three times to take back control.");
    {
        const QSignalBlocker quiet(hide_);
        hide_->setChecked(source_.screenHidden && source_.screenHidden());
    }
    endAll_->setVisible(sessions.size() >= 2);
    // The last shown session ended while the area is open: it closes by itself.
    if (hadSessions_ && sessions.empty() && close_) close_();
    hadSessions_ = !sessions.empty();
}

}  // namespace kn
