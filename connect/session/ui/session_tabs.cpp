#include "connect/session/ui/session_tabs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kn {

namespace {

std::vector<QPointer<SessionTabs>>& containers() {
    static std::vector<QPointer<SessionTabs>> list;
    return list;
}

}  // namespace

SessionTabs::SessionTabs() : QWidget(nullptr, Qt::Window), tabs_(new QTabWidget(this)) {
    setObjectName("sessionTabs");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    tabs_->setDocumentMode(true);
    tabs_->setTabsClosable(true);
    tabs_->setMovable(true);
    // As with the desktop's own tabbed windows, a single tab shows no tab bar.
    tabs_->tabBar()->setAutoHide(true);
    connect(tabs_, &QTabWidget::tabCloseRequested, this, [this](int index) {
        if (auto* page = tabs_->widget(index)) page->close();
    });
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int) { followTitle(); });
    std::erase_if(containers(), [](const auto& c) { return c.isNull(); });
    containers().push_back(this);
}

SessionTabs* SessionTabs::join(QWidget* window, QWidget* host) {
    if (!window || !host || window == host) return nullptr;
    SessionTabs* container = of(host);
    if (!container) {
        container = new SessionTabs();
        container->setGeometry(host->geometry());
        container->addAfter(host, nullptr);
    }
    if (auto* old = of(window); old && old != container) old->tabs_->removeTab(old->tabs_->indexOf(window));
    container->addAfter(window, host);
    container->show();
    container->raise();
    container->activateWindow();
    return container;
}

SessionTabs* SessionTabs::of(const QWidget* widget) {
    if (!widget) return nullptr;
    for (const auto& c : containers())
        if (c && c->tabs_->indexOf(const_cast<QWidget*>(widget)) >= 0) return c;
    return nullptr;
}

std::vector<SessionTabs*> SessionTabs::all() {
    std::vector<SessionTabs*> out;
    for (const auto& c : containers())
        if (c) out.push_back(c);
    return out;
}

std::vector<QWidget*> SessionTabs::pages() const {
    std::vector<QWidget*> out;
    for (int i = 0; i < tabs_->count(); ++i) out.push_back(tabs_->widget(i));
    return out;
}

void SessionTabs::select(int index) {
    if (index < 0 || index >= tabs_->count()) return;
    tabs_->setCurrentIndex(index);
    show();
    raise();
    activateWindow();
    if (auto* page = tabs_->widget(index)) page->setFocus();
}

void SessionTabs::addAfter(QWidget* window, QWidget* host) {
    const int at = host ? tabs_->indexOf(host) + 1 : tabs_->count();
    window->hide();
    tabs_->insertTab(at, window, window->windowTitle());
    tabs_->setCurrentIndex(at);
    window->installEventFilter(this);
    // A page being destroyed still counts as a tab until its parent hears of it: look on the next turn.
    connect(window, &QObject::destroyed, this, [this] { pageGone(nullptr); }, Qt::QueuedConnection);
    followTitle();
}

void SessionTabs::pageGone(QWidget*) {
    // The tab widget drops a destroyed page by itself; the container goes with its last one.
    if (tabs_->count() == 0) {
        hide();
        deleteLater();
        return;
    }
    followTitle();
}

void SessionTabs::followTitle() {
    auto* page = tabs_->currentWidget();
    setWindowTitle(page ? page->windowTitle() : QString());
}

bool SessionTabs::eventFilter(QObject* watched, QEvent* event) {
    auto* page = qobject_cast<QWidget*>(watched);
    const int index = page ? tabs_->indexOf(page) : -1;
    if (index >= 0 && event->type() == QEvent::WindowTitleChange) {
        tabs_->setTabText(index, page->windowTitle());
        if (index == tabs_->currentIndex()) followTitle();
    }
    return QWidget::eventFilter(watched, event);
}

void SessionTabs::closeEvent(QCloseEvent* event) {
    // Each tab closes its session window, which ends its session; a page that refused keeps the
    // container open.
    bool all = true;
    for (auto* page : pages()) all = page->close() && all;
    if (all) {
        event->accept();
        return;
    }
    event->ignore();
}

// ---- The key monitor ----

SessionTabKeys::SessionTabKeys(std::function<bool(QWidget*)> remoteScreen, std::function<bool()> transmitShortcuts,
                               std::function<std::string()> localShortcutKey)
    : remoteScreen_(std::move(remoteScreen)),
      transmitShortcuts_(std::move(transmitShortcuts)),
      localShortcutKey_(std::move(localShortcutKey)) {}

void SessionTabKeys::install(SessionTabKeys* monitor) {
    static bool installed = false;
    if (installed || !monitor || !qApp) return;
    installed = true;
    monitor->setParent(qApp);
    qApp->installEventFilter(monitor);
}

bool SessionTabKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() < Qt::Key_1 || key->key() > Qt::Key_9) return false;
    // One delivery per press: the application sees it first for the focus widget.
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target != QApplication::focusWidget()) return false;
    auto* tabs = SessionTabs::of(nullptr);
    for (auto* c : SessionTabs::all())
        if (c == target->window()) tabs = c;
    if (!tabs || tabs->pages().size() < 2) return false;
    const auto mods = key->modifiers();
    const std::string local = localShortcutKey_ ? localShortcutKey_() : std::string("none");
    // The Super key kept for this computer may be held with Ctrl; any other modifier (the keypad
    // included) lets the key pass.
    const bool localHeld = local != "none" && (mods & Qt::MetaModifier);
    const auto rest = mods & ~(localHeld ? Qt::MetaModifier : Qt::NoModifier);
    TabKey k;
    k.digit = key->key() - Qt::Key_0;
    k.onlyCtrl = rest == Qt::ControlModifier;
    k.tabCount = static_cast<int>(tabs->pages().size());
    k.current = tabs->currentIndex();
    auto* page = tabs->tabWidget().currentWidget();
    k.remoteScreen = page && remoteScreen_ && remoteScreen_(page);
    k.transmitShortcuts = transmitShortcuts_ && transmitShortcuts_();
    k.localKeyHeld = localHeld;
    auto result = tabShortcut(k);
    if (result.answer != TabKeyAnswer::consume) return false;
    if (result.select) tabs->select(*result.select);
    return true;
}

}  // namespace kn
