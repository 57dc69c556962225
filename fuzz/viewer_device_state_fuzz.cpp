// The host's "device-mic" and "device-camera" reports as the viewer takes them, one after another on one
// viewer. Input: a selector byte per report (bit 0: camera), then the report's JSON text up to 0xFF.
// Properties: nothing throws; a device that is off here is never switched on by a report; a refused
// report changes no device state.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::Viewer v;
    v.viewer->setPhase({ViewerController::Phase::Kind::connected});
    v.viewer->session.remotePermissions["deviceMic"] = true;
    v.viewer->setDeviceMic(true);
    v.viewer->voice.deviceCameraOn = true;
    while (!in.empty()) {
        bool camera = in.byte() & 1;
        auto json = parsePeerJson(in.field());
        if (json.is_discarded()) continue;
        bool micWas = v.viewer->voice.deviceMicOn, cameraWas = v.viewer->voice.deviceCameraOn;
        auto stateWas = camera ? v.viewer->voice.deviceCameraState : v.viewer->voice.deviceMicState;
        v.viewer->remoteDeviceState(json, camera);
        if ((!micWas && v.viewer->voice.deviceMicOn) || (!cameraWas && v.viewer->voice.deviceCameraOn))
            fuzz::fail("a report switched a device on");
        bool wellFormed = json.is_object() && (!json.contains("state") || json["state"].is_string()) &&
                          (!json.contains("on") || json["on"].is_boolean()) &&
                          (!json.contains("error") || json["error"].is_string());
        auto stateNow = camera ? v.viewer->voice.deviceCameraState : v.viewer->voice.deviceMicState;
        if (!wellFormed && stateNow != stateWas) fuzz::fail("a refused report changed a device's state");
        v.settle();
    }
    return 0;
}
