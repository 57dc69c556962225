#pragma once
// While a files or terminal session waits for the remote user to accept and holds no access key, its
// window offers once, as a sheet, to connect with the remote computer's password instead. The sheet
// itself is the window's (PasswordSheetWindow); this decides when it shows and when it goes away.

#include <functional>
#include <memory>
#include <string>

#include "viewer/viewer_controller.h"

namespace kn {

struct PasswordSheetTexts {
    static constexpr const char* message = "Waiting for the remote user to accept…";
    static constexpr const char* information = "Or connect with this computer's password – no one there needs to accept.";
    static constexpr const char* placeholder = "Password";
    static constexpr const char* connect = "Connect";          // answer kConnect
    static constexpr const char* keepWaiting = "Keep Waiting";  // answer kKeepWaiting
};

class PasswordSheetWindow {
public:
    virtual ~PasswordSheetWindow() = default;
    virtual bool isVisible() const = 0;
    virtual bool hasSheet() const = 0;
    // Shows the sheet (a 240 × 24 secure field, first responder); `done` gets the answer and the text.
    virtual void beginPasswordSheet(std::function<void(int answer, const std::string& text)> done) = 0;
    // Takes the sheet down with this answer (its `done` runs).
    virtual void endPasswordSheet(int answer) = 0;
};

class WaitingPasswordSheet {
public:
    static constexpr int kConnect = 1000;
    static constexpr int kKeepWaiting = 1001;

    struct Wait {
        ViewerController::Phase::Kind phase = ViewerController::Phase::Kind::connecting;
        bool hasAccessKey = false;
        bool lanWithholdsPassword = false;
        bool monitorWindow = false;
    };
    static Wait of(const ViewerController& viewer, bool monitorWindow);

    // On each phase change of the window's session. `entered` gets a non-empty typed password.
    void showIfWaiting(const Wait& wait, PasswordSheetWindow* window, std::function<void(const std::string&)> entered);

    bool shown() const { return shown_; }
    bool showing() const { return alert_; }

private:
    bool alert_ = false;
    bool shown_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
