// The host's "activity" reports and what the automatic picture choice makes of them. Input: reports
// separated by 0xFF, each one byte of time step (in 50-ms units) and the report's JSON text.
// Properties: nothing throws; the summary's figures are finite and the kept reports at most 4 s old;
// a refused report keeps nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::Viewer v;
    auto& c = *v.viewer;
    c.session.remotePermissions = {{"screenCodec", true}};
    c.setPhase({ViewerController::Phase::Kind::connected});
    c.startAutomaticPicture();
    for (int n = 0; n < 64 && !in.empty(); ++n) {
        v.clock.advance(std::chrono::milliseconds(50) * in.byte());
        v.settle();
        auto report = parsePeerJson(in.field());
        if (report.is_discarded()) continue;
        const auto kept = c.picture.hostActivity.entries().size();
        c.noteHostActivity(report);
        const auto& entries = c.picture.hostActivity.entries();
        if (entries.size() > kept + 1) fuzz::fail("more than one report kept");
        if (!entries.empty() && entries.front().at < entries.back().at - 4) fuzz::fail("a report older than 4 s kept");
        for (double window : {1.0, 3.0}) {
            const double now = std::chrono::duration<double>(dispatch::now().time_since_epoch()).count();
            auto s = c.picture.hostActivity.summary(window, now);
            if (!std::isfinite(s.framesPerSecond) || !std::isfinite(s.areaPerSecond) || !std::isfinite(s.steadyArea))
                fuzz::fail("a summary figure is not finite");
        }
        c.automaticPictureTick();
    }
    c.stopAutomaticPicture();
    v.settle();
    return 0;
}
