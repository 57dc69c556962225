#pragma once
// The program run at the login screen ("--login-window"): its host controller keeps a link only while
// the login screen shows, and goes dormant at once when somebody is already signed in.

#include <functional>
#include <optional>

namespace kn {

class HostController;

struct LoginWindowAgent {
    // What the login screen looks like now: whether it shows, and whether a user holds the screen.
    struct Screen {
        bool loginWindowShows = false;
        bool userSignedIn = false;
    };
    // Asked before every hello and once at start; none when it cannot be told (then no link is kept).
    using Probe = std::function<std::optional<Screen>()>;

    // The probe of this process's own login session: the login screen shows while that session is a
    // greeter that holds its seat; a greeter that no longer holds it means a user signed in.
    static Probe logindProbe();

    // Turns the controller into the login screen's: registers only while the login window shows, and
    // is dormant at once when a user is signed in. Main thread.
    static void run(HostController& host, Probe probe);
};

}  // namespace kn
