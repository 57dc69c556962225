#pragma once
// A session of the host controller for the host's harnesses: every call does nothing but what the
// harness checks in `sendControl`.

#include <vector>

#include "host/controller/controlled_session.h"

namespace kn::fuzz {

class QuietSession : public ControlledSession {
public:
    using ControlledSession::ControlledSession;
    void setUp(std::vector<IceServerConfig>, bool, bool) override {}
    void permissionsChanged() override {}
    void allowControlChanged() override {}
    void handleSignal(const SignalData&) override {}
    void applyRequestedView(const SignalData::View&) override {}
    void applyDataLimit() override {}
    void close() override {}
};

}  // namespace kn::fuzz
