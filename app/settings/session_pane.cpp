#include "app/settings/session_pane.h"

#include <cmath>

#include "app/settings/session_settings.h"
#include "platform/defaults/user_defaults.h"
#include "platform/text/format.h"
#include "platform/text/localized.h"

namespace kn::SessionPane {

namespace {
std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + text::localized(n == 1 ? one : many);
}

}  // namespace

std::vector<Choice> dataLimitChoices() {
    std::vector<Choice> out;
    for (double v : {0.0, 64e3, 128e3, 250e3, 500e3, 1e6, 2e6, 5e6, 10e6, 20e6}) out.push_back({std::string(), v});
    return out;
}

std::vector<Choice> resolutionChoices() {
    std::vector<Choice> out;
    for (double f : {2.0, 1.5, 1.0, 0.5}) out.push_back({SessionSettings::resolutionLabel(f), f});
    return out;
}

std::vector<Choice> tileStoreChoices() {
    std::vector<Choice> out{{text::localized("Off"), 0}};
    for (std::int64_t mb : {256, 512, 1024, 2048})
        out.push_back({text::formatByteCount(mb * 1'048'576, text::ByteCountStyle::memory), static_cast<double>(mb)});
    return out;
}

std::string durationLabel(std::int64_t seconds) {
    struct Unit {
        std::int64_t seconds;
        const char *one, *many;
    } units[] = {{604800, "week", "weeks"}, {86400, "day", "days"}, {3600, "hour", "hours"}, {60, "minute", "minutes"}};
    for (auto& u : units)
        if (seconds >= u.seconds && seconds % u.seconds == 0) return plural(seconds / u.seconds, u.one, u.many);
    return plural(seconds / 60, "minute", "minutes");
}

std::vector<Choice> terminalKeepChoices() {
    std::vector<Choice> out{{text::localized("Off"), 0}};
    for (std::int64_t s : {60, 300, 900, 1800, 3600, 14400, 86400, 604800})
        out.push_back({durationLabel(s), static_cast<double>(s)});
    return out;
}

std::vector<Choice> voiceQualityChoices() {
    std::vector<Choice> out;
    for (std::int64_t k : {8, 16, 24, 32, 64, 128, 160, 192, 256})
        out.push_back({SessionSettings::voiceQualityLabel(k), static_cast<double>(k)});
    return out;
}

std::vector<Choice> keepRecordingChoices() {
    return {{text::localized("Always"), 0}, {text::localized("7 days"), 7}, {text::localized("30 days"), 30},
            {text::localized("90 days"), 90}, {text::localized("1 year"), 365}};
}

std::vector<Choice> idleChoices() {
    return {{text::localized("Never"), 0}, {text::localized("15 minutes"), 15}, {text::localized("30 minutes"), 30},
            {text::localized("1 hour"), 60}, {text::localized("2 hours"), 120}};
}

std::vector<TextChoice> audioQualityChoices() {
    return {{"8 kbit/s – telephone", "k8"}, {"16 kbit/s – speech", "k16"}, {"24 kbit/s", "k24"},
            {"32 kbit/s", "low"},          {"48 kbit/s", "k48"},         {"64 kbit/s – recommended", "medium"},
            {"96 kbit/s", "k96"},          {"128 kbit/s – music", "high"}, {"160 kbit/s", "k160"},
            {"192 kbit/s", "k192"},        {"256 kbit/s", "highest"},    {"320 kbit/s", "k320"}};
}

std::vector<TextChoice> microphoneChoices() {
    return {{text::localized("Click Mic to switch on and off"), "toggle"}, {text::localized("Push to talk"), "ptt"}};
}

std::vector<TextChoice> pushToTalkChoices() {
    return {{text::localized("Fn / Globe"), "fn"},
            {text::localized("Right ⌥ Option"), "rightOption"},
            {text::localized("Right ⌃ Control"), "rightControl"}};
}

double relayShown(const UserDefaults& defaults, const char* relayKey) {
    double own = defaults.doubleValue(relayKey);
    return own > 0 ? own : defaults.doubleValue(SessionSettings::Key::transmitResolution);
}

std::int64_t priorityStep(double slider) {
    if (!std::isfinite(slider)) return 2;
    auto step = static_cast<std::int64_t>(std::round(slider));
    return step < 0 ? 0 : step > 4 ? 4 : step;
}

bool recordingLocked(const std::optional<TeamRecording>& team) { return team && team->recordSessions; }

std::string recordingCaption(bool locked) {
    return locked ? text::localized("Required by your team. Saved as video in Videos/Kestrelon. The customer sees "
                                    "that the session is recorded.")
                  : text::localized("Saved as video in Videos/Kestrelon. The customer sees that the session is "
                                    "recorded.");
}

std::optional<std::string> retentionText(const std::optional<TeamRecording>& team, std::int64_t keepDays) {
    if (team && team->recordingDays)
        return text::localizedFormat("Your team keeps recordings for %lld days at most. Older ones go to the Trash.",
                                     {std::to_string(*team->recordingDays)});
    if (keepDays >= 1) return text::localized("Older recordings go to the Trash.");
    return std::nullopt;
}

}  // namespace kn::SessionPane
