#include "host/ui/call_window_view.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

namespace kn::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string CallWindowView::sharingText(const Shared& shared, const std::string& fallbackName) {
    const std::string& name = shared.name.empty() ? fallbackName : shared.name;
    if (shared.kind == "window" && !shared.title.empty()) return name + " is sharing \u201C" + shared.title + "\u201D";
    return name + " is sharing their screen";
}

CallWindowView::CallWindowView() {
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* column = new QVBoxLayout(window_);
    name_ = new QLabel;
    auto font = name_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.3);
    name_->setFont(font);
    detail_ = new QLabel;
    notes_ = new QLabel;
    notes_->setWordWrap(true);
    problem_ = new QLabel;
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #c0392b");
    people_ = new QListWidget;
    people_->setMaximumHeight(120);
    column->addWidget(name_);
    column->addWidget(detail_);
    column->addWidget(notes_);
    column->addWidget(problem_);
    column->addWidget(people_);

    auto* buttons = new QHBoxLayout;
    mute_ = new QPushButton;
    camera_ = new QPushButton;
    share_ = new QPushButton;
    hand_ = new QPushButton;
    resume_ = new QPushButton("Resume");
    end_ = new QPushButton("End");
    for (auto* b : {mute_, camera_, share_, hand_, resume_, end_}) buttons->addWidget(b);
    column->addLayout(buttons);
    QObject::connect(mute_, &QPushButton::clicked, [this] {
        if (onMute) onMute();
    });
    QObject::connect(camera_, &QPushButton::clicked, [this] {
        if (onCamera) onCamera(!state.cameraOn);
    });
    QObject::connect(share_, &QPushButton::clicked, [this] {
        if (onShare) onShare();
    });
    QObject::connect(hand_, &QPushButton::clicked, [this] {
        if (onHand) onHand(!state.hand);
    });
    QObject::connect(resume_, &QPushButton::clicked, [this] {
        if (onResume) onResume();
    });
    QObject::connect(end_, &QPushButton::clicked, [this] {
        if (onEnd) onEnd();
    });

    // The room: the host's chat, with the customer's own line.
    roomBox_ = new QWidget;
    auto* room = new QVBoxLayout(roomBox_);
    room->setContentsMargins(0, 0, 0, 0);
    chat_ = new QListWidget;
    chat_->setWordWrap(true);
    line_ = new QLineEdit;
    line_->setPlaceholderText("Message");
    room->addWidget(chat_);
    room->addWidget(line_);
    QObject::connect(line_, &QLineEdit::returnPressed, [this] {
        auto text = line_->text().trimmed().toStdString();
        if (text.empty() || !CustomerCallWindow::room.send) return;
        CustomerCallWindow::room.send(text);
        line_->clear();
        showRoom();
    });
    roomBox_->hide();
    column->addWidget(roomBox_);

    clock_ = new QTimer(window_);
    clock_->setInterval(1000);
    QObject::connect(clock_, &QTimer::timeout, [this] { showDuration(); });
    stateChanged();
}

CallWindowView::~CallWindowView() { delete window_.data(); }

void CallWindowView::showDuration() {
    if (state.held) return detail_->setText("On hold");
    if (state.heldThere) return detail_->setText(q(state.name + " put the call on hold"));
    if (!state.since) return detail_->setText("Connecting\u2026");
    auto seconds = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(dispatch::wallNow() - *state.since).count());
    detail_->setText(seconds >= 3600 ? q(fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60))
                                     : q(fmt::format("{}:{:02}", seconds / 60, seconds % 60)));
}

void CallWindowView::stateChanged() {
    window_->setWindowTitle(q(state.name));
    name_->setText(q(state.name));
    showDuration();
    std::vector<std::string> notes;
    if (state.recording) notes.push_back("This call is being recorded.");
    if (state.securityCode) notes.push_back("Security code: " + *state.securityCode);
    if (state.shared) notes.push_back(sharingText(*state.shared, state.name));
    if (state.sharing) notes.push_back("You're sharing " + *state.sharing);
    if (state.onlyHub) notes.push_back("Only " + *state.onlyHub + " can carry this call.");
    if (!state.othersOnHold.empty()) {
        std::string names;
        for (const auto& n : state.othersOnHold) names += (names.empty() ? "" : ", ") + n;
        notes.push_back("On hold: " + names);
    }
    std::string text;
    for (const auto& n : notes) text += (text.empty() ? "" : "\n") + n;
    notes_->setText(q(text));
    notes_->setVisible(!text.empty());
    problem_->setText(q(state.problem.value_or("")));
    problem_->setVisible(state.problem.has_value());
    people_->clear();
    for (const auto& p : state.people) {
        std::string line = p.name;
        if (p.hand) line += " \u270B";
        if (!p.mic) line += " (muted)";
        if (p.held) line += " (on hold)";
        auto reaction = state.reactions.find("slot-" + std::to_string(p.slot));
        if (reaction != state.reactions.end()) line += " " + reaction->second;
        people_->addItem(q(line));
    }
    people_->setVisible(!state.people.empty());
    mute_->setText(state.micOn ? "Mute" : "Unmute");
    camera_->setText(state.cameraOn ? "Stop Camera" : "Start Camera");
    camera_->setEnabled(state.canCamera && !state.held);
    share_->setText(state.sharing ? "Stop Sharing" : "Share Screen");
    share_->setEnabled(state.canShare && !state.held);
    hand_->setText(state.hand ? "Lower Hand" : "Raise Hand");
    hand_->setVisible(!state.people.empty());
    resume_->setVisible(state.held);
    if (state.since && !state.held) clock_->start();
    else clock_->stop();
    showRoom();
}

void CallWindowView::roomAttached() {
    roomBox_->show();
    showRoom();
}

void CallWindowView::showRoom() {
    if (!CustomerCallWindow::room.lines) return;
    auto lines = CustomerCallWindow::room.lines();
    chat_->clear();
    for (const auto& [name, text] : lines) chat_->addItem(q(name.empty() ? text : name + ": " + text));
    chat_->scrollToBottom();
}

void CallWindowView::show() {
    if (!window_->isVisible()) {
        window_->resize(420, 520);
        if (auto* screen = QGuiApplication::primaryScreen()) {
            auto area = screen->availableGeometry();
            window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
        }
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void CallWindowView::close() {
    clock_->stop();
    window_->hide();
}

void CallWindowView::closeRoomChat() {
    roomBox_->hide();
    CustomerCallWindow::room = {};
}

std::set<std::uint64_t> CallWindowView::windowNumbers() const {
    if (!window_ || !window_->isVisible()) return {};
    return {static_cast<std::uint64_t>(window_->winId())};
}

}  // namespace kn::ui
