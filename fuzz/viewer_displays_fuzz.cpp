// The host's display list as the viewer reads it: the list, the shown display's modes, mode key,
// "changed" flag and size, the virtual monitors, choosing a mode and the check after a resize.
// Input: one byte picking the shown display's id among the list's ids, then the list's JSON text.
// Properties: nothing throws; a list that is refused leaves the one before; every mode read has the key
// the host gave or "id:" and its number; a chosen mode goes back with its number and never an "id:" key.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    auto json = parsePeerJson(in.rest());
    if (json.is_discarded()) return 0;
    fuzz::Viewer v;
    auto& c = *v.viewer;
    const Json before = c.view.displays;
    std::string current = "1";
    if (json.is_array() && !json.empty()) {
        const auto& d = json[pick % json.size()];
        if (d.is_object() && d.contains("id") && d["id"].is_string()) current = d["id"].get<std::string>();
    }
    if (!c.takeDisplays(json, current)) {
        if (c.view.displays != before) fuzz::fail("a refused list replaced the displays");
        return 0;
    }
    for (const auto& mode : c.currentModes()) {
        v.input->taken();
        c.setResolution(mode);
        auto sent = v.input->taken();
        if (sent.size() != 1) fuzz::fail("one message per chosen mode");
        auto m = Json::parse(sent[0].data);
        if (m["mode"] != mode.modeID) fuzz::fail("the chosen mode's number");
        if (m.contains("key") && m["key"].get<std::string>().starts_with("id:")) fuzz::fail("an id key went back");
    }
    (void)c.currentModeKey();
    (void)c.currentDisplayChanged();
    auto [w, h] = c.currentDisplaySize();
    if (w < 0 || h < 0) fuzz::fail("a negative size");
    (void)c.virtualMonitorToRemove();
    c.view.fittingResolution = true;
    c.view.viewPoints = {1280, 800, 2};
    c.checkFittedResolution();
    c.removeVirtualMonitor();
    c.addVirtualMonitor();
    v.settle();
    return 0;
}
