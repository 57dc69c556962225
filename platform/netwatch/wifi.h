#pragma once
// The state of the computer's Wi-Fi, asked of the kernel's wireless configuration (nl80211).

#include <optional>
#include <string>

namespace kn::netwatch {

struct WifiInfo {
    std::string interfaceName;
    bool powerOn = false;      // the interface is up
    int rssi = 0;              // dBm of the access point's signal; 0 when not associated
    int noise = 0;             // dBm on the channel in use; 0 when the driver does not survey
    double transmitRate = 0;   // Mbit/s of the last transmission
    std::optional<int> channel;
};

// The default wireless interface (the first in station mode, else the first) as it is now; nullopt
// when the computer has none or the kernel has no wireless support. Blocks for a few kernel round
// trips, well below a millisecond; safe from any thread.
std::optional<WifiInfo> currentWifi();

}  // namespace kn::netwatch
