#pragma once
// A session's sound settings on this computer: the viewer's wishes for this computer's sound and the
// customer's voice ("audio"), a technician switching the customer's microphone ("customer-mic") and its
// voice processing ("customer-mic-processing"). The microphone itself is another part's: these handlers
// decide and ask it through the parts below. Main queue only.

#include <functional>
#include <optional>
#include <string>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

class HostSession;

class SessionSound {
public:
    struct Parts {
        // The customer's microphone runs for the technicians.
        std::function<bool()> micOn;
        // The microphone choice of a call's technicians (none until one chose), and the customer's mute here.
        std::function<std::optional<bool>()> callMicChosen;
        std::function<void(std::optional<bool>)> setCallMicChosen;
        std::function<bool()> mutedHere;
        // The organisation's setting for the microphone; empty: allowed.
        std::function<bool()> microphoneAllowed;
        // Asks the person here whether the technician may hear them; empty: no question can be asked.
        std::function<void(ControlledSession&)> askCustomerForMicrophone;
        // Brings the voice path in line with the sessions' wishes, then switches the microphone on for the
        // session's technician (telling the technicians how that went).
        std::function<void()> updateCustomerVoice;
        std::function<void(ControlledSession&)> requestMicrophoneOn;
        // Stops the microphone (its voice processing back on, no longer on) and tells the technicians who
        // switched it.
        std::function<void(const std::string& by)> switchMicrophoneOff;
        std::function<void(bool on)> setVoiceProcessing;
        // The session hears the customer and its permissions allow the microphone.
        std::function<bool(const ControlledSession&)> isVoiceListener;
        // This computer's sound capture and coders follow the sessions' wishes.
        std::function<void()> updateAudio;
    };

    explicit SessionSound(Parts parts) : parts_(std::move(parts)) {}

    void install(ControlDispatcher& dispatcher);

    // "audio": the sound wishes of a session (its codec fields only on a host session), lip sync and the
    // customer's voice.
    void applyAudio(ControlledSession& session, const Json& message);
    void customerMicRequest(ControlledSession& session, bool on, std::optional<bool> processing);
    void setMicProcessing(const ControlledSession& session, bool processing);

private:
    bool micOn() const { return parts_.micOn && parts_.micOn(); }

    Parts parts_;
};

}  // namespace kn
