#pragma once
// The technician's session settings: every key with its default, the start-up registration that also
// carries older values over, the readers whose fall-backs several owners share, and the per-computer
// memories. Nothing is kept here: every reader reads the defaults afresh, so a pane's change counts at
// the next read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/json.h"

namespace kn {
class UserDefaults;
namespace clipboard {
class Clipboard;
}

// A local shortcut (full-screen bars, quick note) in its stored form: the key code of the Mac keyboard
// that the stored texts use, the modifier flags (shift, control, option, command) and the key's label.
struct LocalShortcut {
    static constexpr std::uint32_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
    static constexpr std::uint32_t kMask = 0x1E0000;

    std::uint16_t keyCode = 0;
    std::uint32_t modifiers = 0;
    std::string key;

    bool operator==(const LocalShortcut&) const = default;

    // "<key code> <modifiers> <label>", the stored form.
    std::string text() const;
    // The stored form read back: three pieces split at runs of blanks (the label keeps its own blanks), a
    // key code that fits 16 bits, whole-number flags (kept to the four modifier bits) and a label.
    static std::optional<LocalShortcut> fromText(std::string_view text);

    // A key press as the recorder sees it: the key code, the flags and the characters the key gives
    // without modifiers.
    struct KeyEvent {
        std::uint16_t keyCode = 0;
        std::uint32_t modifiers = 0;
        std::string characters;
    };
    // A named key needs control, option or command unless it is a function key; any other key needs one
    // of them and a character. Shift alone never makes a shortcut.
    static std::optional<LocalShortcut> fromEvent(const KeyEvent& event);
    // The key's name ("Space", "F5", "↩") when its code has one.
    static std::optional<std::string> keyName(std::uint16_t keyCode);
    static bool isFunctionKey(std::uint16_t keyCode);

