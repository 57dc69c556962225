#include "app/ui/main_view.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QKeySequence>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "account/account_api.h"
#include "account/account_store.h"
#include "app/mainwindow/invite_request.h"
#include "app/notices/app_notices.h"
#include "platform/desktop/open_url.h"
#include "app/mainwindow/connect_rules.h"
#include "app/mainwindow/manager_session_starter.h"
#include "app/ui/about_panel.h"
#include "app/ui/app_windows.h"
#include "app/ui/form_helpers.h"
#include "connect/server_addresses.h"
#include "platform/log/log.h"
#include "app/ui/active_session_view.h"
#include "app/ui/brand_card.h"
#include "app/ui/help_queue_section.h"
#include "app/ui/invite_sheet.h"
#include "app/ui/main_banners.h"
#include "app/ui/connect_view.h"
#include "app/ui/new_connection_dialog.h"
#include "app/ui/this_computer_view.h"
#include "host/controller/host_controller.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "platform/system/system_info.h"

namespace kn::ui {
namespace {

constexpr int kColumnWidth = 400;

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

const char* dotColor(StatusColor c) {
    switch (c) {
    case StatusColor::orange: return "#ff9500";
    case StatusColor::green: return "#34c759";
    case StatusColor::red: return "#ff3b30";
    }
    return "#ff9500";
}

HostStatus hostStatus(HostController::Status s) {
    switch (s) {
    case HostController::Status::connecting: return HostStatus::connecting;
    case HostController::Status::online: return HostStatus::online;
    case HostController::Status::offline: return HostStatus::offline;
    }
    return HostStatus::connecting;
}

}  // namespace

PermissionsLook permissionsLook(bool screen, bool accessibility, bool fullDisk) {
    if (!screen || !accessibility)
        return {"exclamationmark.shield.fill", "orange", "Permissions needed – click for details"};
    if (!fullDisk) return {"shield", "secondary", "Full Disk Access is not allowed (optional) – click for details"};
    return {"checkmark.shield", "green", "All permissions allowed – click for details"};
}

MainView::MainView(Services services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)),
      defaults_(services_.defaults ? services_.defaults : &UserDefaults::standard()) {
    setObjectName("mainView");
    setMaximumWidth(kColumnWidth);
    // The root: the column and, while it is shown, the address book beside it.
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    column_ = new QWidget;
    column_->setFixedWidth(kColumnWidth);
    root->addWidget(column_);
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget;
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(20, 10, 20, 10);
    headerRow->setSpacing(10);
    auto* about = new QPushButton(QApplication::windowIcon(), "Kestrelon");
    about->setFlat(true);
    about->setIconSize(QSize(22, 22));
    about->setAccessibleName("About Kestrelon");
    QFont headline = about->font();
    headline.setWeight(QFont::DemiBold);
    about->setFont(headline);
    connect(about, &QPushButton::clicked, this, [this] {
        if (services_.showAbout) services_.showAbout();
    });
    headerRow->addWidget(about);
    if (services_.host && services_.openPermissionSetup) {
        permissions_ = new QPushButton;
        permissions_->setObjectName("permissionsButton");
        permissions_->setFlat(true);
        connect(permissions_, &QPushButton::clicked, this, [this] { services_.openPermissionSetup(); });
        headerRow->addWidget(permissions_);
    }
    headerRow->addStretch();
    dot_ = new QLabel;
    dot_->setObjectName("statusDot");
    dot_->setFixedSize(7, 7);
    headerRow->addWidget(dot_);
    status_ = new QLabel;
    status_->setObjectName("statusText");
    status_->setForegroundRole(QPalette::PlaceholderText);
    headerRow->addWidget(status_);
    if (services_.makeAddressBookPane) {
        addressBook_ = new AddressBookButton(defaults_->boolean("showAddressBook"), [this](bool shown) {
            (void)defaults_->set("showAddressBook", shown);
            showAddressBook(shown);
        });
        headerRow->addSpacing(4);
        headerRow->addWidget(addressBook_);
    }
    column->addWidget(header_);
    column->addWidget(divider());

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sections_ = new QWidget;
    sectionList_ = new QVBoxLayout(sections_);
    sectionList_->setContentsMargins(20, 20, 20, 20);
    sectionList_->setSpacing(18);
    if (services_.updateMinimum) {
        update_ = new UpdateRequiredBanner(services_.updateMinimum, services_.checkForUpdates);
        sectionList_->addWidget(update_);
    }
    if (services_.notices) {
        criticalNotices_ = new AppNoticeBanners(*services_.notices, true, services_.openLink);
        sectionList_->addWidget(criticalNotices_);
    }
    if (services_.helpQueue) {
        helpQueue_ = new HelpQueueSection(*services_.helpQueue);
        sectionList_->addWidget(helpQueue_);
    }
    if (services_.notices) {
        otherNotices_ = new AppNoticeBanners(*services_.notices, false, services_.openLink);
        sectionList_->addWidget(otherNotices_);
        std::weak_ptr<bool> alive = alive_;
        services_.notices->onChange = [previous = std::move(services_.notices->onChange), alive, this] {
            if (previous) previous();
            if (alive.expired()) return;
            criticalNotices_->refresh();
            otherNotices_->refresh();
        };
    }
    if (services_.accessRefusal) {
        refusal_ = new AccessRefusalBanner(services_.accessRefusal, services_.hasAccountToken, services_.refreshAccount);
        sectionList_->addWidget(refusal_);
    }
    if (services_.branding) {
        brand_ = new BrandCard(*services_.branding);
        sectionList_->addWidget(brand_);
    }
    if (services_.helpAsk) {
        helpAsk_ = new HelpAskCard(*services_.helpAsk);
        sectionList_->addWidget(helpAsk_);
    }
    if (services_.host) {
        thisComputer_ = new ThisComputerView(*services_.host);
        sectionList_->addWidget(thisComputer_);
        active_ = new ActiveSessionView(*services_.host);
        sectionList_->addWidget(active_);
    }
    if (services_.host && services_.openPermissionSetup) {
        // While the screen or input is missing: an orange banner that names what is missing.
        banner_ = new QFrame;
        banner_->setObjectName("permissionsBanner");
        banner_->setStyleSheet("#permissionsBanner { background: rgba(255,149,0,20); border: 1px solid rgba(255,149,0,153); "
                               "border-radius: 10px; }");
        auto* row = new QHBoxLayout(banner_);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        auto* mark = new QLabel;
        mark->setPixmap(QIcon::fromTheme(QString::fromStdString(symbolName("exclamationmark.triangle.fill"))).pixmap(20, 20));
        row->addWidget(mark);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel("Permissions needed");
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        texts->addWidget(title);
        bannerText_ = new QLabel;
        bannerText_->setObjectName("missingPermissions");
        bannerText_->setWordWrap(true);
        bannerText_->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(bannerText_);
        row->addLayout(texts, 1);
        auto* setUp = new QPushButton("Set Up…");
        setUp->setObjectName("setUpPermissions");
        connect(setUp, &QPushButton::clicked, this, [this] { services_.openPermissionSetup(); });
        row->addWidget(setUp);
        sectionList_->addWidget(banner_);
    }
    sectionList_->addWidget(divider());
    connectSlot_ = new QVBoxLayout;
    connectSlot_->setContentsMargins(0, 0, 0, 0);
    sectionList_->addLayout(connectSlot_);
    sectionList_->addStretch();
    scroll->setWidget(sections_);
    column->addWidget(scroll, 1);
    column->addWidget(divider());

    footer_ = new QLabel;
    footer_->setObjectName("serverFooter");
    footer_->setTextFormat(Qt::PlainText);
    footer_->setContentsMargins(20, 8, 20, 8);
    footer_->setForegroundRole(QPalette::PlaceholderText);
    QFont captionFont = footer_->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    footer_->setFont(captionFont);
    column->addWidget(footer_);

    if (auto* host = services_.host) {
        // Chain onto the host's change slot; the previous subscriber keeps being called.
        std::weak_ptr<bool> alive = alive_;
        host->onChange = [previous = std::move(host->onChange), alive, this] {
            if (previous) previous();
            if (!alive.expired()) refresh();
        };
    }
    if (services_.pollHost && services_.host) {
        std::weak_ptr<bool> alive = alive_;
        poll_ = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::seconds(1), [this, alive] {
            if (!alive.expired() && isVisible()) refresh();
        });
    }
    if (addressBook_ && addressBook_->shown()) showAddressBook(true);
    refresh();
}

