#pragma once
// Stand-ins for the harnesses that drive a host controller: a server link whose requests never leave the
// process, a session whose answers must each be an object with its type, and the controller's world.

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "connect/server_session.h"
#include "fuzz/fuzz_input.h"
#include "host/controller/controlled_session.h"
#include "host/controller/host_controller.h"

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

// A host controller on the manual clock with its settings and keychain in a folder of its own and a
// server link that goes nowhere. A harness adds its services to services() and makes `host` with them.
struct HostWorld {
    explicit HostWorld(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / ("kn-fuzz-" + name + "-" + std::to_string(::getpid()))) {
        setServerSessionFactory([] { return std::make_shared<NowhereServer>(); });
        (void)defaults.set("hostID", "123456789");
    }
    HostController::Services services() {
        HostController::Services s;
        s.defaults = &defaults;
        s.keychain = &keychain;
        return s;
    }

    dispatch::ManualClock clock;
    std::filesystem::path dir;
    UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    FileKeychain keychain{dir / "keychain"};
    std::unique_ptr<HostController> host;
};

}  // namespace kn::fuzz
