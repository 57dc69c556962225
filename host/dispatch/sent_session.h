#pragma once
// The dispatch tests' session: does nothing but keep what the handlers send to the technician.

#include <memory>
#include <string>
#include <vector>

#include "host/controller/controlled_session.h"

namespace kn::testing {

struct SentSession : ControlledSession {
    using ControlledSession::ControlledSession;
    void setUp(std::vector<IceServerConfig>, bool, bool) override {}
    void permissionsChanged() override {}
    void allowControlChanged() override {}
    void handleSignal(const SignalData&) override {}
    void applyRequestedView(const SignalData::View&) override {}
    void sendControl(const Json& message) override { sent.push_back(message); }
    void applyDataLimit() override {}
    void close() override {}

    // The "t" of each message sent, in order.
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (auto& m : sent) out.push_back(m.value("t", ""));
        return out;
    }
    std::vector<Json> sent;
};

// A session of a technician with that name.
inline std::shared_ptr<SentSession> technicianSession(const std::string& id, const std::string& name,
                                                      ControlledSession::Mode mode, bool control = true) {
    TechnicianIdentity who;
    who.name = name;
    return std::make_shared<SentSession>(id, who, mode, control);
}

// What a test recorded, joined by "; ", and forgotten.
inline std::string takeJoined(std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "; ") + l;
    lines.clear();
    return out;
}

}  // namespace kn::testing
