#pragma once
// Stand-ins for the harnesses that drive a host controller: a server link whose requests never leave the
// process, and a session whose answers must each be an object with its type.

#include <memory>

#include "connect/server_session.h"
#include "fuzz/fuzz_input.h"
#include "host/controller/controlled_session.h"

namespace kn::fuzz {

class NowhereServer : public ServerSession {
public:
    struct Task : ServerTask {
        void cancel() override {}
        bool isRunning() const override { return false; }
    };
    std::shared_ptr<ServerTask> start(net::HttpRequest, ServerReplyHandler) override { return std::make_shared<Task>(); }
    void invalidateAndCancel() override {}
};

class CheckedSession : public ControlledSession {
public:
    using ControlledSession::ControlledSession;
    void setUp(std::vector<IceServerConfig>, bool, bool) override {}
    void permissionsChanged() override {}
    void allowControlChanged() override {}
    void handleSignal(const SignalData&) override {}
    void applyRequestedView(const SignalData::View&) override {}
    void sendControl(const Json& message) override {
        auto t = message.find("t");
        if (!message.is_object() || t == message.end() || !t->is_string()) fail("answer without its type");
    }
    void applyDataLimit() override {}
    void close() override {}
};

}  // namespace kn::fuzz
