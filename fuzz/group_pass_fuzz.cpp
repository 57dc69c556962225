// A hub's pass messages on the host: records of a session byte (three call sessions, one outside a group
// call), a type byte (even "call-pass-request", odd "call-pass-drop") and a JSON object that becomes the
// message. A pass is only given for nine digits other than the hub's own ID, each session keeps at most
// one pass, and every answer names the pass and the computer it admits.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/group_passes.h"
#include "host/dispatch/sent_session.h"

namespace {

// The harness checks what the handlers send instead of keeping it.
class Session : public kn::testing::SentSession {
public:
    using SentSession::SentSession;
    void sendControl(const kn::Json& message) override {
        if (message.value("t", "") != "call-pass" || !message.contains("pass")) kn::fuzz::fail("not a pass answer");
        auto caller = message.value("for", "");
        if (caller.size() != 9 || caller == remoteID) kn::fuzz::fail("pass for no computer or the hub itself");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kn::dispatch::ManualClock clock;
    std::vector<std::shared_ptr<Session>> sessions;
    for (int i = 0; i < 3; ++i) {
        auto s = std::make_shared<Session>("S" + std::to_string(i), kn::TechnicianIdentity{}, kn::ControlledSession::Mode::call, true);
        if (i < 2) s->groupCall = "G";
        s->remoteID = "11122233" + std::to_string(i);
        sessions.push_back(s);
    }
    kn::GroupPassMap passes;
    int made = 0;
    kn::GroupPasses handler({[&] { return &passes; },
                             [&](const std::string& caller, const std::shared_ptr<kn::ControlledSession>& session,
                                 std::optional<std::string> key) {
                                 std::string token = std::to_string(++made);
                                 passes[token] = {caller, kn::dispatch::wallNow() + kn::kGroupPassLifetime, session, std::move(key)};
                                 return token;
                             }});
    kn::fuzz::Input in(data, size);
    while (!in.empty()) {
        auto& s = sessions[in.byte() % 3];
        bool request = in.byte() % 2 == 0;
        auto message = kn::parsePeerJson(in.field());
        if (!message.is_object()) continue;
        if (request) handler.giveGroupPass(message, s);
        else handler.dropGroupPasses(message, *s);
        for (const auto& session : sessions) {
            int own = 0;
            for (const auto& [token, pass] : passes) own += pass.session.lock() == session;
            if (own > 1) kn::fuzz::fail("a session holds two passes");
        }
        auto pass = message.find("pass");
        std::optional<std::string> token;
        if (pass != message.end() && pass->is_string()) token = pass->get<std::string>();
        (void)kn::groupPassMatches(passes, token, kn::passCaller(message), std::string("k"), kn::dispatch::wallNow());
    }
    return 0;
}
