#include "app/ui/general_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/foundation/feature_usage.h"
#include "app/ui/form_helpers.h"
#include "app/ui/server_address.h"
#include "app/ui/settings_model.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/text/localized.h"

namespace kn::ui {

namespace {

constexpr int kIndent = 18;

QString qs(const std::string& text) { return QString::fromStdString(text); }

bool storedBool(const UserDefaults& d, const std::string& key, bool fallback) {
    auto value = d.object(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

// A toggle bound to a Boolean user default.
QCheckBox* boundToggle(UserDefaults& d, const std::string& title, const std::string& key, bool fallback) {
    auto* box = new QCheckBox(qs(title));
    box->setChecked(storedBool(d, key, fallback));
    box->setEnabled(!d.isForced(key));
    QObject::connect(box, &QCheckBox::toggled, box, [&d, key](bool on) { d.set(key, on); });
    return box;
}

QWidget* indented(QWidget* content) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kIndent, 0, 0, 0);
    layout->addWidget(content, 1);
    return row;
}

QGroupBox* section(const char* title) {
    auto* box = new QGroupBox(title);
    new QVBoxLayout(box);
    return box;
}

void addRow(QGroupBox* box, QWidget* row) { box->layout()->addWidget(row); }

QLabel* redCaption() {
    auto* label = makeCaption("");
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    label->setForegroundRole(QPalette::WindowText);
    label->hide();
    return label;
}

// One serial queue for the login item's reads, which may touch files.
dispatch::Queue& loginItemQueue() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.loginitem");
    return *queue;
}

}  // namespace

QLabel* makeCaption(const std::string& text) {
    auto* label = new QLabel(qs(text));
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

SettingsView::SettingsView(SettingsServices services, QWidget* parent) : QWidget(parent) {
    UserDefaults& d = services.defaults ? *services.defaults : UserDefaults::standard();
    FeatureUsage& usage = services.usage ? *services.usage : FeatureUsage::shared();
    GeneralSettings stored = readGeneralSettings(d);

    auto* form = addPaneForm(this);

    // Appearance.
    auto* appearance = section("Appearance");
    auto* look = new QComboBox;
    for (auto [title, value] : {std::pair{"System", "system"}, {"Light", "light"}, {"Dark", "dark"}})
        look->addItem(title, value);
    look->setCurrentIndex(std::max(0, look->findData(qs(stored.appearance))));
    connect(look, &QComboBox::currentIndexChanged, look, [look, &d, apply = services.applyAppearance](int) {
        d.set("appearance", look->currentData().toString().toStdString());
        if (apply) apply();
    });
    addRow(appearance, new LabeledView("Appearance", look));
    addRow(appearance, boundToggle(d, "Remember where the session banner is", "rememberBannerPosition", false));
    addRow(appearance, makeCaption("Off: in each session the banner starts at the top of the screen."));
    auto* shrink = new QComboBox;
    for (const auto& choice : kShrinkChoices) shrink->addItem(choice.label, choice.seconds);
    shrink->setCurrentIndex(std::max(0, shrink->findData(stored.shrinkBannerAfter)));
    connect(shrink, &QComboBox::currentIndexChanged, shrink,
            [shrink, &d](int) { d.set("bannerShrinkAfter", shrink->currentData().toInt()); });
    addRow(appearance, new LabeledView("Shrink the session banner", shrink));
    auto* small = new QComboBox;
    small->addItem("A circle on the screen", "circle");
    small->addItem(qs(text::localized("Only the menu bar icon")), "menubar");
    small->setCurrentIndex(std::max(0, small->findData(qs(stored.bannerSmall))));
    auto* smallCaption = makeCaption(smallBannerCaption(stored.bannerSmall));
    connect(small, &QComboBox::currentIndexChanged, small, [small, smallCaption, &d](int) {
        std::string value = small->currentData().toString().toStdString();
        d.set("bannerWhenSmall", value);
        smallCaption->setText(qs(smallBannerCaption(value)));
    });
    addRow(appearance, new LabeledView("The small session banner", small));
    addRow(appearance, smallCaption);
    form->addRow(appearance);

    // Background.
    auto* background = section("Background");
    auto* keepRunning =
        boundToggle(d, text::localized("Keep running in the menu bar when the window is closed"), "showMenuBarItem", true);
    auto* autostart = new AutostartSettings(d, services.loginItem, stored.showMenuBar);
    connect(keepRunning, &QCheckBox::toggled, autostart, [autostart](bool on) { autostart->setShowMenuBar(on); });
    addRow(background, keepRunning);
    addRow(background, autostart);
    form->addRow(background);

    // Notifications.
    auto* notifications = section("Notifications");
    addRow(notifications, boundToggle(d, "Show notifications", "showNotifications", true));
    addRow(notifications, makeCaption("Requests, chat messages, received files and interrupted sessions."));
    form->addRow(notifications);

    auto* privacy = section("Privacy");
    addRow(privacy, new UsageCountsSetting(d, usage));
    form->addRow(privacy);

    auto* updates = section("Updates");
    bool offByServer = services.ownLinkOffByServer && services.ownLinkOffByServer();
    addRow(updates, new UpdateSettings(d, services.updater, services.checkForUpdates, offByServer));
    form->addRow(updates);

    if (services.makeConfigSection)
        if (QWidget* config = services.makeConfigSection()) form->addRow(config);
}

AutostartSettings::AutostartSettings(UserDefaults& d, LoginItemControl control, bool showMenuBar, QWidget* parent)
    : QWidget(parent), defaults_(d), control_(std::move(control)), showMenuBar_(showMenuBar) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    atLogin_ = new QCheckBox("Start Kestrelon at login");
    hidden_ = boundToggle(d, text::localized("Start in background (menu bar only)"), "startHiddenAtLogin", true);
    caption_ = makeCaption("");
    errorLabel_ = redCaption();
    layout->addWidget(atLogin_);
    layout->addWidget(indented(hidden_));
    layout->addWidget(caption_);
    layout->addWidget(errorLabel_);
    connect(atLogin_, &QCheckBox::clicked, this, [this](bool on) {
        if (!control_.setLoginItem) return;
        error_ = control_.setLoginItem(on);
        if (control_.refreshLoginItemState) control_.refreshLoginItemState();
        showState();  // the failure at once; the toggle goes back to the real state after the refresh
        refresh();
    });
    showState();
    refresh();
}

