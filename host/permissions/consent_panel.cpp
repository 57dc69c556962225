#include "host/permissions/consent_panel.h"

#include <cmath>

#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

void ConsentPanel::Model::chooseProfile(const std::string& id) {
    profileID = id;
    if (defaults)
        if (auto p = PermissionProfile::byID(*defaults, id)) permissions = p->permissions;
    changed();
}

ConsentPanel::ConsentPanel(const UserDefaults& defaults, Request request, SessionPermissions start,
                           std::function<void(Choice)> done)
    : request_(std::move(request)), done_(std::move(done)) {
    model_.permissions = start;
    model_.now = dispatch::now();
    model_.defaults = &defaults;
    model_.profileID = PermissionProfile::find(defaults, "permissionProfilePrompt", PermissionProfile::kStandardID)->id;
}

ConsentPanel::~ConsentPanel() {
    stopTimers();
    if (ringing_ && surface_.stopRing) surface_.stopRing();
}

void ConsentPanel::show(Surface surface) {
    if (shown_ || !done_) return;  // a panel is shown once
    shown_ = true;
    surface_ = std::move(surface);
    if (surface_.show) surface_.show();
    if (surface_.attention) {
        surface_.attention(true);
        attention_ = true;
    }
    model_.now = dispatch::now();
    clock_ = dispatch::RepeatingTimer(dispatch::mainQueue(), 1s, [this] {
        model_.now = dispatch::now();
        model_.changed();
    });
    arming_ = dispatch::mainQueue().asyncAfter(1s, [this] {
        model_.ready = true;
        model_.changed();
    });
    if (request_.mode == ControlledSession::Mode::call) {
        if (surface_.declareUserActivity) surface_.declareUserActivity();
        if (surface_.startRing && surface_.startRing()) {
            ringing_ = true;
            ringer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), 3s, [this] {
                if (surface_.declareUserActivity) surface_.declareUserActivity();
            });
        }
    }
}

void ConsentPanel::stopTimers() {
    clock_.cancel();
    ringer_.cancel();
    arming_.cancel();
}

void ConsentPanel::answer(Answer answer) {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    log::write("host", std::string("request answered (") + answerName(answer) + ")");
    stopTimers();
    if (ringing_) {
        ringing_ = false;
        if (surface_.stopRing) surface_.stopRing();
    }
    if (attention_) {
        attention_ = false;
        if (surface_.attention) surface_.attention(false);
    }
    if (shown_ && surface_.close) surface_.close();
    Choice choice;
    choice.answer = answer;
    choice.permissions = model_.permissions;
    choice.profileID = model_.profileID;
    choice.allowUnattended = answer == Answer::accept && request_.offersUnattended && model_.allowUnattended;
    done(std::move(choice));  // last: the caller may drop this panel here
}

void ConsentPanel::answerFromView(Answer a) {
    if (isAccepting(a) && !model_.ready) return;
    answer(a);
}

const char* ConsentPanel::answerName(Answer answer) {
    switch (answer) {
        case Answer::accept: return "accept";
        case Answer::dismiss: return "dismiss";
        case Answer::block: return "block";
        case Answer::holdAndAccept: return "holdAndAccept";
        case Answer::endAndAccept: return "endAndAccept";
        case Answer::merge: return "merge";
    }
    return "dismiss";
}

long ConsentPanel::secondsLeft(dispatch::TimePoint deadline, dispatch::TimePoint now) {
    double seconds = std::chrono::duration<double>(deadline - now).count();
    long rounded = std::lround(seconds);
    return rounded < 1 ? 0 : rounded;
}

}  // namespace kn
