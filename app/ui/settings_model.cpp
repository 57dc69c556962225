#include "app/ui/settings_model.h"

#include "platform/defaults/user_defaults.h"
#include "platform/text/localized.h"

namespace kn::ui {

const std::vector<SettingsTab>& allSettingsTabs() {
    static const std::vector<SettingsTab> tabs = {
        {"General", "gearshape", "general"},
        {"Access", "person.badge.shield.checkmark", "access"},
        {"Security", "lock.shield", "security"},
        {"Account", "person.badge.key", "account"},
        {"Team", "person.3", "team"},
        {"Profiles", "person.crop.circle", "profiles"},
        {"Session", "rectangle.on.rectangle", "session"},
        {"Keyboard", "keyboard", "keyboard"},
        {"Time & Cost", "clock", "billing"},
        {"AI", "sparkles", "ai"},
        {"Browser", "safari", "browser"},
    };
    return tabs;
}

std::vector<SettingsTab> visibleSettingsTabs(bool adminSignedIn, const std::set<std::string>& panes) {
    std::vector<SettingsTab> shown;
    for (const auto& tab : allSettingsTabs()) {
        if (tab.name == "team" && !adminSignedIn) continue;
        if (tab.name != "general" && !panes.contains(tab.name)) continue;
        shown.push_back(tab);
    }
    return shown;
}

int settingsTabIndex(const std::vector<SettingsTab>& tabs, std::string_view stored) {
    for (size_t i = 0; i < tabs.size(); ++i)
        if (tabs[i].name == stored) return static_cast<int>(i);
    return 0;
}

std::string smallBannerCaption(std::string_view bannerWhenSmall) {
    if (bannerWhenSmall == "menubar")
        return text::localized("The banner goes; while someone is connected, the Kestrelon icon in the menu bar turns "
                               "purple and its menu shows the banner again. While recording or with your input "
                               "paused, the circle stays.");
    return "It becomes a small circle where it was; click the circle to see the banner again.";
}

std::string autostartCaption(bool showMenuBar) {
    if (showMenuBar)
        return text::localized("With the window closed, Kestrelon keeps running in the menu bar: reachable for support "
                               "requests and unattended access.");
    return text::localized("Turn on \u201cShow in menu bar\u201d to start in the background.");
}

bool startHiddenEnabled(bool loginItemEnabled, bool needsApproval, bool showMenuBar) {
    return (loginItemEnabled || needsApproval) && showMenuBar;
}

std::string updateStatusCaption(bool check, bool install) {
    if (!check) return "Use Kestrelon \u2192 Check for Updates\u2026 to update.";
    if (install) return "Updates install by themselves as soon as Kestrelon isn't in use.";
    return "You are asked before an update is installed.";
}

bool ownTransportSetting(const UserDefaults& defaults) {
    if (defaults.object("ownTransportSwitch")) return defaults.boolean("ownTransportSwitch");
    return defaults.boolean("receiveBetaUpdates");
}

namespace {
bool boolOr(const UserDefaults& d, const char* key, bool fallback) {
    auto value = d.object(key);
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}
std::string stringOr(const UserDefaults& d, const char* key, const char* fallback) {
    auto value = d.object(key);
    return value && value->is_string() ? value->get<std::string>() : fallback;
}
}  // namespace

GeneralSettings readGeneralSettings(const UserDefaults& d) {
    GeneralSettings s;
    s.showMenuBar = boolOr(d, "showMenuBarItem", true);
    s.appearance = stringOr(d, "appearance", "system");
    s.rememberBannerPosition = boolOr(d, "rememberBannerPosition", false);
    if (auto value = d.object("bannerShrinkAfter"); value && value->is_number_integer())
        s.shrinkBannerAfter = value->get<int>();
    s.bannerSmall = stringOr(d, "bannerWhenSmall", "circle");
    s.notifications = boolOr(d, "showNotifications", true);
    return s;
}

}  // namespace kn::ui
