// A technician's "virtual-display" messages through the host controller, against stand-in monitors:
// JSON messages split at 0xFF, each handed to the controller for one screen session that may control,
// with time passing between them so that the wait for an added monitor runs. An added monitor always
// has a finite, positive size within the largest screen; no more than two exist at once; every answer
// is an object with its type.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/host_stand_ins.h"
#include "host/controller/host_controller.h"

namespace {

class Monitors : public kn::VirtualMonitors {
public:
    std::vector<std::uint32_t> made;
    std::uint32_t next = 900;
    bool isAvailable() const override { return true; }
    std::vector<std::uint32_t> monitors() const override { return made; }
    std::pair<double, double> largestSize() const override { return {8192, 8192}; }
    std::optional<std::uint32_t> add(double width, double height, bool hiDPI, const kn::ControlledSession*, int rate) override {
        if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
            kn::fuzz::fail("a monitor of no real size asked for");
        const double scale = hiDPI ? 2 : 1;
        if (width * scale > 8192 || height * scale > 8192) kn::fuzz::fail("a monitor past the largest screen asked for");
        if (rate <= 0) kn::fuzz::fail("a monitor without a refresh rate asked for");
        if (made.size() >= kMost) kn::fuzz::fail("a third monitor asked for");
        made.push_back(next++);
        return made.back();
    }
    bool removeOwned(std::uint32_t display, const kn::ControlledSession*, const kn::ControlledSession*) override {
        return std::erase(made, display) > 0;
    }
    bool isReady(std::uint32_t) const override { return true; }
};

using Session = kn::fuzz::CheckedSession;

struct World : kn::fuzz::HostWorld {
    std::shared_ptr<Monitors> monitors = std::make_shared<Monitors>();
    World() : HostWorld("virtual-handling") {
        auto s = services();
        s.virtualMonitors = monitors;
        // The monitors made are active displays beside the main one.
        s.activeDisplays = [m = monitors] {
            auto ids = m->made;
            ids.insert(ids.begin(), 1u);
            return ids;
        };
        s.mainDisplay = [] { return 1u; };
        s.displayList = [] { return kn::Json::array(); };
        host = std::make_unique<kn::HostController>(s);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    kn::fuzz::Input in(data, size);
    auto main = std::make_shared<Session>("s1", kn::TechnicianIdentity{}, kn::ControlledSession::Mode::screen, true);
    main->connected = true;
    auto extra = std::make_shared<Session>("s2", kn::TechnicianIdentity{}, kn::ControlledSession::Mode::screen, true);
    extra->connected = true;
    extra->extraOf = main;
    world.host->setSessions({main, extra});
    while (!in.empty()) {
        const bool fromExtra = in.byte() & 1;
        auto text = in.field();
        auto message = kn::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
        if (message.is_discarded()) continue;
        world.host->handleVirtualDisplay(message, fromExtra ? extra : main);
        world.clock.advance(std::chrono::seconds(3));
        if (world.monitors->made.size() > kn::VirtualMonitors::kMost) kn::fuzz::fail("more monitors than allowed");
    }
    world.host->setSessions({});
    world.clock.advance(std::chrono::seconds(3));
    world.monitors->made.clear();
    return 0;
}
