#pragma once
// Why the application is quitting. Whoever ends the application for a reason of its own sets it first
// and then asks the application to terminate; the quit path logs it and lets other questions pass.

#include <cstdint>
#include <string_view>

namespace kn {

enum class QuitReason : std::uint8_t {
    userQuit = 0,
    update = 1,
    restartBySelf = 2,
    systemPowerOff = 3,
};

// The process's quit reason; userQuit until someone sets it. Main thread.
QuitReason quitReason();
void setQuitReason(QuitReason reason);

// The words of the quit log line for the reason.
std::string_view quitReasonWords(QuitReason reason);

}  // namespace kn
