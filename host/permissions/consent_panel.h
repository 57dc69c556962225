#pragma once
// One question to the person at this computer: the state its view edits, the one-second clock of the
// countdown, the ring of a call and the attention request, and the one answer it gives.
//
// Consent guards this computer, so only the person (a button, Escape, the close button, the
// notification) or the host controller's deadline answers, and nothing accepts on its own: the
// accepting buttons do nothing during the first second the panel shows, and the deadline and the close
// button dismiss. The panel never decides about the session; the caller acts on the answer.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/controller/consent_panels.h"
#include "host/permissions/permission_profile.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class ConsentPanel {
public:
    using Answer = ConsentPanels::Answer;
    using Choice = ConsentPanels::Choice;

    struct Request : ConsentPanels::Request {
        // For a call: whoever this computer is in a call with (calls on hold left out), and whether the
        // caller can join that call.
        std::vector<std::string> inCallWith;
        bool canMerge = false;
    };

    // The state the view shows and edits. onChange runs after every change the panel makes.
    struct Model {
        SessionPermissions permissions;
        dispatch::TimePoint now;
        std::string profileID;
        bool moreShown = false;
        bool allowUnattended = false;
        bool ready = false;  // the accepting answers work once this is set, one second after the panel shows
        std::function<void()> fit;
        std::function<void()> onChange;
        const UserDefaults* defaults = nullptr;

        // Picks a profile and replaces the ticks with its permissions (when a profile has the id).
        void chooseProfile(const std::string& id);
        void changed() {
            if (onChange) onChange();
        }
    };

    // What the panel needs of the desktop; any closure may be absent.
    struct Surface {
        std::function<void()> show;                 // puts the window on screen without activating
        std::function<void()> close;                // takes it away (and must not answer again)
        std::function<void(bool)> attention;        // asks for the person's attention, or stops asking
        std::function<bool()> startRing;            // loops the ring; false when no ring sound exists
        std::function<void()> stopRing;
        std::function<void()> declareUserActivity;  // wakes the display and keeps it awake
    };

    ConsentPanel(const UserDefaults& defaults, Request request, SessionPermissions start,
                 std::function<void(Choice)> done);
    ~ConsentPanel();
    ConsentPanel(const ConsentPanel&) = delete;
    ConsentPanel& operator=(const ConsentPanel&) = delete;

    // Shows the panel once: window, attention, clock, and for calls the ring.
    void show(Surface surface);
    // Ends the panel with this answer; every call after the first does nothing. `done` runs last, so
    // the caller may drop the panel in it.
    void answer(Answer answer);
    // An answer the person gave in the view: accepting ones are ignored until the model is ready.
    void answerFromView(Answer answer);
    // The window's close button.
    void windowClosed() { answer(Answer::dismiss); }

    Model& model() { return model_; }
    const Request& request() const { return request_; }
    bool isAnswered() const { return !done_; }
    bool isRinging() const { return ringing_; }
    bool clockRuns() const { return clock_.isRunning(); }

    static bool isAccepting(Answer answer) { return answer != Answer::dismiss && answer != Answer::block; }
    static const char* answerName(Answer answer);
    // Seconds from now to the deadline, rounded half away from zero, and 0 below 1.
    static long secondsLeft(dispatch::TimePoint deadline, dispatch::TimePoint now);

private:
    void stopTimers();

    Request request_;
    Model model_;
    std::function<void(Choice)> done_;
    Surface surface_;
    bool shown_ = false;
    bool ringing_ = false;
    bool attention_ = false;
    dispatch::RepeatingTimer clock_;
    dispatch::RepeatingTimer ringer_;
    dispatch::WorkItem arming_;
};

}  // namespace kn
