#pragma once
// Which server addresses the program talks to. Account tokens, passwords and the computer's own token
// travel to the server, so an address is used only when its traffic is encrypted (https, any host) or
// never leaves this computer (http to a loopback host, as a test server is reached).

#include <string_view>

namespace kn {

// True for an absolute "https" address with a host, and for an "http" address whose host is
// loopback (net::isLoopbackHost). The scheme in any case; the host is what follows a user name.
bool isPermittedServerAddress(std::string_view address);

}  // namespace kn