MainView::~MainView() { *alive_ = false; }

void MainView::showAddressBook(bool shown) {
    if (shown == (pane_ != nullptr)) return;
    auto* root = static_cast<QHBoxLayout*>(layout());
    if (shown) {
        paneDivider_ = new QFrame;
        static_cast<QFrame*>(paneDivider_)->setFrameShape(QFrame::VLine);
        paneDivider_->setFixedWidth(1);
        pane_ = services_.makeAddressBookPane();
        pane_->setMinimumWidth(580);
        root->addWidget(paneDivider_);
        root->addWidget(pane_, 1);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setMinimumHeight(620);
    } else {
        for (QWidget* w : {paneDivider_, pane_}) {
            root->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
        paneDivider_ = pane_ = nullptr;
        setMaximumWidth(kColumnWidth);
        setMinimumHeight(0);
    }
    if (addressBook_) addressBook_->setShown(shown);
    placeConnectSection();
}

AddressBookButton::AddressBookButton(bool shown, std::function<void(bool)> flip, QWidget* parent)
    : QToolButton(parent), shown_(shown), flip_(std::move(flip)) {
    setObjectName("addressBookButton");
    setAutoRaise(true);
    setFixedSize(28, 24);
    setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    tip_ = new QLabel(window());
    tip_->setObjectName("addressBookTip");
    tip_->setWordWrap(true);
    tip_->setStyleSheet("background: palette(window); border: 1px solid rgba(127,127,127,31); border-radius: 8px; "
                        "padding: 7px 10px;");
    tip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    tip_->hide();
    connect(this, &QToolButton::clicked, this, [this] {
        tip_->hide();
        flip_(!shown_);
    });
    setShown(shown);
}

std::string AddressBookButton::tipText(bool shown) {
    return shown ? "Hide address book (Ctrl+Shift+B)"
                 : "Address book: your saved computers and groups, ready to connect (Ctrl+Shift+B)";
}

void AddressBookButton::setShown(bool shown) {
    shown_ = shown;
    setIcon(QIcon::fromTheme(QString::fromStdString(symbolName(shown ? "book.closed.fill" : "book.closed"))));
    if (icon().isNull()) setText("📖");
    setAccessibleName(QString::fromStdString(tipText(shown)));
    tip_->setText(QString::fromStdString(tipText(shown)));
}

void AddressBookButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    hoverChanged(true);
}

