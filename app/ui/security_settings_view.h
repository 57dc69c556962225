#pragma once
// The "Security" pane: permission profiles and unattended passwords (their own sections), the times for
// unattended access, what a session leaves behind (hidden screen, lock, clipboard), printing for the
// other side, the reach of TCP tunnels, the private network and the pinned keys of the end-to-end check.
// Every control writes its setting at once; a key forced by the managed folder disables its control.

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

class QCheckBox;

namespace kn::ui {

struct SecurityPaneServices {
    // Sections of other parts; an empty maker leaves its section out.
    std::function<QWidget*()> makeProfilesSection, makePasswordsSection, makePrivateNetworkSection;
    // The host controller: whether a session exists, whether the screen is hidden, hiding it.
    std::function<bool()> hasSessions;
    std::function<bool()> screenHidden;
    std::function<void(bool)> setScreenHidden;
    // The pinned keys of the end-to-end check.
    std::function<std::size_t(const std::string& role)> pinnedCount;
    std::function<void()> forgetAllKeys;
    // Asks "Forget all saved keys?"; true for "Forget All". Empty: a window-modal message box.
    std::function<bool(QWidget* parent)> confirmForget;
};

namespace SecurityPane {
// The weekdays selected: the stored text read, or Monday to Friday when it names none.
std::vector<int> selectedDays(const std::optional<std::string>& daysText);
// The text stored after pressing the day: the set with the day added or removed, ascending, joined by ",".
std::string toggledDays(const std::optional<std::string>& daysText, int day);
// Minutes shown for a stored time, the fallback when it does not read.
int shownMinutes(const std::optional<std::string>& text, int fallback);
// "%02d:%02d" of the minutes.
std::string timeText(int minutes);
std::string printGrantsText(std::size_t computers);
std::string knownKeysText(std::size_t hosts, std::size_t technicians);
}  // namespace SecurityPane

class SecuritySettingsView : public QWidget {
public:
    SecuritySettingsView(UserDefaults& defaults, SecurityPaneServices services, QWidget* parent = nullptr);
    // Reads the host's state again (the pane does so each second).
    void followHost();

private:
    UserDefaults& defaults_;
    SecurityPaneServices services_;
    QCheckBox* hide_ = nullptr;
    dispatch::RepeatingTimer follow_;
    std::vector<UserDefaults::Observation> observations_;
};

}  // namespace kn::ui
