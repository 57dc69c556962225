// The host's remote-state messages and password prompts as the viewer's handlers read them.
// Input: one byte picking the message type, then the message's JSON text (its "t" is set to the type).
// Properties: nothing throws; a kept pointer picture is a PNG within the size cap; the kept system
// details and warnings stay within their caps; the picture scale stays between 0.5 and 2.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "viewer/viewer_messages.h"

using namespace kn;

namespace {
constexpr std::array<std::string_view, 26> kTypes{
    "info", "wallpaper", "health", "sysinfo", "login-window", "user-session", "cursor", "focus", "cpos",
    "displays", "virtual-display", "capture-trouble", "video-scale", "video-limit", "video-p3", "activity",
    "codec-diag", "privacy-state", "privacy", "control-permission", "screen-permission", "space-off",
    "color-test-sample", "auth-prompt", "auth-answer", "color-test"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto message = fuzz::typedMessage(in, kTypes);
    if (!message) return 0;
    auto& json = *message;
    fuzz::Viewer v;
    auto& c = *v.viewer;
    c.services.otherMessages = std::make_shared<ViewerMessages>();
    c.setPhase({ViewerController::Phase::Kind::connected});
    int samples = 0;
    c.remote.remoteSample = [&](auto) { ++samples; };
    c.handleChannelMessage(json);
    c.handleChannelMessage(json);  // twice: the follow-ups and one-shots
    v.settle();
    if (samples > 1) fuzz::fail("a colour sample was delivered twice");
    if (const auto& cursor = c.remote.cursor) {
        if (cursor->png.size() > ViewerMessages::kMaxCursorBytes || cursor->pixelsWide == 0 ||
            cursor->pixelsWide > ViewerMessages::kMaxCursorSide || cursor->pixelsHigh > ViewerMessages::kMaxCursorSide)
            fuzz::fail("a pointer picture above the cap was kept");
    }
    if (c.features.systemInfo) {
        if (c.features.systemInfo->size() > ViewerMessages::kMaxSections) fuzz::fail("too many sections kept");
        for (const auto& s : *c.features.systemInfo)
            if (s.rows.size() > ViewerMessages::kMaxRows) fuzz::fail("too many rows kept");
    }
    if (c.remote.systemWarnings.size() > ViewerMessages::kMaxWarnings) fuzz::fail("too many warnings kept");
    if (!(c.connect.linkVideoScale >= 0.5 && c.connect.linkVideoScale <= 2)) fuzz::fail("a picture scale out of range");
    return 0;
}