void AddressBookButton::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    hoverChanged(false);
}

void AddressBookButton::hoverChanged(bool inside) {
    hovering_ = inside;
    if (!inside) {
        tip_->hide();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(350), [this, alive] {
        if (alive.expired() || !hovering_) return;
        // Below the button's top-trailing corner, wrapped within 220 points while the book is hidden.
        tip_->setParent(window());
        if (shown_) tip_->setMaximumWidth(QWIDGETSIZE_MAX);
        else tip_->setFixedWidth(220);
        tip_->adjustSize();
        QPoint corner = mapTo(window(), QPoint(width(), 0));
        tip_->move(std::max(0, corner.x() - tip_->width()), corner.y() + 30);
        tip_->show();
        tip_->raise();
    });
}

ConnectView* MainView::connectView() const { return connect_.data(); }
QPushButton* MainView::openConnectButton() const { return openConnect_.data(); }

std::vector<QWidget*> MainView::sections() const {
    std::vector<QWidget*> list;
    for (int i = 0; i < sectionList_->count(); i++)
        if (QWidget* w = sectionList_->itemAt(i)->widget()) list.push_back(w);
    return list;
}

void MainView::refresh() {
    auto line = services_.host ? statusLine(hostStatus(services_.host->status), services_.host->lanOnly)
                               : statusLine(HostStatus::connecting, false);
    // The refresh runs every second: what did not change is left alone, so that the window is not
    // repainted (a shared screen would send the repaint's pixels on to every technician).
    const QString dotStyle = QString("background: %1; border-radius: 3px;").arg(dotColor(line.color));
    if (dot_->styleSheet() != dotStyle) dot_->setStyleSheet(dotStyle);
    dot_->setProperty("statusColor", static_cast<int>(line.color));
    status_->setText(QString::fromStdString(line.text));
    footer_->setText("Server: " + QString::fromStdString(serverDisplayName(services_.serverURL ? services_.serverURL() : "")));
    if (auto* host = services_.host; host && permissions_) {
        auto look = permissionsLook(host->hasScreenPermission, host->hasAccessibilityPermission, host->hasFullDiskAccess);
        if (permissions_->property("look").toString() != QString::fromUtf8(look.symbol))
            permissions_->setIcon(QIcon::fromTheme(QString::fromStdString(symbolName(look.symbol))));
        permissions_->setToolTip(look.help);
        permissions_->setProperty("look", look.symbol);
        bool missing = !host->hasScreenPermission || !host->hasAccessibilityPermission;
        banner_->setVisible(missing);
        bannerText_->setText(QString::fromStdString(
            services_.missingPermissions ? services_.missingPermissions(host->hasScreenPermission, host->hasAccessibilityPermission)
                                         : std::string()));
    }
    if (update_) update_->refresh();
    if (refusal_) refusal_->refresh();
    if (thisComputer_) thisComputer_->refresh();
    if (active_) {
        active_->refresh();
        active_->setVisible(!active_->cards().listed().empty());
    }
    placeConnectSection();
    reportHeight();
}

