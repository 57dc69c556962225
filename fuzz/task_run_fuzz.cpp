// "task-run" arrives from the technician's viewer as JSON; every key is read leniently. The session and
// services record instead of acting, so only the reading and the answers run.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/tasks/host_tasks.h"

namespace {

class Session : public kn::TaskSession {
public:
    void sendControl(kn::Json) override {}
    bool canControlOutsideFiles() const override { return true; }
    bool mayRestart() const override { return true; }
    std::string technicianName() const override { return "T"; }
    std::string sessionID() const override { return "s"; }
    void addToNote(const std::string&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kn::dispatch::ManualClock clock;
    auto message = kn::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) return 0;
    kn::TaskServices services;
    services.showMessage = [](const std::string&, const std::string&) {};
    services.lockWithMessage = [](const std::string&, const std::string&, const std::optional<std::string>&, bool) {};
    services.switchSides = [](const kn::Json&) {};
    services.openApp = [](const std::string&, std::function<void(std::string, int)> end) { end("", 0); };
    services.quitApp = [](const std::string&, bool, std::function<void(std::string, int)> end) { end("", 0); };
    // Kinds that would search or empty real folders are read but not carried out.
    if (message.is_object()) {
        auto kind = message.find("kind");
        if (kind != message.end() && kind->is_string() && (*kind == "find" || *kind == "trash")) return 0;
    }
    kn::HostTasks::run(message, std::make_shared<Session>(), services);
    clock.advance(std::chrono::seconds(2));
    return 0;
}
