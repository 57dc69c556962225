#pragma once
// What this computer asks before the program may record the screen or post input, and the places that
// ask the person here. X11 asks nothing: the system's gate counts both as granted and shows nothing, so
// the waits for a grant never start in a real run. A gate that answers no (the tests') drives them.

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/base/error.h"

namespace kn {

class PermissionGate {
public:
    virtual ~PermissionGate() = default;
    // Whether the screen may be recorded, and input posted, as far as known now.
    virtual bool screenGranted() { return true; }
    virtual bool accessibilityGranted() { return true; }
    // Looks again (a live check) whether the screen may be recorded; answers on the main queue.
    virtual void checkScreenRecording(std::function<void(bool)> answer) { answer(screenGranted()); }
    // Whether a capture error is a refusal even though recording counts as granted (a restart helps).
    virtual bool refusalThoughAllowed(const Error&) { return false; }
    // Whether the settings application runs now, and asking it to quit.
    virtual bool settingsRunning() { return false; }
    virtual void quitSettings() {}
    // Raises the system's own question for the permission and opens its settings.
    virtual void ask(bool accessibility) { (void)accessibility; }
    virtual void closeAccessibilityQuestion() {}
    // The permission set-up window of this program.
    virtual void showSetupWindow() {}
    virtual bool closeSetupWindow() { return false; }
    // Who is signed in where, for the log line of a failed capture.
    virtual std::string userSessionSummary() {
        const char* user = std::getenv("USER");
        const char* display = std::getenv("DISPLAY");
        return std::string("user ") + (user ? user : "unknown") + " on display " + (display ? display : "none");
    }
};

}  // namespace kn
