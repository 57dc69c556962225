#pragma once
// What the control handlers need of the host controller's other parts (capture and displays, terminals,
// clipboard, ...), as closures named by those parts' operations. An empty closure means the part is not
// there: the handler then does what it can without it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/json.h"

namespace kn {

class HostSession;

struct HostControlParts {
    // --- Capture and displays ---
    // The display the controller captures, and the active displays.
    std::function<std::uint32_t()> displayID;
    std::function<std::vector<std::uint32_t>()> activeDisplayIDs;
    // The published privacy mode (main queue).
    std::function<bool()> screenHidden;
    // Switches the capture to a display (forced or not).
    std::function<void(std::uint32_t display, bool force)> switchDisplay;
    // Sends the session the display list.
    std::function<void(HostSession&)> sendDisplays;
    // The capture takes a changed view size, colour mode or preset.
    std::function<void()> applyCaptureSettings;
    std::function<void()> restartCapturePreset;
    // The display a session watches (its own display while that is active, else the captured one).
    std::function<std::uint32_t(const HostSession&)> sessionDisplay;
    // An extra window for another monitor shows the display (answers whether it took it).
    std::function<bool(HostSession&, std::uint32_t display)> extraWindowShows;
    // The technician's colour mode for the capture (a changed one applies the preset again).
    std::function<void(const std::string& mode)> setColorMode;
    // The capture reads strips only when every viewer takes them.
    std::function<void()> updateStripsRead;
    // A viewer's frame rate changed: codecs and capture follow.
    std::function<void()> viewerRateChanged;
    // Sends the session the host's capabilities under its current permissions.
    std::function<void(HostSession&)> sendCapabilities;
    // Something the customer's banner shows of a session changed (a recording).
    std::function<void()> sessionsChanged;
    // "virtual-display": a technician adds or removes a virtual monitor.
    std::function<void(const Json& message, HostSession&)> handleVirtualDisplay;
    // A viewer's wishes for the customer's voice changed.
    std::function<void()> updateCustomerVoice;
    // This computer's health values as a JSON object (slow: read off the main queue); none to report.
    std::function<Json()> readHealth;
    // --- Input ---
    // Lets go of every key and button technicians still hold.
    std::function<void()> releaseAllInput;

    // --- Clipboard ---
    // The technician's text is on the clipboard with this change count: the clipboard watch does not take
    // it for the customer's, and it is cleared at once when no session is left.
    std::function<void(std::int64_t change)> noteTechnicianClipboard;

    // --- Privacy ---
    // A session's wish for privacy mode, blocking or view-only changed: the controller follows.
    std::function<void()> applyPrivacyState;

    // Whether another session of the controller watches the main picture (screen mode, no monitor video).
    std::function<bool(const HostSession&)> othersWatchMainPicture;
};

}  // namespace kn
