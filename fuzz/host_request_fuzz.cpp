// Server messages to the host, read and handed to the host controller's handler and request checks,
// with a server link that never leaves the process and a consent panel that always says no.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "connect/server_session.h"
#include "connect/signal_message.h"
#include "host/controller/host_controller.h"

namespace {

class NowhereSession : public kn::ServerSession {
public:
    struct Task : kn::ServerTask {
        void cancel() override {}
        bool isRunning() const override { return false; }
    };
    std::shared_ptr<kn::ServerTask> start(kn::net::HttpRequest, kn::ServerReplyHandler) override {
        return std::make_shared<Task>();
    }
    void invalidateAndCancel() override {}
};

class SayNo : public kn::ConsentPanels {
public:
    void show(const Request&, const kn::SessionPermissions& start, std::function<void(Choice)> done) override {
        Choice c;
        c.answer = Answer::dismiss;
        c.permissions = start;
        done(c);
    }
    void close(Answer) override {}
};

struct World {
    kn::dispatch::ManualClock clock;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("kn-fuzz-host-" + std::to_string(::getpid()));
    kn::UserDefaults defaults{dir / "defaults.json", dir / "managed"};
    kn::FileKeychain keychain{dir / "keychain"};
    SayNo panels;
    std::unique_ptr<kn::HostController> host;
    World() {
        kn::setServerSessionFactory([] { return std::make_shared<NowhereSession>(); });
        (void)defaults.set("hostID", "123456789");
        kn::HostController::Services s;
        s.defaults = &defaults;
        s.keychain = &keychain;
        s.consentPanels = &panels;
        host = std::make_unique<kn::HostController>(s);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    auto object = kn::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded()) return 0;
    auto message = kn::SignalMessage::decode(object);
    if (!message) return 0;
    world.host->handleServerMessage(*message);
    if (message->t == "request") world.host->checkRequest(*message, std::string("lan"));
    world.clock.advance(std::chrono::seconds(121));
    world.host->setSessions({});
    return 0;
}