void MainView::setOpened(bool opened) {
    if (defaults_->boolean("showConnectSection") == opened) return;
    defaults_->set("showConnectSection", opened);
    // Changing the section from inside one of its own buttons: swap it on the next turn.
    std::weak_ptr<bool> alive = alive_;
    QMetaObject::invokeMethod(this, [this, alive] {
        if (!alive.expired()) refresh();
    }, Qt::QueuedConnection);
}

void MainView::placeConnectSection() {
    bool always = (services_.hasAccountToken && services_.hasAccountToken()) || pane_ != nullptr ||
                  (services_.connectedOutBefore && services_.connectedOutBefore());
    int form = always ? 2 : defaults_->boolean("showConnectSection") ? 1 : 0;
    if (form == connectForm_) return;
    connectForm_ = form;
    while (auto* item = connectSlot_->takeAt(0)) {
        if (auto* w = item->widget()) w->deleteLater();
        delete item;
    }
    if (form == 0 || !services_.starter) {
        openConnect_ = new QPushButton("Connect to Another Computer…");
        openConnect_->setFlat(true);
        openConnect_->setCursor(Qt::PointingHandCursor);
        connect(openConnect_, &QPushButton::clicked, this, [this] { setOpened(true); });
        connectSlot_->addWidget(openConnect_);
        return;
    }
    std::function<void()> close;
    if (form == 1) close = [this] { setOpened(false); };
    connect_ = new ConnectView(*services_.starter, std::move(close), services_.hasAccountToken);
    if (services_.invite) connect_->onInvite = [this] { services_.invite(window()); };
    connectSlot_->addWidget(connect_);
}

void MainView::reportHeight() {
    if (!services_.setColumnHeight) return;
    // What the column needs without scrolling: header, sections and footer, plus the two dividers.
    int total = header_->sizeHint().height() + sections_->sizeHint().height() + footer_->sizeHint().height();
    services_.setColumnHeight(static_cast<int>(std::ceil(total + 2.0)));
}

// The connect section's starter: the process's session manager, the New Connection dialog on the
// window in front. No address book, profile store or local-network probe exists yet: the dialog lists
// no saved computers, the profile is made from the user's full name and an address probe fails with
// its text.
ManagerSessionStarter& programSessionStarter() {
    static auto* starter = new ManagerSessionStarter({
        .manager = {},
        .profile = [](const std::optional<std::string>&) {
            system::SystemInfo info;
            TechnicianProfile profile;
            profile.name = info.fullName(info.processUserName());
            if (profile.name.empty()) profile.name = info.processUserName();
            return profile;
        },
        .probe = {},
        .showNewConnection = [] {
            // A sheet on the window in front (a session window, for its new-tab request), else the main window.
            QWidget* on = QApplication::activeWindow();
            if (!on) on = AppWindows::shared().mainWindow();
            showNewConnection(on, {}, Keychain::shared(),
                              [](const NewConnectionChoice& choice) { programSessionStarter().connectChoice(choice); });
        },
    });
    return *starter;
}

QWidget* makeProgramMainView(UserDefaults& defaults, SessionStarter* starter, std::function<void()> openPermissionSetup,
                             std::function<std::string(bool, bool)> missingPermissions) {
    MainView::Services s;
    s.host = HostController::current();
    s.starter = starter ? starter : &programSessionStarter();
    s.defaults = &defaults;
    s.hasAccountToken = [] { return accountToken().has_value(); };
    s.serverURL = [&defaults] { return kn::serverURL(defaults); };
    s.showAbout = [] { AboutPresenter::shared().show({}); };
    s.setColumnHeight = [](int h) { AppWindows::shared().setColumnHeight(h); };
    s.pollHost = true;
    s.openPermissionSetup = std::move(openPermissionSetup);
    s.missingPermissions = std::move(missingPermissions);
    s.notices = &AppNotices::shared();
    s.openLink = [](const std::string& address) { (void)desktop::openURL(address); };
    s.accessRefusal = []() -> std::optional<std::string> {
        auto account = AccountStore::current();
        return account ? account->accessRefusal() : std::nullopt;
    };
    s.refreshAccount = [] {
        if (auto account = AccountStore::current()) account->refresh();
    };
    s.invite = [](QWidget* window) {
        auto account = AccountStore::current();
        if (!account) return;
        auto* sheet = new InviteSheet(
            programSessionStarter().profileFor(std::nullopt),
            [account](Json object, InviteSheet::Completion completion) {
                createInvite(*account, std::move(object), std::move(completion));
            },
            [](const std::string& address) { (void)desktop::openURL(address); }, window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
    };
    return new MainView(std::move(s));
}

}  // namespace kn::ui
