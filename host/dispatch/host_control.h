#pragma once
// The program's control dispatcher with its handlers: technicians' input goes to this computer's input
// injector, and each handler of the controller's parts is set on the dispatcher. One per process.

#include <memory>

#include "host/dispatch/annotations.h"
#include "host/dispatch/auth_answers.h"
#include "host/dispatch/call_state.h"
#include "host/dispatch/chat_files.h"
#include "host/dispatch/chat_messages.h"
#include "host/dispatch/color_probes.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/controller_call_host.h"
#include "host/dispatch/diagnostics_request.h"
#include "host/dispatch/group_passes.h"
#include "host/dispatch/local_cover.h"
#include "host/dispatch/login_window_access.h"
#include "host/dispatch/host_control_parts.h"
#include "host/dispatch/host_questions.h"
#include "host/dispatch/host_tools.h"
#include "host/dispatch/picture_settings.h"
#include "host/dispatch/remote_apps.h"
#include "host/dispatch/routed_messages.h"
#include "host/dispatch/screen_lock.h"
#include "host/dispatch/session_sound.h"
#include "host/dispatch/share_offer.h"
#include "host/dispatch/system_answers.h"
#include "host/dispatch/technician_pointer.h"
#include "host/dispatch/terminal_messages.h"
#include "host/dispatch/viewer_preferences.h"
#include "host/input/input_injector.h"
#include "host/tasks/host_tasks.h"
#include "host/session/controller_session_owner.h"
#include "host/session/host_session.h"

namespace kn {

class HostController;

// The plain facts the dispatcher's gates read for a session of the controller (none: no controller).
// Safe off the main queue; facts that only the main queue may read count as absent there.
ControlFacts controlFacts(const HostSession& session, const HostController* controller);

// Input services over an injector (none: input goes nowhere). The injector must outlive the dispatcher.
ControlDispatcher::Services injectorServices(InputInjector* injector);

class HostControl {
public:
    // The handlers hold this object: it must outlive the work the dispatcher queued.
    struct Parts {
        HostControlParts controller;
        ViewerPreferences::Parts preferences;
        TerminalMessages::Parts terminals;
        AuthAnswers::Parts auth;  // its input route is the dispatcher's
        ScreenLock::Parts lock;
        ChatMessages::Parts chat;
        SystemAnswers::Parts system;
        HostTools::Parts tools;
        ColorProbes::Parts colors;
        ChatFileMessages::Parts chatFiles;
        GroupPasses::Parts passes;
        TechnicianPointers::Parts pointers;
        SessionSound::Parts sound;
        ShareOffer::Parts shareOffer;
        LoginWindowAccess::Parts loginWindow;
        HostQuestions::Parts questions;
        // The controller's call side (none: the current host controller's, with these parts).
        std::shared_ptr<CallHost> calls;
        CallHostParts callParts;
        RoutedMessages::Parts routed;
        DiagnosticsRequest::Parts diagnostics;
        Annotations::Parts annotations;
        // The host tasks; a lock needs a curtain and a blocker, so its slots are filled only with them.
        TaskServices tasks;
        // Adds a text to the note of a session's log entry, once.
        std::function<void(const ControlledSession&, const std::string&)> addToNote;
        // The applications running here, and quitting one by force; empty: none listed, none quit.
        std::function<std::vector<apps::RunningApp>()> runningApps;
        std::function<void(const apps::RunningApp&)> forceQuitApp;
    };
    HostControl(ControlDispatcher::Services services, Parts all);
    HostControl(const HostControl&) = delete;
    HostControl& operator=(const HostControl&) = delete;

    ControlDispatcher dispatcher;
    HostControlParts parts;
    PictureSettings picture{parts};
    ViewerPreferences preferences;
    TerminalMessages terminals;
    AuthAnswers auth;
    ScreenLock lock;
    ChatMessages chat;
    SystemAnswers system;
    HostTools tools;
    ColorProbes colors;
    ChatFileMessages chatFiles;
    GroupPasses passes;
    TechnicianPointers pointers;
    SessionSound sound;
    ShareOffer shareOffer;
    LoginWindowAccess loginWindow;
    HostQuestions questions;
    CallState calls;
    RoutedMessages routed;
    DiagnosticsRequest diagnostics;
    Annotations annotations;
    TaskServices tasks;
    std::function<void(const ControlledSession&, const std::string&)> addToNote;
    std::function<std::vector<apps::RunningApp>()> runningApps;
    std::function<void(const apps::RunningApp&)> forceQuitApp;
    // Opens another user's login session with that user's password (the program sets it; empty: the
    // request is answered as failed). The completion runs on the main queue.
    std::function<void(const std::string& user, const std::string& password, const TechnicianIdentity& technician,
                       std::function<void(UserSessionAnswer)>)>
        openUserSession;
};

// The session of a "task-run" as the host tasks see it, with the facts the dispatcher read.
class ControlTaskSession : public TaskSession {
public:
    ControlTaskSession(std::shared_ptr<ControlledSession> session, ControlFacts facts,
                       std::function<void(const ControlledSession&, const std::string&)> addToNote)
        : session_(std::move(session)), facts_(facts), addToNote_(std::move(addToNote)) {}
    void sendControl(Json message) override { session_->sendControl(message); }
    bool canControlOutsideFiles() const override { return facts_.canControlOutsideFiles(); }
    bool mayRestart() const override { return facts_.permissions.restart; }
    std::string technicianName() const override { return session_->technician.name; }
    std::string sessionID() const override { return session_->id; }
    void addToNote(const std::string& text) override {
        if (addToNote_) addToNote_(*session_, text);
    }

private:
    std::shared_ptr<ControlledSession> session_;
    ControlFacts facts_;
    std::function<void(const ControlledSession&, const std::string&)> addToNote_;
};

// The process's host control over its injector (none: input goes nowhere) and the clipboard's writer of a
// technician's text with the rest of its "clipboard" message (empty: no clipboard writes; it answers the
// new change count, none when refused),
// with the parts the program has. The injector must outlive it.
// The lock with a message uses the cover's curtain and blocker (none: the lock task answers that nothing
// can lock here). The call side reaches the call window, the share picker and the session manager
// through the call parts.
std::shared_ptr<HostControl> makeHostControl(
    InputInjector* injector, std::function<std::optional<std::int64_t>(const std::string&, const Json&)> writeClipboard = {},
    std::shared_ptr<LocalCover> cover = nullptr, CallHostParts callParts = {});

// The route of the controller's sessions' messages into the dispatcher, with the current controller's facts.
ControlMessageRoute controlRoute(std::shared_ptr<HostControl> control);
// What follows the opening of a session's "input" channel: the call window's tile sizes, which could
// not reach it before.
InputOpenedRoute inputOpenedRoute(std::weak_ptr<HostControl> control);

}  // namespace kn
