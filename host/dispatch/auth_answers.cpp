#include "host/dispatch/auth_answers.h"

#include "platform/log/log.h"

namespace kn {

namespace {

// Runs the work on the main queue while the answers object lives.
template <class F>
void onMain(const std::shared_ptr<AuthAnswers*>& self, F work) {
    dispatch::mainQueue().async([weak = std::weak_ptr(self), work = std::move(work)]() mutable {
        if (auto s = weak.lock(); s && *s) work(**s);
    });
}

}  // namespace

const char* AuthAnswers::name(Outcome outcome) {
    switch (outcome) {
    case Outcome::ready: return "ready";
    case Outcome::noField: return "field";
    case Outcome::notFocused: return "focus";
    case Outcome::gone: return "gone";
    case Outcome::rejected: return "rejected";
    }
    return "gone";
}

AuthAnswers::AuthAnswers(Parts parts) : parts_(std::move(parts)), self_(std::make_shared<AuthAnswers*>(this)) {
    if (!parts_.background) parts_.background = dispatch::makeSerialQueue("kestrelon.host.auth");
}

AuthAnswers::~AuthAnswers() { *self_ = nullptr; }

void AuthAnswers::report(ControlledSession& session, const std::string& kind, Outcome outcome) {
    std::string what = outcome == Outcome::ready ? "typed" : std::string("not typed (") + name(outcome) + ")";
    log::write("host", std::string("the technician's password for the ") +
                           (kind == "lock" ? "locked screen" : "password dialog") + " \xE2\x80\x93 " + what);
    session.sendControl({{"t", "auth-answer"}, {"ok", outcome == Outcome::ready}, {"why", name(outcome)}});
}

void AuthAnswers::finish(const std::weak_ptr<ControlledSession>& session, const std::string& kind, Outcome outcome) {
    answering_ = false;
    if (auto s = session.lock()) report(*s, kind, outcome);
}

void AuthAnswers::answer(const std::shared_ptr<ControlledSession>& session, std::string password) {
    if (answering_) return;
    auto kind = parts_.current ? parts_.current() : std::nullopt;
    if (kind == "lock") {
        if (!parts_.poll || parts_.poll() != "lock") return report(*session, "lock", Outcome::gone);
        answering_ = true;
        return type(session, std::move(password), "lock", std::nullopt, kLockTries);
    }
    if (kind != "dialog") return report(*session, kind.value_or(""), Outcome::gone);
    auto pid = parts_.dialogPID ? parts_.dialogPID() : std::nullopt;
    if (!pid || !parts_.focusPasswordField) return report(*session, "dialog", Outcome::noField);
    answering_ = true;
    std::weak_ptr<ControlledSession> weak = session;
    parts_.background->async([self = self_, focus = parts_.focusPasswordField, pid = *pid, weak,
                              password = std::move(password)]() mutable {
        Outcome result = focus(pid);
        onMain(self, [result, pid, weak, password = std::move(password)](AuthAnswers& a) mutable {
            if (result != Outcome::ready) return a.finish(weak, "dialog", result);
            if (!a.parts_.current || a.parts_.current() != "dialog") return a.finish(weak, "dialog", Outcome::gone);
            auto s = weak.lock();
            if (!s) {
                a.answering_ = false;
                return;
            }
            a.type(s, std::move(password), "dialog", pid, kDialogTries);
        });
    });
}

void AuthAnswers::type(const std::shared_ptr<ControlledSession>& session, std::string password, const std::string& kind,
                       std::optional<int> pid, int tries) {
    std::weak_ptr<ControlledSession> weak = session;
    if (!parts_.inject || !parts_.injectorQueue || !parts_.promptHasFocus || (parts_.mayType && !parts_.mayType(*session)))
        return finish(weak, kind, Outcome::notFocused);
    Json message = {{"t", "text"}, {"s", std::move(password) + "\r"}, {"keys", true}};
    // The focus is checked on the injector's queue, right before the keys are handed over, so that
    // nothing the technician or the customer did in between sends the password elsewhere.
    parts_.injectorQueue->async([self = self_, has = parts_.promptHasFocus, inject = parts_.inject, weak, kind, pid, tries,
                                 message = std::move(message)]() mutable {
        auto s = weak.lock();
        bool focused = s && has(kind, pid);
        if (focused) inject(std::move(message), *s);
        message = Json();
        onMain(self, [weak, kind, pid, tries, focused](AuthAnswers& a) {
            if (!focused) return a.finish(weak, kind, Outcome::notFocused);
            dispatch::mainQueue().asyncAfter(std::chrono::seconds(1), [self = a.self_, weak, kind, pid, tries] {
                if (auto alive = self; *alive) (*alive)->check(weak, kind, pid, tries);
            });
        });
    });
}

void AuthAnswers::check(const std::weak_ptr<ControlledSession>& session, const std::string& kind, std::optional<int> pid,
                        int tries) {
    bool still;
    if (kind == "lock") {
        still = parts_.poll && parts_.poll() == "lock";
    } else {
        auto now = parts_.current ? parts_.current() : std::nullopt;
        still = now == "dialog" && (parts_.dialogPID ? parts_.dialogPID() : std::nullopt) == pid;
    }
    if (!still) return finish(session, kind, Outcome::ready);
    if (tries < 2) return finish(session, kind, Outcome::rejected);
    dispatch::mainQueue().asyncAfter(std::chrono::seconds(1), [self = self_, session, kind, pid, tries] {
        if (*self) (*self)->check(session, kind, pid, tries - 1);
    });
}

void AuthAnswers::install(ControlDispatcher& dispatcher) {
    dispatcher.on("auth-answer", [this](const ControlCall& c) { answer(c.session, *c.values.string("s")); });
}

}  // namespace kn
