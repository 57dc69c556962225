#include "host/dispatch/routed_messages.h"

#include "connect/host_far_relay.h"

namespace kn {

void RoutedMessages::install(ControlDispatcher& dispatcher) {
    dispatcher.on("speedtest", [this](const ControlCall& c) {
        if (!parts_.speedTest || !parts_.hasPeerConnection || !parts_.hasPeerConnection(*c.session)) return;
        parts_.speedTest(*c.message, *c.session);
    });
    dispatcher.on("resolution", [this](const ControlCall& c) {
        if (parts_.resolution) parts_.resolution(*c.message, *c.session);
    });
    for (const char* type : {"script-run", "script-cancel"})
        dispatcher.on(type, [this](const ControlCall& c) {
            if (parts_.script) return parts_.script(*c.message, *c.session);
            // The technician's script panel waits for an end: it hears that scripts don't run here.
            if (c.type == "script-run")
                c.session->sendControl({{"t", "script-refused"}, {"id", c.message->value("id", Json())},
                                        {"reason", "Scripts can't run on this computer."}});
        });
    for (bool camera : {true, false})
        dispatcher.on(camera ? "device-camera" : "device-mic", [this, camera](const ControlCall& c) {
            bool on = c.values.boolean("on").value_or(false);
            auto& owner = camera ? parts_.technicianCamera : parts_.technicianMicrophone;
            if (owner) return owner(on, *c.session);
            if (!on) return;
            c.session->sendControl({{"t", camera ? "device-camera" : "device-mic"},
                                    {"state", "failed"},
                                    {"error", camera ? "This computer has no virtual camera." : "This computer has no virtual microphone."}});
        });
    dispatcher.on("tunnel-open", [this](const ControlCall& c) {
        if (parts_.openTunnel) return parts_.openTunnel(c.values, *c.message, *c.session);
        c.session->sendControl({{"t", "tunnel-refused"},
                                {"conn", *c.values.string("conn")},
                                {"host", *c.values.string("host")},
                                {"port", *c.values.integer("port")},
                                {"reason", "Tunnels can't be opened on this computer."}});
    });
    dispatcher.on("vpn-open", [this](const ControlCall& c) {
        // Without the private network here no flow is opened: the viewer's own time-out ends it.
        if (parts_.openNetworkFlow) parts_.openNetworkFlow(c.values, *c.message, *c.session);
    });
    for (const char* type : {"term-upload-shown", "term-upload-chosen"})
        dispatcher.on(type, [this](const ControlCall& c) {
            if (parts_.terminalUpload) parts_.terminalUpload(c.type, c.values, *c.session);
        });
    for (const char* type : {"far-probe", "far-probe-ice", "far-probe-end"})
        dispatcher.on(type, [this](const ControlCall& c) {
            if (parts_.farProbe) return parts_.farProbe(*c.message, *c.session);
            // Without the session's own far relay, a check that can make no probe answers as such.
            auto check = std::make_shared<HostFarRelay>();
            check->id = c.session->id;
            check->sendControl = [session = c.session](const Json& m) { session->sendControl(m); };
            check->handleFarProbe(*c.message);
        });
}

}  // namespace kn
