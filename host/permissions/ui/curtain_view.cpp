#include "host/permissions/ui/curtain_view.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/desktop/window_state.h"

namespace kn::ui {

namespace {

QLabel* text(const QString& s, int points, double opacity, QWidget* parent, bool semibold = false) {
    auto* l = new QLabel(s, parent);
    l->setTextFormat(Qt::PlainText);  // the message and the names come from outside
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    QFont f = l->font();
    f.setPointSize(points);
    if (semibold) f.setWeight(QFont::DemiBold);
    l->setFont(f);
    l->setStyleSheet(QString("color: rgba(255,255,255,%1);").arg(static_cast<int>(opacity * 255)));
    return l;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

LockArea::LockArea(std::shared_ptr<LockPrompt> prompt, const std::string& technician, QWidget* parent)
    : QWidget(parent), prompt_(std::move(prompt)) {
    auto* column = new QVBoxLayout(this);
    hiddenPart_ = new QWidget(this);
    auto* lines = new QVBoxLayout(hiddenPart_);
    lines->setSpacing(6);
    lines->addWidget(text(q("By " + technician + ", with Kestrelon. It is unlocked from there."), 13, 0.5, hiddenPart_));
    lines->addWidget(text("Press Esc three times to unlock it here with a password.", 12, 0.32, hiddenPart_));
    column->addWidget(hiddenPart_);

    panel_ = new QWidget(this);
    panel_->setObjectName("unlockPanel");
    panel_->setFixedWidth(340);
    panel_->setStyleSheet("#unlockPanel { background: rgba(255,255,255,20); border-radius: 12px; }");
    auto* p = new QVBoxLayout(panel_);
    p->setContentsMargins(20, 20, 20, 20);
    p->setSpacing(10);
    auto* title = text("Unlock This Computer", 15, 1.0, panel_, true);
    title->setAlignment(Qt::AlignLeft);
    p->addWidget(title);
    dots_ = text("", 14, 1.0, panel_);
    dots_->setObjectName("dots");
    dots_->setAlignment(Qt::AlignLeft);
    dots_->setStyleSheet("color: white; background: rgba(255,255,255,30); border: 2px solid palette(highlight); "
                         "border-radius: 6px; padding: 0 8px;");
    dots_->setFixedHeight(28);
    p->addWidget(dots_);
    status_ = text("", 12, 0.6, panel_);
    status_->setObjectName("status");
    status_->setAlignment(Qt::AlignLeft);
    p->addWidget(status_);
    auto* keys = text("Return unlocks · Esc cancels", 11, 0.4, panel_);
    keys->setAlignment(Qt::AlignLeft);
    p->addWidget(keys);
    column->addWidget(panel_, 0, Qt::AlignHCenter);
    prompt_->observers.push_back([weak = QPointer<LockArea>(this)] {
        if (weak) weak->refresh();
    });
    refresh();
}

void LockArea::refresh() {
    auto& p = *prompt_;
    hiddenPart_->setVisible(!p.shown);
    panel_->setVisible(p.shown);
    // Never the password itself: one dot per character.
    QString dots;
    for (auto i = QString::fromStdString(p.password).size(); i > 0; --i) dots += QChar(0x2022);
    dots_->setText(dots.isEmpty() ? QString("Password") : dots);
    bool error = p.error && !p.checking;
    status_->setText(p.checking ? QString("Checking…") : error ? q(*p.error) : q(p.hint()));
    status_->setStyleSheet(error ? "color: orange;" : "color: rgba(255,255,255,153);");
}

CurtainView::CurtainView(const std::string& technician, const std::optional<std::string>& message,
                         std::shared_ptr<LockPrompt> prompt, QWidget* parent)
    : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->addStretch(1);
    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(72, 72));
    icon->setAlignment(Qt::AlignHCenter);
    column->addWidget(icon);
    if (!message) {
        column->addWidget(text("Remote support in progress", 26, 1.0, this, true));
        auto* line = text(q(technician + " is working on this computer. The screen is hidden for privacy until they are done."),
                          15, 0.75, this);
        line->setMaximumWidth(520);
        column->addWidget(line, 0, Qt::AlignHCenter);
        column->addSpacing(10);
        column->addWidget(text("Press Esc three times to take back control.", 13, 0.5, this));
    } else {
        column->addWidget(text("This computer is locked", 26, 1.0, this, true));
        if (!message->empty()) {
            auto* shown = text(q(*message), 17, 1.0, this);
            shown->setObjectName("message");
            shown->setMaximumWidth(620);
            column->addWidget(shown, 0, Qt::AlignHCenter);
        }
        column->addSpacing(10);
        if (prompt) column->addWidget(new LockArea(prompt, technician, this), 0, Qt::AlignHCenter);
        else column->addWidget(text(q("By " + technician + ", with Kestrelon. It is unlocked from there."), 13, 0.5, this));
    }
    column->addStretch(1);
}

CurtainWindow::CurtainWindow(QScreen* screen, const std::string& technician, const std::optional<std::string>& message,
                             std::shared_ptr<LockPrompt> prompt)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowTransparentForInput) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CurtainView(technician, message, std::move(prompt), this));
    setGeometry(screen->geometry());
    setWindowOpacity(0.0);
    show();
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
        desktop::setSticky(static_cast<std::uint32_t>(winId()), true);
        desktop::setAbove(static_cast<std::uint32_t>(winId()), true);
    }
}

void CurtainWindow::close() { hide(); }  // the curtain's set owns the window

PrivacyCurtain::MakeWindows curtainWindows() {
    return [](const std::string& technician, const std::optional<std::string>& message,
              std::shared_ptr<LockPrompt> prompt) {
        std::vector<std::unique_ptr<PrivacyCurtain::Window>> windows;
        for (auto* screen : QGuiApplication::screens())
            windows.push_back(std::make_unique<CurtainWindow>(screen, technician, message, prompt));
        return windows;
    };
}

}  // namespace kn::ui
