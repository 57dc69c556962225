#include "host/permissions/ui/question_panels.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"
#include "platform/desktop/window_state.h"

namespace kn::ui {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QPointer<QuestionPanel>& slot(QuestionKind kind) {
    static QPointer<QuestionPanel> mic, files;
    return kind == QuestionKind::microphone ? mic : files;
}

void hide(QuestionKind kind) {
    auto& s = slot(kind);
    if (QPointer<QuestionPanel> panel = s) {
        s.clear();
        panel->hide();
        panel->deleteLater();
    }
}

}  // namespace

QuestionTexts questionTexts(QuestionKind kind, const std::string& technician) {
    if (kind == QuestionKind::microphone)
        return {"mic.fill", technician + " would like to hear you through your microphone",
                "While it is on, the session banner shows it in orange – you can switch it off there at any time."};
    return {"folder.fill", technician + " would like to open files on this computer",
            "For the Remote Web Browser. If you allow it, " + technician +
                " can browse, open and transfer this computer's files in this session – you can switch it off under "
                "Permissions in the session banner at any time."};
}

QuestionPanel::QuestionPanel(QuestionKind kind, const std::string& technician, std::function<void(bool)> done)
    : QWidget(nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint),
      done_(std::move(done)) {
    setWindowTitle("Kestrelon");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedWidth(440);
    auto texts = questionTexts(kind, technician);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(QIcon::fromTheme(q(symbolName(texts.symbol))).pixmap(28, 28));
    top->addWidget(symbol, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    // The name comes from the technician's side: shown as text, never as markup.
    auto* title = new QLabel(q(texts.title), this);
    title->setObjectName("title");
    auto* message = new QLabel(q(texts.message), this);
    message->setObjectName("message");
    for (auto* l : {title, message}) {
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        lines->addWidget(l);
    }
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    message->setForegroundRole(QPalette::PlaceholderText);
    top->addLayout(lines, 1);
    column->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* deny = new QPushButton("Don't Allow", this);
    deny->setObjectName("deny");
    auto* allow = new QPushButton("Allow", this);
    allow->setObjectName("allow");
    for (auto* b : {deny, allow}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    column->addLayout(buttons);
    QObject::connect(deny, &QPushButton::clicked, this, [this] { answer(false); });
    QObject::connect(allow, &QPushButton::clicked, this, [this] { answer(true); });
}

void QuestionPanel::answer(bool allowed) {
    if (done_) done_(allowed);
}

void QuestionPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        answer(false);
        return;
    }
    // Return and Enter answer nothing.
    event->accept();
}

void showQuestion(QuestionKind kind, const std::string& technician, std::function<void(bool)> answer) {
    hide(kind);
    auto* panel = new QuestionPanel(kind, technician, nullptr);
    QPointer<QuestionPanel> self = panel;
    panel->setDone([kind, self, answer = std::move(answer)](bool allowed) {
        // The panel goes first, then the answer is told; a panel already replaced answers nothing.
        if (slot(kind) != self) return;
        hide(kind);
        if (answer) answer(allowed);
    });
    slot(kind) = panel;
    panel->show();
    panel->raise();
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        auto id = static_cast<std::uint32_t>(panel->winId());
        desktop::setSticky(id, true);
        desktop::setAbove(id, true);
    }
}

void closeQuestion(QuestionKind kind) { hide(kind); }

QuestionPanel* openQuestion(QuestionKind kind) { return slot(kind).data(); }

}  // namespace kn::ui
