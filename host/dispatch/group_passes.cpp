#include "host/dispatch/group_passes.h"

#include "platform/crypto/base64.h"
#include "platform/log/log.h"

namespace kn {

std::string passCaller(const Json& message) {
    auto it = message.find("for");
    return it != message.end() && it->is_string() ? digitsOnly(it->get_ref<const std::string&>()) : std::string();
}

std::optional<GroupPassRequest> readPassRequest(const Json& message, const ControlledSession& session) {
    GroupPassRequest request{passCaller(message), std::nullopt};
    if (session.mode != ControlledSession::Mode::call || !session.groupCall || request.caller.size() != 9 ||
        request.caller == session.remoteID)
        return std::nullopt;
    if (auto key = message.find("key"); key != message.end() && key->is_string())
        if (auto bytes = crypto::base64Decode(key->get_ref<const std::string&>()))
            request.key = std::string(bytes->begin(), bytes->end());
    return request;
}

void dropSessionPasses(GroupPassMap& passes, const ControlledSession& session, const std::optional<std::string>& caller) {
    std::erase_if(passes, [&](const auto& entry) {
        auto issuer = entry.second.session.lock();
        return issuer.get() == &session && (!caller || entry.second.caller == *caller);
    });
}

bool groupPassMatches(const GroupPassMap& passes, const std::optional<std::string>& token,
                      const std::optional<std::string>& caller, const std::optional<std::string>& key,
                      dispatch::WallTime now) {
    if (!token || !caller || !key) return false;
    auto it = passes.find(*token);
    if (it == passes.end()) return false;
    const auto& pass = it->second;
    return pass.expires > now && pass.caller == *caller && pass.callerKey && *pass.callerKey == *key;
}

void GroupPasses::giveGroupPass(const Json& message, const std::shared_ptr<ControlledSession>& session) {
    auto request = readPassRequest(message, *session);
    auto* passes = parts_.passes ? parts_.passes() : nullptr;
    if (!request || !passes || !parts_.makePass) {
        log::write("host", "a pass asked outside a group call \xE2\x80\x93 none given");
        return;
    }
    dropSessionPasses(*passes, *session, std::nullopt);
    auto token = parts_.makePass(request->caller, session, std::move(request->key));
    session->sendControl({{"t", "call-pass"}, {"pass", token}, {"for", request->caller}});
}

void GroupPasses::dropGroupPasses(const Json& message, const ControlledSession& session) {
    if (auto* passes = parts_.passes ? parts_.passes() : nullptr) dropSessionPasses(*passes, session, passCaller(message));
}

void GroupPasses::install(ControlDispatcher& dispatcher) {
    // Call messages of sessions in other modes are not taken.
    dispatcher.on("call-pass-request", [this](const ControlCall& c) {
        if (c.session->mode == ControlledSession::Mode::call) giveGroupPass(*c.message, c.session);
    });
    dispatcher.on("call-pass-drop", [this](const ControlCall& c) {
        if (c.session->mode == ControlledSession::Mode::call) dropGroupPasses(*c.message, *c.session);
    });
}

}  // namespace kn
