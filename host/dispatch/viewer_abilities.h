#pragma once
// What the viewer says it can do and wants to hear: its abilities and download limit ("limits"), a
// failing AV1 decoder ("av1-failed"), the end of a far relay, its frame rate and voice wishes, and the sound of this computer ("audio")
// with the customer's voice. They set the session's own fields; main queue only.

#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/host_control_parts.h"

namespace kn {

class HostSession;

namespace ViewerAbilities {

// The sound quality steps (kbit/s) a viewer's wish is taken to, the nearest one (the lower one at a tie).
inline constexpr int kAudioSteps[] = {8, 16, 24, 32, 48, 64, 96, 128, 160, 192, 256, 320};
int nearestAudioStep(double kbps);

void applyViewerLimits(HostSession& session, const ControlValues& values, const Json& message,
                       const HostControlParts& parts = {});
// "voice-kbps": the clamped rate and loss the viewer wants of the customer's voice.
void adoptVoiceWish(HostSession& session, const ControlValues& values, const HostControlParts& parts = {});
void giveUpAV1(HostSession& session, bool slow);
// "audio": the session's wishes for this computer's sound (on, codec, rate, frames, long packets).
void applyAudioSettings(HostSession& session, const Json& message, bool audioAllowed);

// Sets the handlers of "limits", the own link's "own", "own-cand", "own-tunnel", "own-ready" and "own-carry", "voice-kbps", "display-fps", "far-relay" and "av1-failed" ("audio" is the session sound's).
// The parts must outlive the dispatcher's handlers.
void install(ControlDispatcher& dispatcher, const HostControlParts& parts);

}  // namespace ViewerAbilities
}  // namespace kn
