#include "host/controller/auth_prompt_watch.h"

#include <cctype>
#include <thread>

#include "platform/log/log.h"
#include "platform/windowlist/input_focus.h"
#include "platform/windowlist/window_at_point.h"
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

AuthPromptWatch::Sources AuthPromptWatch::thisComputer(const std::optional<std::string>& display) {
    Sources s;
    s.screenLocked = [] { return power::sessionLockedHint(); };
    s.windows = [display] {
        std::vector<Window> out;
        for (auto& w : windowlist::windowsFrontToBack(display))
            out.push_back(Window{w.windowClass, w.pid, double(w.width), double(w.height)});
        return out;
    };
    s.isAgent = isAgentClass;
    return s;
}

bool AuthPromptWatch::isAgentClass(const std::string& windowClass) {
    std::string lower = windowClass;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("polkit") != std::string::npos || lower.find("authentication-agent") != std::string::npos;
}

AuthPromptWatch::FieldOutcome AuthPromptWatch::preparePasswordField(int pid, std::chrono::milliseconds limit,
                                                                    const std::optional<std::string>& display) {
    // Real time on purpose: this waits for another program's window, on a queue of its own.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool found = false;
    do {
        for (auto& w : windowlist::windowsFrontToBack(display)) {
            if (w.pid != pid) continue;
            found = true;
            windowlist::activateWindow(w.window, display);
            break;
        }
        if (found && windowlist::focusedWindowPID(display) == pid) return FieldOutcome::ready;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    if (found && windowlist::focusedWindowPID(display) == pid) return FieldOutcome::ready;
    if (!found) log::write("host", "the dialog shows no password field");
    return found ? FieldOutcome::notFocused : FieldOutcome::noField;
}

}  // namespace kn