void AutostartSettings::setShowMenuBar(bool on) {
    showMenuBar_ = on;
    showState();
}

void AutostartSettings::refresh() {
    if (!control_.isLoginItemEnabled) return;
    // A refresh that overlaps another simply answers later and overwrites with its own reading.
    loginItemQueue().async([read = control_.isLoginItemEnabled, self = QPointer<AutostartSettings>(this)] {
        bool enabled = read();
        dispatch::mainQueue().async([self, enabled] {
            if (!self) return;
            self->enabled_ = enabled;
            self->showState();
        });
    });
}

void AutostartSettings::showState() {
    bool available = static_cast<bool>(control_.setLoginItem);
    atLogin_->setEnabled(available);
    {
        QSignalBlocker quiet(atLogin_);
        atLogin_->setChecked(enabled_);
    }
    // Linux asks no approval for a login item, so only the item's own state counts.
    hidden_->setEnabled(startHiddenEnabled(enabled_, false, showMenuBar_) &&
                        !defaults_.isForced("startHiddenAtLogin"));
    caption_->setText(qs(autostartCaption(showMenuBar_)));
    errorLabel_->setText(error_ ? qs(*error_) : QString());
    errorLabel_->setVisible(error_.has_value());
}

UsageCountsSetting::UsageCountsSetting(UserDefaults& d, FeatureUsage& usage, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* share = new QCheckBox("Share anonymous usage counts");
    share->setChecked(usage.isSharing());  // read once, when the view is made
    share->setEnabled(!d.isForced("shareUsageCounts"));
    connect(share, &QCheckBox::toggled, this, [&usage](bool on) { usage.setSharing(on); });
    layout->addWidget(share);
    layout->addWidget(makeCaption("How often features are used, so that we work on what matters. Only numbers: no "
                                  "IDs, names, or anything you see, type or send."));
}

