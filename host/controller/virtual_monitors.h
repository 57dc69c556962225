#pragma once
// The virtual monitors a technician may add to this computer (at most two), and the reading of the
// viewer's "virtual-display" request. The monitors themselves belong to the virtual-devices layer; the
// controller reaches them through this interface, and without one nothing can be added.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/base/json.h"

namespace kn {

class ControlledSession;

class VirtualMonitors {
public:
    virtual ~VirtualMonitors() = default;
    // The system can make virtual monitors at all.
    virtual bool isAvailable() const = 0;
    // The display IDs of the virtual monitors that exist now.
    virtual std::vector<std::uint32_t> monitors() const = 0;
    // The largest screen the display server takes, in pixels.
    virtual std::pair<double, double> largestSize() const = 0;
    // Adds a monitor of this size in points (doubled pixels when hiDPI), owned by the session (none: the
    // host's own), refreshing at the rate; its display ID, none when refused.
    virtual std::optional<std::uint32_t> add(double width, double height, bool hiDPI, const ControlledSession* owner,
                                             int rate) = 0;
    // Removes the monitor when one of the owners added it; answers whether it went.
    virtual bool removeOwned(std::uint32_t display, const ControlledSession* owner, const ControlledSession* windowOwner) = 0;
    // The monitor shows the mode it was asked for.
    virtual bool isReady(std::uint32_t display) const = 0;
    // At most this many monitors of technicians exist at once.
    static constexpr std::size_t kMost = 2;
    bool canAdd() const { return isAvailable() && monitors().size() < kMost; }
};

// One "virtual-display" request as read.
struct VirtualDisplayAdd {
    double width = 2560, height = 1440;
    bool hiDPI = true;
    bool operator==(const VirtualDisplayAdd&) const = default;
};
struct VirtualDisplayRemove {
    std::uint32_t display = 0;
    bool operator==(const VirtualDisplayRemove&) const = default;
};
// A request refused with a reason for the log (an add refused this way answers "unavailable").
struct VirtualDisplayRefused {
    bool add = false;
    std::string reason;
    bool operator==(const VirtualDisplayRefused&) const = default;
};
struct VirtualDisplayIgnored {
    bool operator==(const VirtualDisplayIgnored&) const = default;
};
using VirtualDisplayRequest = std::variant<VirtualDisplayAdd, VirtualDisplayRemove, VirtualDisplayRefused, VirtualDisplayIgnored>;

// Reads the request: "op" "add" with an optional "size" of exactly three numbers (width, height in points
// and the scale, hiDPI from 2), else the default 2560 x 1440 hiDPI; "op" "remove" with "display" as
// decimal text. A size that is not finite, not above zero or (in pixels) beyond the largest screen is
// refused, as is a "remove" whose display is not a decimal number. Anything else is ignored.
VirtualDisplayRequest readVirtualDisplayRequest(const Json& message, std::pair<double, double> largest);

}  // namespace kn
