// The host's "share" and "call-view" messages as a call session takes them. Input: JSON texts split at
// 0xFF, each taken as both kinds.
// Properties: nothing throws; a refused "share" changes neither share; the shown width is what the
// reader gives, and a share is taken only when "on" is true.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::Viewer v(ViewerController::Mode::call);
    v.viewer->setPhase({ViewerController::Phase::Kind::connected});
    auto& media = v.viewer->media;
    while (!in.empty()) {
        auto json = parsePeerJson(in.field());
        if (json.is_discarded()) continue;
        auto before = media.remoteShare;
        bool refused = false;
        auto read = ViewerController::readShareInfo(json, &refused);
        v.viewer->remoteShareReceived(json);
        if (refused && media.remoteShare != before) fuzz::fail("a refused share changed the customer's share");
        if (!refused && media.remoteShare != read) fuzz::fail("the customer's share is not what was read");
        if (read && !(json.is_object() && json.value("on", false) == true)) fuzz::fail("a share without on=true");
        const int width = ViewerController::readCallView(json);
        v.viewer->callViewReceived(json);
        if (media.cameraShownWidth != width) fuzz::fail("the shown width is not what was read");
        v.settle();
    }
    return 0;
}
