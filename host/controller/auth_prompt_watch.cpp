#include "host/controller/auth_prompt_watch.h"

#include "platform/log/log.h"
#include "platform/power/session_actions.h"

namespace kn {

AuthPromptWatch::AuthPromptWatch(Sources sources)
    : sources_(std::move(sources)), queue_(dispatch::makeSerialQueue("kestrelon.auth-prompts")),
      self_(std::make_shared<AuthPromptWatch*>(this)) {}

AuthPromptWatch::~AuthPromptWatch() {
    *self_ = nullptr;
    timer_.cancel();
}

AuthPromptWatch::Look AuthPromptWatch::dialogAmong(const std::vector<Window>& windows,
                                                   const std::function<bool(const std::string&)>& isAgent) {
    if (!isAgent) return {};
    for (const auto& w : windows)
        if (isAgent(w.owner) && w.width > 120 && w.height > 80) return {"dialog", w.pid};
    return {};
}

AuthPromptWatch::Look AuthPromptWatch::poll() const {
    // A locked screen wins over a dialog in front of it.
    if (sources_.screenLocked && sources_.screenLocked().value_or(false)) return {"lock", std::nullopt};
    if (sources_.windows) return dialogAmong(sources_.windows(), sources_.isAgent);
    return {};
}

Json AuthPromptWatch::message(const std::optional<std::string>& kind) {
    Json m{{"t", "auth-prompt"}, {"on", kind.has_value()}};
    if (kind) m["kind"] = *kind;
    return m;
}

void AuthPromptWatch::setActive(bool active) {
    if (!active) {
        timer_.cancel();
        current.reset();
        dialogPID.reset();
        return;
    }
    if (timer_.isRunning()) return;
    std::weak_ptr<AuthPromptWatch*> self = self_;
    auto tick = [self] {
        auto owner = self.lock();
        if (!owner || !*owner) return;
        Look look = (*owner)->poll();
        dispatch::mainQueue().async([self, look] {
            auto o = self.lock();
            if (o && *o) (*o)->report(look);
        });
    };
    // The first look at once, then every second.
    queue_->async(tick);
    timer_ = dispatch::RepeatingTimer(*queue_, std::chrono::seconds(1), tick);
}

void AuthPromptWatch::report(const Look& look) {
    if (!timer_.isRunning()) return;  // stopped meanwhile
    dialogPID = look.pid;
    if (look.kind == current) return;
    current = look.kind;
    const char* line = !look.kind                ? "no password asked for any more"
                       : *look.kind == "lock"    ? "the screen is locked \u2013 the technicians are offered the password"
                                                 : "the system asks for a password \u2013 the technicians are offered it";
    log::write("host", line);
    if (changed) changed(current);
}

AuthPromptWatch::Sources AuthPromptWatch::thisComputer() {
    Sources s;
    s.screenLocked = [] { return power::sessionLockedHint(); };
    return s;
}

}  // namespace kn
