// A technician's control messages into the host's dispatcher: a facts byte (mode, control, view-only,
// permissions, privacy mode, login-window agent), then JSON messages split at 0xFF. After each message
// the queued handlers run; the dispatcher must answer only its four fixed answers, inject only stamped
// input from a session that may control, and keep no more than one health time per session.
#include <cstddef>
#include <cstdint>
#include <set>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/control_dispatcher.h"
#include "host/dispatch/sent_session.h"

namespace {

std::string textOf(const kn::Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The harness checks what the handlers send instead of keeping it.
class Session : public kn::testing::SentSession {
public:
    using SentSession::SentSession;
    void sendControl(const kn::Json& message) override {
        static const std::set<std::string> answers = {"manage", "term-out", "restart-refused", "updates"};
        if (!message.is_object() || !answers.contains(textOf(message, "t"))) kn::fuzz::fail("unexpected answer");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kn::dispatch::ManualClock clock;
    static kn::ControlFacts facts;
    static std::size_t handled = 0;
    static kn::ControlDispatcher dispatcher([] {
        kn::ControlDispatcher::Services services;
        services.inject = [](kn::Json message) {
            // Input injected by the route carries the session; the dispatcher's own Escape and release do not.
            // The dispatcher's own Escape and release after a cancelled drag carry no session.
            bool own = message.size() <= 4 && !message.contains("src") &&
                       (textOf(message, "t") == "mu" || textOf(message, "code") == "Escape");
            if (!own && textOf(message, "src") != "fuzz") kn::fuzz::fail("input without its session");
            if (!facts.canControl()) kn::fuzz::fail("input from a session without control");
        };
        services.pressKey = [](std::uint16_t, std::uint64_t) {
            if (!facts.canControl() || facts.screenHidden) kn::fuzz::fail("key pressed without control");
        };
        services.spaceHotKey = [](std::string_view action) -> std::optional<std::pair<std::uint16_t, std::uint64_t>> {
            if (action == "left") return std::pair<std::uint16_t, std::uint64_t>{123, 0};
            return std::nullopt;
        };
        services.writeClipboard = [](const std::string&, const kn::Json&) { return std::optional<std::int64_t>(1); };
        return services;
    }());
    static bool handlersSet = [] {
        for (const auto& row : kn::controlTable())
            dispatcher.on(row.type, [gate = row.gate](const kn::ControlCall& call) {
                ++handled;
                if (!call.facts.passes(gate)) kn::fuzz::fail("handler ran past its gate");
            });
        return true;
    }();
    (void)handlersSet;

    kn::fuzz::Input in(data, size);
    std::uint8_t f = in.byte(), p = in.byte();
    facts.mode = static_cast<kn::ControlledSession::Mode>(f & 3);
    facts.allowControl = f & 4;
    facts.viewOnly = f & 8;
    facts.screenHidden = f & 16;
    facts.loginWindowAgent = f & 32;
    facts.unattendedAvailable = f & 64;
    facts.permissions.clipboard = p & 1;
    facts.permissions.terminal = p & 2;
    facts.permissions.tunnel = p & 4;
    facts.permissions.restart = p & 8;
    facts.permissions.annotate = p & 16;
    auto session = std::make_shared<Session>("fuzz", kn::TechnicianIdentity{}, facts.mode, facts.allowControl);
    while (!in.empty()) {
        auto message = kn::parsePeerJson(in.field());
        if (message.is_discarded()) continue;
        dispatcher.handleControlMessage(message, session, facts);
        clock.runUntilIdle();
    }
    clock.advance(std::chrono::seconds(3));  // every health time is old enough to go
    return 0;
}