UpdateSettings::UpdateSettings(UserDefaults& d, AppUpdater* updater, std::function<void()> checkForUpdates,
                               bool ownLinkOffByServer, QWidget* parent)
    : QWidget(parent), updater_(updater) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (updater_) {
        check_ = new QCheckBox("Check for updates automatically");
        install_ = new QCheckBox("Download and install updates automatically");
        bool checkForced = d.isForced(updater_->automaticCheckKey());
        installForced_ = d.isForced(updater_->automaticInstallKey());
        check_->setEnabled(!checkForced);
        connect(check_, &QCheckBox::toggled, this, [this](bool on) {
            updater_->setAutomaticallyChecksForUpdates(on);
            showSwitches();
        });
        connect(install_, &QCheckBox::toggled, this, [this](bool on) {
            updater_->setAutomaticallyDownloadsUpdates(on);
            showSwitches();
        });
        layout->addWidget(check_);
        layout->addWidget(indented(install_));
    }
    auto* beta = new QCheckBox("Receive beta versions");
    beta->setToolTip("Test versions with the newest fixes, before they go to everyone. For test computers.");
    beta->setChecked(storedBool(d, "receiveBetaUpdates", false));
    beta->setEnabled(!d.isForced("receiveBetaUpdates"));
    auto* own = new QCheckBox("Use the new connection (beta)");
    own->setToolTip("Sends the picture and the input over a connection Kestrelon makes itself, instead of WebRTC. "
                    "Both computers need it on.");
    own->setChecked(ownTransportSetting(d));
    own->setEnabled(!ownLinkOffByServer);
    connect(beta, &QCheckBox::toggled, this, [this, own, &d](bool on) {
        d.set("receiveBetaUpdates", on);
        if (updater_ && updater_->canCheckForUpdates()) updater_->checkForUpdatesInBackground();
        QSignalBlocker quiet(own);  // follows the beta choice without writing a choice of its own
        own->setChecked(ownTransportSetting(d));
    });
    connect(own, &QCheckBox::toggled, this, [&d](bool on) { d.set("ownTransportSwitch", on); });
    layout->addWidget(beta);
    layout->addWidget(own);
    if (ownLinkOffByServer) layout->addWidget(indented(makeCaption("Switched off by the Kestrelon server for now.")));
    if (updater_) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        status_ = makeCaption("");
        auto* now = new QPushButton("Check Now");
        connect(now, &QPushButton::clicked, this, [checkForUpdates] {
            if (checkForUpdates) checkForUpdates();
        });
        rowLayout->addWidget(status_, 1);
        rowLayout->addWidget(now);
        layout->addWidget(row);
        showSwitches();
    }
}

void UpdateSettings::showSwitches() {
    bool check = updater_->automaticallyChecksForUpdates();
    bool install = updater_->automaticallyDownloadsUpdates();
    QSignalBlocker quietCheck(check_), quietInstall(install_);
    check_->setChecked(check);
    install_->setChecked(install);
    install_->setEnabled(check && !installForced_);
    status_->setText(qs(updateStatusCaption(check, install)));
}

ServerSection::ServerSection(UserDefaults& d, std::function<std::string()> currentServerURL,
                             std::function<void()> restartServerLink, QWidget* parent)
    : QWidget(parent),
      defaults_(d),
      currentServerURL_(std::move(currentServerURL)),
      restartServerLink_(std::move(restartServerLink)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* box = section("Server");
    field_ = new QLineEdit;
    field_->setAccessibleName("Server");
    if (currentServerURL_) field_->setPlaceholderText(qs(currentServerURL_()));
    field_->setText(qs(d.string("serverURL").value_or("")));
    connect(field_, &QLineEdit::returnPressed, this, &ServerSection::apply);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(makeCaption("Address of your Kestrelon server, e.g. https://support.example.com"), 1);
    auto* apply = new QPushButton("Apply");
    connect(apply, &QPushButton::clicked, this, &ServerSection::apply);
    rowLayout->addWidget(apply);
    error_ = redCaption();
    addRow(box, field_);
    addRow(box, row);
    addRow(box, error_);
    outer->addWidget(box);
}

void ServerSection::apply() {
    // The draft keeps the text as typed; a refused address is explained and nothing is stored.
    auto stored = applyServerAddress(field_->text().toStdString(), defaults_, restartServerLink_);
    error_->setText(stored ? QString() : qs(stored.error().message));
    error_->setVisible(!stored);
    if (stored && currentServerURL_) field_->setPlaceholderText(qs(currentServerURL_()));
}

}  // namespace kn::ui
