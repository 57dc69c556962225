// Input messages arrive from the technician's viewer as JSON: one object, or (for the harness) an array of
// them handled in order, through the injector onto a device that only records.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/input/input_injector.h"
#include "platform/input/fake_device.h"

namespace {

struct World {
    kn::dispatch::ManualClock clock;
    std::shared_ptr<kn::input::FakeDevice> device = std::make_shared<kn::input::FakeDevice>();
    std::unique_ptr<kn::InputInjector> injector;
    World() {
        kn::InputInjector::Displays displays;
        displays.activeDisplayIDs = [] { return std::vector<kn::display::DisplayID>{1, 2}; };
        displays.displayBounds = [](kn::display::DisplayID) { return kn::display::Rect{0, 0, 1000, 800}; };
        displays.displayPoint = [](kn::display::DisplayID, double x, double y) {
            return kn::display::Point{x * 1000, y * 800};
        };
        kn::InputInjector::Options options;
        options.mainDisplay = 1;
        injector = std::make_unique<kn::InputInjector>(device, displays, options);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    auto value = kn::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;
    if (value.is_array()) {
        for (auto& message : value) world.injector->enqueue(message);
    } else {
        world.injector->enqueue(value);
    }
    world.clock.runUntilIdle();
    world.clock.advance(std::chrono::milliseconds(50));
    world.device->take();
    return 0;
}
