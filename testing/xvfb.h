#pragma once
// A private X server for tests that need a screen: Xvfb on a display number it picks itself.

#include <string>
#include <sys/types.h>

namespace kn::testing {

class Xvfb {
public:
    // Starts Xvfb with one screen of the given size (24-bit) and waits until it accepts clients.
    // ok() says whether that worked; a test skips itself when it did not.
    Xvfb(int width = 1280, int height = 800);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }
    // Ends the server now (the destructor does it otherwise).
    void stop();
    // ":N", for xcb_connect and the DISPLAY variable.
    const std::string& display() const { return display_; }
    // Runs a program (an argument list, no shell) against this server and waits for it; its exit code,
    // or -1 when it could not run.
    int run(const std::string& program, const std::string& args) const;
    // Splits the screen into monitors, one per "WxH+X+Y" entry, named "M0", "M1", ... (the first primary).
    bool setMonitors(const std::string& first, const std::string& second) const;

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace kn::testing
