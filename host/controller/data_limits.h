#pragma once
// Data limits of a computer on a capped connection, and the "limits" message each side of a session
// sends the other when its channels open.

#include <string>

#include "platform/base/json.h"
#include "platform/defaults/user_defaults.h"

namespace kn {

inline constexpr const char* dataLimitChangedNotification = "KestrelonDataLimitChanged";

// "dataLimitUp" / "dataLimitDown" in bit/s: a positive finite value capped at 1e10, else 0 (no limit).
double readDataLimit(const UserDefaults& defaults, const std::string& key);
double uploadLimit(const UserDefaults& defaults);
double downloadLimit(const UserDefaults& defaults);

// The voice bitrate in kbit/s that keeps within 20% of the limit (floors: 16 for Opus, 64 otherwise),
// never above the session's own.
int voiceBitrate(int ownKbps, bool opus, double limit);

// "No limit", "64 kbit/s", "1.5 Mbit/s".
std::string dataLimitLabel(double limit);

// What this side can do that the "limits" message reports.
struct LimitsCapabilities {
    bool av1 = false;          // AV1 decoding is on and offered
    bool av1Hardware = false;  // ... in hardware, not failed in this process
    bool hevcHardware = false;
    bool udpBlocked = false;
    bool ownRollout = false;
};

Json limitsMessage(const UserDefaults& defaults, bool ownTransport, const LimitsCapabilities& caps = {});

}  // namespace kn
