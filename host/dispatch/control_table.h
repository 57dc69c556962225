#pragma once
// Every control message type the host recognises: what must hold before it is taken, the keys the
// dispatcher reads (with their kinds and defaults) and where its handler runs. Types not in the table,
// and messages without a string "t", take the input route.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/dispatch/control_keys.h"

namespace kn {

// What must hold for a row's message to be taken; a row's gate is the set of its bits.
enum ControlGate : std::uint32_t {
    kGateNone = 0,
    kGateControl = 1u << 0,       // allowed to control and not view-only
    kGateOutsideFiles = 1u << 1,  // control, and the session is not a files session
    kGateManage = 1u << 2,        // control outside files, and in a terminal session also the terminal permission
    kGateScreen = 1u << 3,        // a screen session
    kGateShown = 1u << 4,         // the picture is not hidden (privacy mode off)
    kGateNotCall = 1u << 5,       // not a call session
    kGateNotAgent = 1u << 6,      // the process is not the login-window agent
    kGateClipboard = 1u << 7,     // the session's permissions
    kGateTerminal = 1u << 8,
    kGateTunnel = 1u << 9,
    kGateAnnotate = 1u << 10,
    kGateRestart = 1u << 11,
    kGateUnattended = 1u << 12,   // unattended access is available here
};

// Where a row's handler runs.
enum class ControlRuns : std::uint8_t { main, calling, utility, userInitiated };

// Rows whose handling goes beyond gate, keys and handler (a refusal answer, a clamp, an input path).
enum class ControlSpecial : std::uint8_t {
    none, health, displayFps, voiceKbps, termOpen, limits, callSlots, ratingAsk, manage, restart, updates,
    updatesInstall, tunnelOpen, clipboard, pointer, pointerLeft, space, dragCancel, farRelay, av1Failed,
    callReaction, callGroup, display,
};

enum class ControlNeed : std::uint8_t { optional, required, defaulted };

struct ControlKeySpec {
    std::string name;
    ControlKind kind = ControlKind::string;
    ControlNeed need = ControlNeed::optional;
    std::optional<ControlValue> fallback;  // the default of a defaulted key
    // Bounds that refuse the message: a number below `atLeast`; a string of fewer or more characters.
    std::optional<double> atLeast;
    std::size_t minCharacters = 0, maxCharacters = 0;  // 0: no upper bound
};

struct ControlRow {
    std::string type;
    std::uint32_t gate = kGateNone;
    std::vector<ControlKeySpec> keys;
    ControlRuns runs = ControlRuns::main;
    ControlSpecial special = ControlSpecial::none;
};

// The row of a type (compared exactly); none for a type the host does not recognise.
const ControlRow* findControlRow(std::string_view type);
const std::vector<ControlRow>& controlTable();

// The call reactions a group call accepts, in the order the call windows offer them.
const std::vector<std::string>& callReactions();
// The Spaces and Mission Control actions by name.
const std::vector<std::string>& spaceActionNames();

}  // namespace kn
