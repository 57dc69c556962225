#pragma once
// Route netlink's view of links, addresses and routes, read into a Snapshot. Internal to this folder.

#include <optional>

#include "platform/netwatch/netlink.h"
#include "platform/netwatch/network_path.h"

namespace kn::netwatch::rtnetlink {

// One RTM_NEWLINK / RTM_NEWADDR / RTM_NEWROUTE payload; nullopt when it is too short to be one.
// parseLink leaves `wireless` false: that comes from sysfs.
std::optional<Link> parseLink(netlink::Bytes payload);
std::optional<Address> parseAddress(netlink::Bytes payload);
std::optional<Route> parseRoute(netlink::Bytes payload);

// Dumps the links, addresses and routes; nullopt when any dump fails.
std::optional<Snapshot> dump(netlink::Socket& socket);

}  // namespace kn::netwatch::rtnetlink
