// Files a technician offers without a session: taken only from someone connected here before, and
// only when the person at this computer says yes.

#include <fmt/format.h>

#include "app/foundation/feature_usage.h"
#include "host/controller/host_controller.h"
#include "platform/log/log.h"

namespace kn {

namespace {
std::string byteCount(std::int64_t bytes) {
    if (bytes < 1000) return fmt::format("{} bytes", bytes);
    static const char* units[] = {"KB", "MB", "GB", "TB"};
    double v = static_cast<double>(bytes);
    int u = -1;
    while (v >= 1000 && u < 3) {
        v /= 1000;
        ++u;
    }
    return v < 10 ? fmt::format("{:.1f} {}", v, units[u]) : fmt::format("{:.0f} {}", v, units[u]);
}
}  // namespace

std::string HostController::fileOfferText(const SendOffer& offer) {
    std::string names;
    std::size_t shown = std::min<std::size_t>(offer.files.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) names += (i ? ", " : "") + offer.files[i].n;
    auto others = offer.count - static_cast<std::int64_t>(shown);
    if (others > 0) names += fmt::format(" and {} more", others);
    return names + " · " + byteCount(offer.bytes) + "\nTo your Downloads folder";
}

void HostController::receiveFileOffer(FileOffer o) {
    o.offer = o.offer.cleaned();
    std::string device = o.viaLAN ? o.lanFromID : o.callerID;
    auto& pins = services_.pins ? *services_.pins : PinStore::shared();
    bool deviceKnown = !device.empty() && pins.knownKey("technician", device).has_value();
    bool accountKnown = o.account && knownTechnicians().contains(*o.account);
    log::write("host", fmt::format("{} offers {} item(s), {} bytes – device {}, account {}", o.technician.displayName(),
                                   o.offer.count, o.offer.bytes,
                                   deviceKnown ? "connected here before" : device.empty() ? "unknown" : "not known here",
                                   accountKnown ? "connected here before" : o.account ? "not known here" : "none"));
    if (!deviceKnown && !accountKnown) {
        rejectRequest(o.sid, "send-unknown", "This computer takes files only from someone who was connected to it before.");
        return logRefusal("Files offered – not connected here before", o.callerID, o.technician, o.ip, ControlledSession::Mode::files);
    }
    if (!device.empty())
        for (auto& [sid, from] : pendingSends)
            if (from == device)
                return rejectRequest(o.sid, "send-busy", "Files from you are waiting to be accepted on this computer already.");
    pendingSends[o.sid] = device;
    ConsentAsk ask;
    ask.sid = o.sid;
    ask.technician = o.technician;
    ask.remoteID = o.callerID;
    ask.ip = o.ip;
    ask.mode = ControlledSession::Mode::files;
    ask.lanCode = o.lanCode;
    ask.send = o.offer;
    std::weak_ptr<bool> alive = alive_;
    askConsent(std::move(ask), [this, alive, o](ConsentAnswer answer, bool) {
        if (!alive.expired()) fileOfferAnswered(answer, o);
    });
}

void HostController::fileOfferAnswered(ConsentAnswer answer, const FileOffer& o) {
    pendingSends.erase(o.sid);
    if (answer == ConsentAnswer::block) {
        if (!o.callerID.empty()) access_.blockRequestsFrom(o.callerID);
        rejectRequest(o.sid, "access-denied", "The files were declined.");
        return logRefusal("Blocked", o.callerID, o.technician, o.ip, ControlledSession::Mode::files);
    }
    if (answer == ConsentAnswer::dismiss) {
        rejectRequest(o.sid, "send-declined", "The files were declined.");
        return logRefusal("Files declined", o.callerID, o.technician, o.ip, ControlledSession::Mode::files);
    }
    auto files = SessionPermissions::none();
    files.files = true;
    consentPermissions[o.sid] = files;
    sendOffers[o.sid] = o.offer;
    Admission a;
    a.sid = o.sid;
    a.technician = o.technician;
    a.mode = ControlledSession::Mode::files;
    a.control = false;
    a.view = o.view;
    a.remoteID = o.callerID;
    a.ip = o.ip;
    a.kind = "Files sent";
    a.viaLAN = o.viaLAN;
    acceptRequest(std::move(a));
}

}  // namespace kn
