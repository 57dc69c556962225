#pragma once
// Whether a session tries the own transport: the user's switch (or, while the user never chose, the
// beta-update choice), the server's switch for new connections, the server's rollout and what the two
// networks let through. Safe from any thread.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "connect/signaling_client.h"

namespace kn {

class NotificationCenter;
class UserDefaults;

class OwnSwitches {
public:
    OwnSwitches(UserDefaults& defaults, NotificationCenter& center);

    // The process's switches on UserDefaults::standard() and NotificationCenter::shared().
    static OwnSwitches& shared();

    // "ownTransportSwitch" when the user set it, else "receiveBetaUpdates".
    bool ownTransportSetting() const;
    bool userSetSwitch() const;
    bool ownTransportWanted(bool peerRestricted, bool peerRollout, bool peerTakesOver);
    // The server's "noOwnLink" (absent counts as false): stored, logged and posted only when it changes.
    void setOwnLinkServerOff(bool off);
    bool ownLinkServerOff();

    // Whether the server counts this computer among the own transport's rollout ("ownOn" of the host
    // link's answers, memory only).
    std::function<bool()> serverOwnOn = ownShareByServer;

    // Hands the server's "noOwnLink" of every answer to setOwnLinkServerOff. Called once at start-up,
    // before the first server link opens.
    void listenToServer(ServerAnswerHooks& hooks);

private:
    void load();
    UserDefaults& defaults_;
    NotificationCenter& center_;
    std::once_flag loaded_;
    std::mutex mutex_;  // one change at a time
    std::atomic<bool> serverOff_{false};
};

// Outcome ranks: 3 a reached path, 2 a failure with its reason, 1 "failed", 0 "trying".
int ownPathCode(const std::string& outcome);

}  // namespace kn
