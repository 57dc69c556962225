#pragma once
// The content of the main window: one column of 400 points with a header (about button, this
// computer's connection status), the scrolling sections (this computer's ID and password, the active
// sessions, the connect section) and a footer that names the server. The column reports the height it
// needs through onColumnHeight.

#include <QPointer>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>
#include <string>

#include "app/mainwindow/connect_model.h"
#include "app/mainwindow/manager_session_starter.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kn {
class AppNotices;
class Branding;
class HelpAsk;
class HelpQueue;
class HostController;
class UserDefaults;
}  // namespace kn

namespace kn::ui {

class AccessRefusalBanner;
class AddressBookButton;
class ActiveSessionView;
class AppNoticeBanners;
class BrandCard;
class ConnectView;
class HelpAskCard;
class HelpQueueSection;
class UpdateRequiredBanner;
class ThisComputerView;

// The header's shield: its symbol, colour and tooltip for the host's permissions.
struct PermissionsLook {
    const char* symbol;
    const char* colour;  // "orange", "secondary" or "green"
    const char* help;
};
PermissionsLook permissionsLook(bool screen, bool accessibility, bool fullDisk);

class MainView : public QWidget {
public:
    struct Services {
        HostController* host = nullptr;  // none: no card about this computer and no sessions
        SessionStarter* starter = nullptr;
        UserDefaults* defaults = nullptr;  // none: UserDefaults::standard()
        std::function<bool()> hasAccountToken;      // a technician account is signed in
        std::function<bool()> connectedOutBefore;   // the session log holds an outgoing session
        std::function<std::string()> serverURL;
        std::function<void()> showAbout;
        std::function<void(int)> setColumnHeight;
        // Reads the host again every second: for a host controller that publishes no changes.
        bool pollHost = false;
        // The permission set-up window, and the names of the missing required permissions (screen,
        // input); empty: no permissions button and no banner.
        std::function<void()> openPermissionSetup;
        std::function<std::string(bool screen, bool accessibility)> missingPermissions;
        // The sections above this computer's card; each is left out while its owner is not given.
        std::function<std::optional<std::string>()> updateMinimum;  // the version the server demands
        std::function<void()> checkForUpdates;
        AppNotices* notices = nullptr;
        std::function<void(const std::string&)> openLink;
        HelpQueue* helpQueue = nullptr;
        std::function<std::optional<std::string>()> accessRefusal;  // the team's access rules refused
        std::function<void()> refreshAccount;
        Branding* branding = nullptr;
        HelpAsk* helpAsk = nullptr;
        // "Invite Customer…" of the connect section: the invitation sheet on the window.
        std::function<void(QWidget* window)> invite;
        // The address book's pane beside the column; empty: no address book button.
        std::function<QWidget*()> makeAddressBookPane;
    };
    explicit MainView(Services services, QWidget* parent = nullptr);
    ~MainView() override;

    // Reads the host's state again (status, ID, password, sessions).
    void refresh();

    QLabel* statusText() const { return status_; }
    QLabel* statusDot() const { return dot_; }
    QLabel* footer() const { return footer_; }
    QPushButton* permissionsButton() const { return permissions_; }
    AddressBookButton* addressBookButton() const { return addressBook_; }
    // The address book pane while it is shown.
    QWidget* addressBookPane() const { return pane_; }
    QWidget* permissionsBanner() const { return banner_; }
    ThisComputerView* thisComputer() const { return thisComputer_; }
    // The sections in their order from the top (those that were made).
    std::vector<QWidget*> sections() const;
    ActiveSessionView* activeSessions() const { return active_; }
    // The connect section's present form: the view, or the button that opens it.
    ConnectView* connectView() const;
    QPushButton* openConnectButton() const;

private:
    void placeConnectSection();
    void setOpened(bool opened);
    void reportHeight();
    void showAddressBook(bool shown);

    Services services_;
    UserDefaults* defaults_;
    QLabel* dot_;
    QLabel* status_;
    QLabel* footer_;
    AddressBookButton* addressBook_ = nullptr;
    QWidget* column_ = nullptr;
    QWidget* paneDivider_ = nullptr;
    QWidget* pane_ = nullptr;
    QPushButton* permissions_ = nullptr;
    QWidget* banner_ = nullptr;
    QLabel* bannerText_ = nullptr;
    QWidget* header_;
    QWidget* sections_;
    QVBoxLayout* sectionList_;
    UpdateRequiredBanner* update_ = nullptr;
    AppNoticeBanners* criticalNotices_ = nullptr;
    HelpQueueSection* helpQueue_ = nullptr;
    AppNoticeBanners* otherNotices_ = nullptr;
    AccessRefusalBanner* refusal_ = nullptr;
    BrandCard* brand_ = nullptr;
    HelpAskCard* helpAsk_ = nullptr;
    ThisComputerView* thisComputer_ = nullptr;
    ActiveSessionView* active_ = nullptr;
    QVBoxLayout* connectSlot_;
    QPointer<ConnectView> connect_;
    QPointer<QPushButton> openConnect_;
    int connectForm_ = -1;  // 0 link button, 1 with close, 2 without
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    dispatch::RepeatingTimer poll_;
};

// The header's address book button: flips "showAddressBook" (also with Ctrl+Shift+B); its tip shows in
// a bubble 0.35 s after the pointer came in, and goes when it leaves or the button is pressed.
class AddressBookButton : public QToolButton {
public:
    AddressBookButton(bool shown, std::function<void(bool)> flip, QWidget* parent = nullptr);
    void setShown(bool shown);
    bool shown() const { return shown_; }
    static std::string tipText(bool shown);
    QLabel* tip() const { return tip_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void hoverChanged(bool inside);
    bool shown_;
    bool hovering_ = false;
    std::function<void(bool)> flip_;
    QLabel* tip_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The program's main window content: this process's host controller, the session starter given (none:
// one that connects nowhere and says so), the signed-in account and the configured server.
QWidget* makeProgramMainView(UserDefaults& defaults, SessionStarter* starter,
                             std::function<void()> openPermissionSetup = {},
                             std::function<std::string(bool, bool)> missingPermissions = {});

// The program's session starter: the process's session manager, the New Connection dialog as a sheet
// on the window in front.
ManagerSessionStarter& programSessionStarter();

}  // namespace kn::ui
