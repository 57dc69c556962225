#pragma once
// What the settings window shows, decided without widgets: the tabs and the rule for the "Team" tab,
// the shared pane frame, the banner choices and the captions that follow the settings.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kn {
class UserDefaults;
}

namespace kn::ui {

// The frame in which every settings pane lays out its content.
inline constexpr int settingsPaneWidth = 685;
inline constexpr int settingsPaneHeight = 720;
// Horizontal inset of panes that lay out their own content instead of a form.
inline constexpr int settingsPaneInset = 43;

// The user setting that remembers the chosen tab, and its default.
inline constexpr const char* kSettingsTabKey = "settingsTab";
inline constexpr const char* kDefaultSettingsTab = "general";

struct SettingsTab {
    std::string title;   // shown on the tab
    std::string symbol;  // icon name
    std::string name;    // the tab's value in "settingsTab"
};

// Every tab in its order, "Team" included.
const std::vector<SettingsTab>& allSettingsTabs();

// The tabs to show, in order: those whose pane exists ("general" always does), with "team" only while
// a signed-in user is an administrator.
std::vector<SettingsTab> visibleSettingsTabs(bool adminSignedIn, const std::set<std::string>& panes);

// The index of the tab named by the stored value; the first tab when no shown tab carries that name.
int settingsTabIndex(const std::vector<SettingsTab>& tabs, std::string_view stored);

// The choices of the banner's shrink delay: seconds and label.
struct ShrinkChoice {
    int seconds;
    const char* label;
};
inline constexpr ShrinkChoice kShrinkChoices[] = {{-1, "Right away"},      {5, "After 5 seconds"},
                                                  {10, "After 10 seconds"}, {30, "After 30 seconds"},
                                                  {60, "After 1 minute"},   {0, "Never"}};

// The caption below the small-banner picker for its value.
std::string smallBannerCaption(std::string_view bannerWhenSmall);

// The caption below the start-up toggles.
std::string autostartCaption(bool showMenuBar);
// Whether "Start in background (menu bar only)" can be changed.
bool startHiddenEnabled(bool loginItemEnabled, bool needsApproval, bool showMenuBar);

// The caption of the update status row for the updater's two switches.
std::string updateStatusCaption(bool check, bool install);

// Whether the program's own connection is on: "ownTransportSwitch" once written, else the beta choice.
bool ownTransportSetting(const UserDefaults& defaults);

// The settings of the General pane as stored, each falling back to the pane's default when the key is
// absent or holds a value of another type.
struct GeneralSettings {
    bool showMenuBar = true;
    std::string appearance = "system";
    bool rememberBannerPosition = false;
    int shrinkBannerAfter = 10;
    std::string bannerSmall = "circle";
    bool notifications = true;
};
GeneralSettings readGeneralSettings(const UserDefaults& defaults);

}  // namespace kn::ui
