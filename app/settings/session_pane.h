#pragma once
// What the Session pane offers and shows, decided without widgets: the choices of each picker, the
// relay rows that follow the direct choice until picked, the priority's whole steps, and the recording
// lock and retention texts that follow the team's policy.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kn {
class UserDefaults;

namespace SessionPane {

struct Choice {
    std::string label;
    double value;
};

// Bits per second, 0 (no limit) first; the host's data-limit label names them.
std::vector<Choice> dataLimitChoices();
std::vector<Choice> resolutionChoices();
std::vector<Choice> tileStoreChoices();  // megabytes, "Off" first
std::vector<Choice> terminalKeepChoices();  // seconds
std::vector<Choice> voiceQualityChoices();  // kbit/s
std::vector<Choice> keepRecordingChoices();  // days
std::vector<Choice> idleChoices();  // minutes

struct TextChoice {
    std::string label;
    std::string value;
};
std::vector<TextChoice> audioQualityChoices();
std::vector<TextChoice> microphoneChoices();
std::vector<TextChoice> pushToTalkChoices();

// A relay row's shown factor: its own once picked (above 0), else the direct one.
double relayShown(const UserDefaults& defaults, const char* relayKey);
// The slider's value as stored: rounded to the nearest step, halves away from zero, within 0 to 4.
std::int64_t priorityStep(double slider);

// The signed-in team's recording policy; none without an account or policy.
struct TeamRecording {
    bool recordSessions = false;
    std::optional<std::int64_t> recordingDays;
};
bool recordingLocked(const std::optional<TeamRecording>& team);
std::string recordingCaption(bool locked);
// None when there is nothing to say (no team days and "Always").
std::optional<std::string> retentionText(const std::optional<TeamRecording>& team, std::int64_t keepDays);

// "1 minute", "4 hours", "1 week": one unit in full.
std::string durationLabel(std::int64_t seconds);

}  // namespace SessionPane
}  // namespace kn
