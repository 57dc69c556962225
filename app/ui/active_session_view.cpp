#include "app/ui/active_session_view.h"

#include <QCheckBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "host/controller/host_controller.h"

namespace kn::ui {
namespace {

QLabel* caption(const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text));
    label->setTextFormat(Qt::PlainText);  // names and contact lines come from the technician
    QFont f = label->font();
    f.setPointSizeF(f.pointSizeF() * 0.85);
    label->setFont(f);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QString shortTime(dispatch::WallTime at) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(ms).time(), QLocale::ShortFormat);
}

}  // namespace

ActiveSessionView::ActiveSessionView(HostController& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName("activeSessions");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* dot = new QLabel;
    dot->setFixedSize(10, 10);
    dot->setStyleSheet("background: #34c759; border-radius: 5px;");
    header->addWidget(dot);
    title_ = new QLabel;
    QFont tf = title_->font();
    tf.setPointSizeF(tf.pointSizeF() * 1.25);
    tf.setWeight(QFont::DemiBold);
    title_->setFont(tf);
    header->addWidget(title_);
    header->addStretch();
    screen_ = new QPushButton;
    screen_->setToolTip("Hide your screen while you enter a password or look at private information");
    connect(screen_, &QPushButton::clicked, this, [this] {
        host_.setScreenHidden(!host_.screenHidden);
        refresh();
    });
    header->addWidget(screen_);
    endAll_ = new QPushButton("End All");
    connect(endAll_, &QPushButton::clicked, this, [this] {
        // Every session of the host, also those without a card.
        auto all = host_.sessions;
        for (const auto& s : all) host_.endSession(s, true, std::nullopt, std::nullopt, true);
        refresh();
    });
    header->addWidget(endAll_);
    column->addLayout(header);
    list_ = new QVBoxLayout;
    list_->setSpacing(10);
    column->addLayout(list_);
    refresh();
}

QWidget* ActiveSessionView::makeCard(const std::shared_ptr<ControlledSession>& session) {
    auto* card = new QFrame;
    card->setObjectName("sessionCard");
    card->setStyleSheet("QFrame#sessionCard { background: palette(base); border-radius: 10px; }");
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* who = new QVBoxLayout;
    who->setSpacing(1);
    auto* name = new QLabel(QString::fromStdString(session->technician.name));
    name->setObjectName("technicianName");
    name->setTextFormat(Qt::PlainText);
    QFont bold = name->font();
    bold.setWeight(QFont::DemiBold);
    name->setFont(bold);
    who->addWidget(name);
    if (!session->technician.company.empty()) who->addWidget(caption(session->technician.company));
    for (const auto& line : contactLines(session->technician)) {
        auto* l = caption(line);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        who->addWidget(l);
    }
    std::optional<std::string> since;
    if (auto at = cards_.connectedAt(session->id)) since = shortTime(*at).toStdString();
    auto* status = caption(sessionStatusLine(*session, since));
    status->setObjectName("sessionStatus");
    who->addWidget(status);
    top->addLayout(who);
    top->addStretch();
    auto* end = new QPushButton("End");
    end->setStyleSheet("QPushButton { background: rgb(229, 72, 77); color: white; border-radius: 5px; padding: 3px 10px; }");
    std::weak_ptr<ControlledSession> weak = session;
    connect(end, &QPushButton::clicked, this, [this, weak] {
        if (auto s = weak.lock()) host_.endSession(s, true, std::nullopt, std::nullopt, true);
        refresh();
    });
    top->addWidget(end);
    column->addLayout(top);

    auto* control = new QCheckBox(session->mode == ControlledSession::Mode::files
                                      ? "Allow browsing and fetching my files"
                                      : "Allow mouse and keyboard control");
    control->setChecked(session->allowControl);
    connect(control, &QCheckBox::toggled, this, [weak](bool on) {
        if (auto s = weak.lock(); s && s->allowControl != on) {
            s->allowControl = on;
            s->allowControlChanged();
        }
    });
    column->addWidget(control);
    return card;
}

void ActiveSessionView::refresh() {
    cards_.update(host_.sessions);
    title_->setText(QString::fromStdString(activeSessionsTitle(cards_.listed().size())));
    screen_->setText(host_.screenHidden ? "Show Screen" : "Hide Screen");
    screen_->setVisible(cards_.showsScreenButton());
    endAll_->setVisible(cards_.showsEndAll());
    // Rebuilt only when something a card shows changed, so that a refresh keeps focus and hover.
    std::string state;
    for (const auto& s : cards_.listed())
        state += s->id + '\x1f' + std::to_string(int(s->mode)) + std::to_string(s->connected) +
                 std::to_string(s->allowControl) + s->technician.name + '\x1e';
    if (state == shownState_) return;
    shownState_ = state;
    while (auto* item = list_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    for (const auto& s : cards_.listed()) list_->addWidget(makeCard(s));
}

}  // namespace kn::ui
