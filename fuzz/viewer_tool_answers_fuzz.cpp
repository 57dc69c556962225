// The host's answers for the technician's tools as the viewer's handlers read them: terminal output
// and events, shared terminals, dragged files, the clipboard, scripts, apps, tunnels and devices,
// printing, updates, and the colour test (a test under way reading the patches with the picture kit).
// Input: one byte picking the message type, then the message's JSON text (its "t" is set to the type).
// Properties: nothing throws; terminal output reaches only the listener of its terminal; the kept lists
// and streams stay within their caps; the colour test's rows are one per patch at most.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "viewer/viewer_color_kit.h"
#include "viewer/viewer_messages.h"

using namespace kn;

namespace {
constexpr std::array<std::string_view, 30> kTypes{
    "term-out", "term-exit", "term-opened", "term-cwd", "term-list", "term-typing", "ask-files", "drag-files",
    "clipfiles", "clipboard", "script-start", "script-out", "apps", "force-quit-window", "tunnel-refused",
    "tunnel-connected", "tunnel-devices", "vpn-devices", "printer", "diag-sent", "task-unlocked", "updates",
    "auth-prompt", "auth-answer", "print-result", "printed", "updates-progress", "updates-installed",
    "color-test", "color-measure"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto message = fuzz::typedMessage(in, kTypes);
    if (!message) return 0;
    auto& json = *message;
    fuzz::Viewer v;
    auto& c = *v.viewer;
    ViewerMessages::Parts parts;
    auto colorTest = ViewerColorTest::make(v.viewer, std::make_shared<PictureColorKit>());
    parts.colorTest = [colorTest](ViewerController&, const std::string& type, const Json& m) { colorTest->take(type, m); };
    c.services.otherMessages = std::make_shared<ViewerMessages>(parts);
    c.setPhase({ViewerController::Phase::Kind::connected});
    colorTest->start();
    colorTest->measurePoint(0.5, 0.5);
    std::string wrongTerminal;
    c.remoteTools.terminalOutputs["a"] = [](const std::string&) {};
    c.remoteTools.terminalOutputs["b"] = [&](const std::string& bytes) { wrongTerminal += bytes; };
    int drags = 0;
    c.remoteTools.dragQuery = [&](auto) { ++drags; };
    c.handleChannelMessage(json);
    c.handleChannelMessage(json);
    v.settle();
    v.clock.advance(std::chrono::seconds(20));  // the colour test's readings and time-outs
    if (colorTest->colorTest.rows.size() > PictureColorKit::kMaxPatches) fuzz::fail("more colour rows than patches");
    if (json.value("tid", std::string()) != "b" && !wrongTerminal.empty()) fuzz::fail("output reached another terminal");
    if (drags > 1) fuzz::fail("dragged files were answered twice");
    if (c.remoteTools.terminalUnpackers.size() > ViewerMessages::kMaxTerminals) fuzz::fail("too many terminal streams");
    if (c.shown.remoteApps && c.shown.remoteApps->size() > ViewerMessages::kMaxListItems) fuzz::fail("too many apps kept");
    for (const auto& app : c.shown.remoteApps.value_or(std::vector<ViewerPublished::RemoteApp>{}))
        if (app.icon && app.icon->size() > ViewerMessages::kMaxIconBytes) fuzz::fail("an icon above the cap was kept");
    return 0;
}
