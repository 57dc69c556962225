#include "app/ui/app_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <algorithm>

#include "app/foundation/feature_usage.h"
#include "platform/defaults/user_defaults.h"

namespace kn::ui {

namespace {

// A window that reports its closing; Qt only hides a closed window unless told to delete it.
class ReportingWindow : public QMainWindow {
public:
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override {
        QMainWindow::closeEvent(event);
        if (event->isAccepted() && onClose) onClose();
    }
};

void centre(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

void bringForward(QWidget* window) {
    if (window->isMinimized()) window->showNormal();
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

AppWindows& AppWindows::shared() {
    static AppWindows* windows = new AppWindows;  // lives for the whole process
    return *windows;
}

AppWindows::AppWindows() {
    countLogOpened = [] { countFeature(Feature::sessionLog); };
}

AppWindows::~AppWindows() {
    delete main_.data();
    delete log_.data();
}

void AppWindows::showMain() {
    if (!main_) {
        auto* window = new ReportingWindow;
        window->setObjectName("main");
        window->setWindowTitle("Kestrelon");
        window->setCentralWidget(makeMainView ? makeMainView() : new QWidget);
        if (fillMenuBar) fillMenuBar(window->menuBar());
        window->resize(400, 700);
        window->onClose = [this] {
            if (onMainVisibility) onMainVisibility(false);
        };
        main_ = window;
        centre(window);
    }
    bool wasVisible = main_->isVisible() && !main_->isMinimized();
    bringForward(main_);
    if (!wasVisible && onMainVisibility) onMainVisibility(true);
}

void AppWindows::setColumnHeight(int height) {
    if (height <= 0) return;
    QPointer<QMainWindow> window = main_;
    QMetaObject::invokeMethod(this, [window, height] {
        if (!window) return;
        int wanted = height + (window->height() - window->centralWidget()->height());
        if (auto* screen = window->screen()) wanted = std::min(wanted, screen->availableGeometry().height());
        if (wanted != window->height()) window->resize(window->width(), wanted);
    }, Qt::QueuedConnection);
}

void AppWindows::showLog(std::optional<std::string> search) {
    if (search && setLogSearch) setLogSearch(*search);
    if (countLogOpened) countLogOpened();
    if (!log_) {
        auto* window = new QMainWindow;
        window->setObjectName("sessionLog");
        window->setWindowTitle("Session Log");
        window->setCentralWidget(makeLogView ? makeLogView() : new QWidget);
        if (fillMenuBar) fillMenuBar(window->menuBar());
        window->resize(980, 520);
        log_ = window;
        centre(window);
    }
    bringForward(log_);
    if (becomeRegular) becomeRegular();
}

Appearance appearanceFromSetting(const std::optional<std::string>& value) {
    if (value == "light") return Appearance::light;
    if (value == "dark") return Appearance::dark;
    return Appearance::system;
}

namespace {

QPalette paletteOf(QColor window, QColor base, QColor alternate, QColor text, QColor button, QColor highlight,
                   QColor disabledText, QColor placeholder) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, alternate);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight);
    p.setColor(QPalette::PlaceholderText, placeholder);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

QPalette lightPalette() {
    return paletteOf(QColor(0xec, 0xec, 0xec), Qt::white, QColor(0xf5, 0xf5, 0xf5), QColor(0x1d, 0x1d, 0x1f),
                     QColor(0xf6, 0xf6, 0xf6), QColor(0x0a, 0x64, 0xd8), QColor(0xa0, 0xa0, 0xa0),
                     QColor(0x80, 0x80, 0x80));
}

QPalette darkPalette() {
    return paletteOf(QColor(0x2b, 0x2b, 0x2d), QColor(0x1e, 0x1e, 0x20), QColor(0x26, 0x26, 0x28),
                     QColor(0xe8, 0xe8, 0xea), QColor(0x3a, 0x3a, 0x3c), QColor(0x2f, 0x7c, 0xf6),
                     QColor(0x70, 0x70, 0x72), QColor(0x98, 0x98, 0x9a));
}

}  // namespace

void applyAppearance(const UserDefaults& defaults) {
    // The palette the application started with is the system's; keep it to return to.
    static const QPalette systemPalette = QApplication::palette();
    switch (appearanceFromSetting(defaults.string("appearance"))) {
    case Appearance::light: QApplication::setPalette(lightPalette()); break;
    case Appearance::dark: QApplication::setPalette(darkPalette()); break;
    case Appearance::system: QApplication::setPalette(systemPalette); break;
    }
}

void applyAppearance() { applyAppearance(UserDefaults::standard()); }

}  // namespace kn::ui
