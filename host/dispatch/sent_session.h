#pragma once
// The dispatch tests' session: does nothing but keep what the handlers send to the technician.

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

}  // namespace kn::testing
