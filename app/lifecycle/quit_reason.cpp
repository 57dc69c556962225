#include "app/lifecycle/quit_reason.h"

#include <atomic>

namespace kn {
namespace {
std::atomic<QuitReason> current{QuitReason::userQuit};
}

QuitReason quitReason() { return current.load(); }
void setQuitReason(QuitReason reason) { current.store(reason); }

std::string_view quitReasonWords(QuitReason reason) {
    switch (reason) {
    case QuitReason::userQuit: return "someone quit it";
    case QuitReason::update: return "for an update";
    case QuitReason::restartBySelf: return "to start again by itself";
    case QuitReason::systemPowerOff: return "the Mac shuts down, restarts or logs out";
    }
    return "someone quit it";
}

}  // namespace kn
