// The private network's section of the Tools menu and its panel.
#include "viewer/toolbar/vpn_panel.h"

#include "platform/clipboard/clipboard.h"
#include "viewer/toolbar/remote_toolbar.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

using Kind = VPNState::Kind;
using Row = VPNPanel::Row;

const char* kOnlyTheseAddresses =
    "Only connections to these addresses go through the VPN – everything else uses your own internet connection.";

std::string waitingText(const ViewerController& v) {
    return "Waiting for someone at " + v.vpnPeerName() + " to allow it…";
}

// The network's title: "Office: 192.168.1.x", with " here 100.78.1.x" when it is reached under its
// mapped block.
std::string networkTitle(const VPNNetwork& n) {
    std::string title = n.name + ": " + VPNNetwork::pattern(n.network, n.prefix);
    if (!n.direct) title += " here " + VPNNetwork::pattern(n.mappedAddress(), n.prefix);
    return title;
}

}  // namespace

namespace vpnpanel {

void shown(ViewerController& viewer) {
    if (viewer.vpn.state.kind == Kind::off) viewer.startPrivateNetwork(true);
}

void end(ViewerController& viewer) {
    viewer.sendToRemote(Json{{"t", "vpn"}, {"on", false}});
    viewer.stopPrivateNetwork();
}

void copy(ViewerController& viewer, const std::string& text) {
    if (!viewer.services.clipboard) return;
    viewer.services.clipboard->clear();
    (void)viewer.services.clipboard->writeText(text);
}

}  // namespace vpnpanel

std::string VPNPanel::buttonTitle(Button button) {
    switch (button) {
    case Button::endVPN: return "End VPN";
    case Button::startVPN: return "Start VPN";
    case Button::close: return "Close";
    }
    return {};
}

VPNPanel VPNPanel::of(const ViewerController& v, bool hidesWindow) {
    VPNPanel p;
    const auto& s = v.vpn.state;
    const std::string name = v.vpnPeerName();
    switch (s.kind) {
    case Kind::on: p.status = Status::on, p.statusText = "On"; break;
    case Kind::starting:
        p.status = Status::starting;
        p.statusText = v.vpn.asking ? waitingText(v) : "Starting…";
        break;
    case Kind::off:
    case Kind::failed: p.status = Status::off, p.statusText = "Off"; break;
    }
    switch (s.kind) {
    case Kind::off:
        p.rows.push_back({Row::Kind::text,
                          "Connects this computer with " + name +
                              " as if both were in the same network. Only connections to it – and to its network, if "
                              "they share it – go through the VPN; everything else uses your own internet connection.",
                          {}});
        break;
    case Kind::starting:
        if (v.vpn.asking)
            p.rows.push_back({Row::Kind::text,
                              "The question is on " + name + "'s screen. The VPN starts as soon as someone there allows it.",
                              {}});
        break;
    case Kind::failed: p.rows.push_back({Row::Kind::text, s.failure, {}}); break;
    case Kind::on:
        p.rows.push_back({Row::Kind::link, "This computer: " + s.local, s.local});
        p.rows.push_back({Row::Kind::link, name + ": " + s.remote + " (copy)", s.remote});
        for (const auto& n : s.networks) {
            p.rows.push_back({Row::Kind::link, networkTitle(n), n.copyText()});
            if (!n.direct)
                if (auto note = n.routeNote()) p.rows.push_back({Row::Kind::caption, *note, {}});
        }
        if (s.networks.empty()) p.rows.push_back({Row::Kind::text, "Their network: not shared (only their Mac)", {}});
        if (s.routeError)
            p.rows.push_back({Row::Kind::error, "Their network can't be reached from here: " + *s.routeError, {}});
        p.rows.push_back({Row::Kind::text, kOnlyTheseAddresses, {}});
        break;
    }
    if (s.runs()) {
        p.note = hidesWindow ? "Closing this window ends the VPN."
                             : "It stays on while the session lasts, also with this window closed: turn it off here or "
                               "in the session window's Tools menu.";
        if (hidesWindow) {
            p.buttons = {Button::endVPN};
        } else {
            p.buttons = {Button::endVPN, Button::close};
            p.defaultButton = Button::close;
        }
    } else {
        p.buttons = {Button::startVPN, Button::close};
        p.defaultButton = Button::close;
    }
    return p;
}

Menu RemoteToolbar::vpnSection() {
    auto v = lock();
    if (!v) return {};
    const auto& s = v->vpn.state;
    Menu m;
    m.push_back(MenuItem::toggle("Private Network (VPN, beta)", s.runs(),
                                 [weak = std::weak_ptr<ViewerController>(v)](bool on) {
                                     if (auto viewer = weak.lock()) viewer->startPrivateNetwork(on);
                                 }));
    auto copy = [this](std::string text) {
        return withViewer([text = std::move(text)](ViewerController& viewer) { vpnpanel::copy(viewer, text); });
    };
    switch (s.kind) {
    case Kind::off: break;
    case Kind::starting: m.push_back(MenuItem::note(v->vpn.asking ? waitingText(*v) : "Starting…")); break;
    case Kind::failed: m.push_back(MenuItem::note(s.failure)); break;
    case Kind::on:
        m.push_back(MenuItem::note(kOnlyTheseAddresses));
        m.push_back(MenuItem::button("This computer: " + s.local, copy(s.local)));
        m.push_back(MenuItem::button(v->vpnPeerName() + ": " + s.remote + " (copy)", copy(s.remote)));
        for (const auto& n : s.networks) {
            m.push_back(MenuItem::button(networkTitle(n), copy(n.copyText())));
            if (!n.direct)
                if (auto note = n.routeNote()) m.push_back(MenuItem::note(*note));
        }
        if (s.networks.empty()) m.push_back(MenuItem::note("Their network: not shared (only their Mac)"));
        if (!s.networks.empty() && !s.routeError) {
            auto hooks = hooks_;
            m.push_back(MenuItem::button("Devices in Their Network…", [hooks] { hooks->presentSheet(ToolbarSheet::devices); }));
        }
        if (s.routeError) m.push_back(MenuItem::note("Their network can't be reached from here: " + *s.routeError));
        break;
    }
    return m;
}

}  // namespace kn
