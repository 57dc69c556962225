#pragma once
// A group call's backup voice as the host controller binds it: voice over backup data channels while
// the hub's path fails. The group call owns it; the controller fills its hooks and reads its player.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"
#include "host/controller/customer_microphone.h"
#include "host/controller/group_call_hub.h"

namespace kn {

class BackupVoice {
public:
    virtual ~BackupVoice() = default;
    // Sends a message on the session that carries the backup voice.
    std::function<void(const Json& message)> send;
    // The ICE servers now.
    std::function<std::vector<IceServerConfig>()> ice;
    // The latest time a connected call session was heard (0: none).
    std::function<double()> heardAt;
    // Hands the backup voice's taps to the customer's microphone (none: takes them away).
    std::function<void(std::optional<CustomerMicrophone::BackupTaps>)> micBackup;
    // The voices it plays changed.
    std::function<void()> voicesChanged;

    // The player of the voices that reach this computer over the backup lanes; none while off.
    virtual std::shared_ptr<VoicePlayer> player() const = 0;
    // Turns the backup voice off for good ("backup-voice" "close" on each lane).
    virtual void stop() = 0;
    // Gets ready for the people of a successor plan.
    virtual void preparePlan(const HubPlan& plan) { (void)plan; }
    // A "call-backup" message of the hub; without sendsVoice this computer only listens on the lanes.
    virtual void handle(const Json& message, bool sendsVoice) { (void)message, (void)sendsVoice; }
};

}  // namespace kn