    std::string label() const;
};

// "⌃⌥⇧⌘" as set, in this order, then the key label.
std::string shortcutLabel(std::uint32_t modifiers, std::string_view key);

namespace SessionSettings {

// The keys, one name for every reader and writer.
namespace Key {
inline constexpr const char* preventDisplaySleep = "preventDisplaySleep";
inline constexpr const char* transmitShortcuts = "transmitShortcuts";
inline constexpr const char* localShortcutKey = "localShortcutKey";
inline constexpr const char* followKeyboardFocus = "followKeyboardFocus";
inline constexpr const char* followRemotePointer = "followRemotePointer";
inline constexpr const char* showIDInsteadOfAlias = "showIDInsteadOfAlias";
inline constexpr const char* transmitResolution = "transmitResolution";
inline constexpr const char* sessionPicture = "sessionPicture";
inline constexpr const char* sessionPriority = "sessionPriority";
inline constexpr const char* microphoneMode = "microphoneMode";
inline constexpr const char* pushToTalkKey = "pushToTalkKey";
inline constexpr const char* showNotifications = "showNotifications";
inline constexpr const char* transmitAudio = "transmitAudio";
inline constexpr const char* audioQuality = "audioQuality";
inline constexpr const char* recordSessionsAutomatically = "recordSessionsAutomatically";
inline constexpr const char* recordingKeepDays = "recordingKeepDays";
inline constexpr const char* smartUpscaling = "smartUpscaling";
inline constexpr const char* clearClipboardAtEnd = "clearClipboardAtEnd";
inline constexpr const char* endIdleSessionsAfterMinutes = "endIdleSessionsAfterMinutes";
inline constexpr const char* lockOnSessionEnd = "lockOnSessionEnd";
inline constexpr const char* fullScreenBars = "fullScreenBars";
inline constexpr const char* trackpadSwipes = "trackpadSwipes";
inline constexpr const char* tileStoreMB = "tileStoreMB";
inline constexpr const char* customerVoiceGain = "customerVoiceGain";
inline constexpr const char* voiceQuality = "voiceQuality";
inline constexpr const char* customerEchoCancel = "customerEchoCancel";
inline constexpr const char* ownEchoCancel = "ownEchoCancel";
inline constexpr const char* twoWayTalk = "twoWayTalk";
inline constexpr const char* terminalKeepSeconds = "terminalKeepSeconds";
inline constexpr const char* terminalPredictiveEcho = "terminalPredictiveEcho";
// Without a registered default.
inline constexpr const char* transmitResolutionRelay = "transmitResolutionRelay";
inline constexpr const char* transmitResolutionTeamRelay = "transmitResolutionTeamRelay";
inline constexpr const char* teamRelaysSeen = "teamRelaysSeen";
inline constexpr const char* hideRemoteWallpaper = "hideRemoteWallpaper";
inline constexpr const char* askCustomerRating = "askCustomerRating";
inline constexpr const char* sessionToolbarStyle = "sessionToolbarStyle";
inline constexpr const char* terminalShownThere = "terminalShownThere";
inline constexpr const char* dataLimitDown = "dataLimitDown";
inline constexpr const char* dataLimitUp = "dataLimitUp";
inline constexpr const char* fullScreenBarsShortcut = "fullScreenBarsShortcut";
inline constexpr const char* quickNoteShortcut = "quickNoteShortcut";
// Per-computer memories.
inline constexpr const char* picturePerComputer = "sessionPicturePerComputer";
inline constexpr const char* slowLinkPerComputer = "sessionSlowLinkPerComputer";
inline constexpr const char* linkRatePerComputer = "sessionLinkRatePerComputer";
inline constexpr const char* farRelayPerComputer = "sessionFarRelayPerComputer";
inline constexpr const char* monitorPerComputer = "sessionMonitorPerComputer";
}  // namespace Key

// The thirty registered defaults, in their order, as one object.
const Json& registeredDefaults();

// Carries older values over ("sessionToolbarLabels", "transmitRetina") while their new keys have no
// value, then registers the defaults. Runs at every start, before any session.
void registerDefaults(UserDefaults& defaults);

enum class Picture { automatic, video, zovuzIrev, editing };
inline constexpr Picture allPictures[] = {Picture::automatic, Picture::video, Picture::zovuzIrev, Picture::editing};
const char* rawValue(Picture picture);
std::string label(Picture picture);
std::optional<Picture> pictureFrom(std::string_view raw);

enum class ToolbarStyle { both, icons, text };
inline constexpr ToolbarStyle allToolbarStyles[] = {ToolbarStyle::both, ToolbarStyle::icons, ToolbarStyle::text};
const char* rawValue(ToolbarStyle style);
std::string label(ToolbarStyle style);

// The factor when it is exactly 2.0, 1.5, 1.0 or 0.5.
bool validResolution(double factor);
double transmitResolution(const UserDefaults& defaults);
double teamRelayResolution(const UserDefaults& defaults);
std::string resolutionLabel(double factor);

std::string priorityName(const UserDefaults& defaults);
// The stored sound step ("k8" ... "k320"), "medium" when absent or unknown.
std::string audioQuality(const UserDefaults& defaults);
bool pushToTalk(const UserDefaults& defaults);
std::uint16_t pushToTalkKeyCode(const UserDefaults& defaults);
std::string pushToTalkKeyLabel(const UserDefaults& defaults);
// teamRecords: the signed-in team's policy says to record every session; none without an account or policy.
bool recordAutomatically(const UserDefaults& defaults, std::optional<bool> teamRecords);
// Clears the clipboard at the end of a session when "clearClipboardAtEnd" is on and its change count is
// still the one after the session last wrote it (nobody copied since). Answers whether it cleared.
bool clearClipboardIfUnchanged(const UserDefaults& defaults, std::optional<std::int64_t> count,
                               clipboard::Clipboard& clipboard);

ToolbarStyle toolbarStyle(const UserDefaults& defaults);
void setToolbarStyle(UserDefaults& defaults, ToolbarStyle style);
bool fullScreenBarsByShortcut(const UserDefaults& defaults);
LocalShortcut fullScreenBarsShortcut(const UserDefaults& defaults);
LocalShortcut quickNoteShortcut(const UserDefaults& defaults);
LocalShortcut defaultFullScreenBarsShortcut();
LocalShortcut defaultQuickNoteShortcut();

// Per-computer memories; an empty ID is never stored and reads as none. Times are the dispatch wall clock.
Picture picture(const UserDefaults& defaults, const std::string& computerID);
void setPicture(UserDefaults& defaults, Picture picture, const std::string& computerID);
bool slowLink(const UserDefaults& defaults, const std::string& computerID);
void setSlowLink(UserDefaults& defaults, bool slow, const std::string& computerID);
// The rate measured at the first picture, for 30 days.
std::optional<std::int64_t> linkRate(const UserDefaults& defaults, const std::string& computerID);
void setLinkRate(UserDefaults& defaults, double rate, const std::string& computerID);
// The far-relay check's two numbers, for 7 days.
std::optional<std::pair<std::int64_t, std::int64_t>> farRelayResult(const UserDefaults& defaults,
                                                                    const std::string& computerID);
void setFarRelayResult(UserDefaults& defaults, std::int64_t first, std::int64_t second, bool clear,
                       const std::string& computerID);
// The viewer's record of the monitor shown last; at most 500 computers, the oldest go first.
std::optional<Json> monitor(const UserDefaults& defaults, const std::string& computerID);
void setMonitor(UserDefaults& defaults, Json record, const std::string& computerID);
void markTeamRelaysSeen(UserDefaults& defaults);

std::string voiceQualityLabel(std::int64_t kbps);

}  // namespace SessionSettings
}  // namespace kn
