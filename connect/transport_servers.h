#pragma once
// What the own transport takes from a session's ICE server list.

#include <optional>
#include <string>
#include <vector>

#include "connect/signal_message.h"

namespace kn {

struct TurnCredential {
    std::string user;
    std::string pass;
    bool operator==(const TurnCredential&) const = default;
};

// The user name and credential of the first entry whose first "turn:" URL (any case) exists and that
// has both, neither empty. An entry with a "turn:" URL but without both is passed over.
std::optional<TurnCredential> turnCredentials(const std::vector<IceServerConfig>& servers);

}  // namespace kn
