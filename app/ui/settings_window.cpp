#include "app/ui/settings_window.h"

#include <QIcon>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/ui/form_helpers.h"

namespace kn::ui {

SettingsTabs::SettingsTabs(UserDefaults& defaults, std::map<std::string, PaneMaker> panes, bool adminSignedIn,
                           QWidget* parent)
    : QWidget(parent), defaults_(defaults), panes_(std::move(panes)), admin_(adminSignedIn), tabs_(new QTabWidget) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        if (rebuilding_ || index < 0 || index >= static_cast<int>(shown_.size())) return;
        window()->setWindowTitle(QString::fromStdString(shown_[index].title));
        defaults_.set(kSettingsTabKey, shown_[index].name);
    });
    // Writing the setting elsewhere (opening the settings at a tab) selects that tab.
    tabObservation_ = defaults_.observe(kSettingsTabKey, [self = QPointer<SettingsTabs>(this)] {
        if (self) self->selectStored();
    });
    rebuild();
}

void SettingsTabs::setAdminSignedIn(bool admin) {
    if (admin == admin_) return;
    admin_ = admin;
    rebuild();
}

std::vector<std::string> SettingsTabs::tabNames() const {
    std::vector<std::string> names;
    for (const auto& tab : shown_) names.push_back(tab.name);
    return names;
}

std::string SettingsTabs::currentTab() const {
    int index = tabs_->currentIndex();
    return index >= 0 && index < static_cast<int>(shown_.size()) ? shown_[index].name : std::string();
}

void SettingsTabs::rebuild() {
    std::set<std::string> available;
    for (const auto& [name, maker] : panes_)
        if (maker) available.insert(name);
    rebuilding_ = true;
    while (tabs_->count() > 0) {
        QWidget* pane = tabs_->widget(0);
        tabs_->removeTab(0);
        delete pane;
    }
    shown_ = visibleSettingsTabs(admin_, available);
    for (const auto& tab : shown_) {
        auto maker = panes_.find(tab.name);
        QWidget* pane = maker != panes_.end() && maker->second ? maker->second() : nullptr;
        if (!pane) pane = new QWidget;
        pane->setObjectName(QString::fromStdString(tab.name));
        QIcon icon = QIcon::fromTheme(QString::fromStdString(symbolName(tab.symbol)));
        tabs_->addTab(pane, icon, QString::fromStdString(tab.title));
    }
    rebuilding_ = false;
    selectStored();
}

void SettingsTabs::selectStored() {
    std::string stored = defaults_.string(kSettingsTabKey).value_or(kDefaultSettingsTab);
    // A name that no shown tab carries (say "team" without an administrator) shows the first tab and
    // leaves the stored name alone, so the tab returns when it is shown again.
    int index = settingsTabIndex(shown_, stored);
    rebuilding_ = true;
    tabs_->setCurrentIndex(index);
    rebuilding_ = false;
    if (index < static_cast<int>(shown_.size())) window()->setWindowTitle(QString::fromStdString(shown_[index].title));
}

SettingsWindow::SettingsWindow(UserDefaults& defaults) : defaults_(defaults) {}

SettingsWindow::~SettingsWindow() { delete window_.data(); }

void SettingsWindow::addPane(const std::string& name, PaneMaker maker) { panes_[name] = std::move(maker); }

void SettingsWindow::setAdminSignedIn(bool admin) {
    admin_ = admin;
    if (auto* content = tabs()) content->setAdminSignedIn(admin);
}

SettingsTabs* SettingsWindow::tabs() const { return window_ ? window_->findChild<SettingsTabs*>() : nullptr; }

void SettingsWindow::show() {
    if (!window_) {
        // Closing the window discards its panes; the next opening builds them anew.
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName("settings");
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* content = new SettingsTabs(defaults_, panes_, admin_);
        layout->addWidget(content);
        window->setWindowTitle(content->tabWidget()->tabText(content->tabWidget()->currentIndex()));
        window_ = window;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

}  // namespace kn::ui
