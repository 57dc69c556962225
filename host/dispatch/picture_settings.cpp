#include "host/dispatch/picture_settings.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <fmt/format.h>

#include "account/account_store.h"
#include "host/session/host_session.h"
#include "platform/log/log.h"

namespace kn {

namespace {

constexpr std::array<const char*, 10> kColorModes = {"full", "gray", "1024", "512", "256", "128", "64", "32", "16", "8"};

HostSession* hostSession(const ControlCall& call) { return dynamic_cast<HostSession*>(call.session.get()); }

}  // namespace

std::uint32_t PictureSettings::sessionDisplay(const HostSession& session) const {
    if (parts_.sessionDisplay) return parts_.sessionDisplay(session);
    return parts_.displayID ? parts_.displayID() : 0;
}

void PictureSettings::restartCodec(HostSession& session) {
    if (!session.codecRuns()) return;
    session.setScreenCodec(sessionDisplay(session), parts_.screenHidden && parts_.screenHidden());
}

void PictureSettings::applyViewSize(HostSession& session, const ControlValues& values) {
    auto w = values.number("w"), h = values.number("h");
    SignalData::View view;
    view.w = w && *w > 0 ? static_cast<std::int64_t>(std::min(*w, 1e9)) : 0;
    view.h = h && *h > 0 ? static_cast<std::int64_t>(std::min(*h, 1e9)) : 0;
    if (view.w <= 0 || view.h <= 0) view.w = view.h = 0;  // a size below one point is none
    session.applyViewSize(view);
    if (parts_.applyCaptureSettings) parts_.applyCaptureSettings();
    restartCodec(session);
}

void PictureSettings::applyPixelScale(HostSession& session, const Json& message) {
    double wanted = 2;
    if (auto scale = message.find("scale"); scale != message.end() && scale->is_number()) wanted = scale->get<double>();
    else if (auto on = message.find("on"); on != message.end() && on->is_boolean() && !on->get<bool>()) wanted = 1;
    double held = std::clamp(wanted, 0.5, 2.0);
    session.pixelScale = held;
    session.codecScale = held;
    if (operatorLogging())
        log::write("host", fmt::format("{} wants {:.2f} pixels per point", session.technician.name, wanted));
    if (auto owner = session.host.lock()) owner->applyVideoQuality(session);
    restartCodec(session);
}

void PictureSettings::applyColorMode(HostSession& session, const Json& message) {
    std::string mode = "full";
    if (auto m = message.find("mode"); m != message.end() && m->is_string()) {
        const auto& text = m->get_ref<const std::string&>();
        if (std::find(kColorModes.begin(), kColorModes.end(), text) != kColorModes.end()) mode = text;
    }
    bool changed = mode != colorMode_;
    colorMode_ = mode;
    if (parts_.setColorMode) parts_.setColorMode(mode);
    else if (changed && parts_.restartCapturePreset) parts_.restartCapturePreset();
    session.codecOptions.colorMode = mode;
    if (session.codec) session.codec->setOptions(session.codecOptions);
}

void PictureSettings::chooseDisplay(HostSession& session, std::uint32_t display, const Json& message) {
    auto remembered = message.find("remembered");
    bool fromLastTime = remembered != message.end() && remembered->is_boolean() && remembered->get<bool>();
    // A window for another monitor shows a display of its own; the capture stays where it is.
    if (!session.extraOf.expired()) {
        if (parts_.extraWindowShows) parts_.extraWindowShows(session, display);
        return;
    }
    if (!parts_.switchDisplay) return;
    bool othersWatch = parts_.othersWatchMainPicture && parts_.othersWatchMainPicture(session);
    if (fromLastTime && (session.viewOnly || othersWatch)) {
        log::write("host", fmt::format("a technician's monitor of last time (display {}) not shown \xE2\x80\x93 others "
                                       "take this picture",
                                       display));
        std::weak_ptr<HostSession> weak = session.weak_from_this();
        dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(3500), [weak, send = parts_.sendDisplays] {
            if (auto s = weak.lock(); s && send) send(*s);
        });
        return;
    }
    parts_.switchDisplay(display, false);
}

void PictureSettings::applyCodecSettings(HostSession& session, const ControlValues& values, const Json& message) {
    auto flag = [&values](const char* key) { return values.boolean(key).value_or(false); };
    if (auto lanes = values.integer("lanes"); lanes && *lanes > 0) session.viewerLanes = static_cast<int>(std::min<std::int64_t>(*lanes, 64));
    session.viewerWantsDiag = flag("diag");
    double kbps = values.number("linkKbps").value_or(0);
    session.viewerLinkBits = std::isfinite(kbps) && kbps > 0 ? std::min(kbps, 1e10) * 1000 : 0;
    auto& o = session.codecOptions;
    o.timesBursts = flag("train");
    o.zstd = flag("zstd");
    o.columns = flag("columns");
    o.stream = flag("stream");
    o.laneThreads = flag("laneThreads");
    session.viewerRestartsLanes = flag("laneRestart");
    session.viewerFlushesVideo = flag("videoFlush");
    o.ownColors = values.integer("colors").value_or(0) > 1;
    o.quarters = flag("quarters");
    o.blocks = flag("blocks");
    session.codecStore = flag("store");
    o.intra = values.strings("intra").value_or(std::vector<std::string>{});
    if (o.intra.size() > 16) o.intra.resize(16);  // format names; a viewer knows a handful
    session.codecHalf = flag("half");
    o.scrollBack = flag("scrollBack");
    bool on = flag("on"), pieces = flag("pieces");
    if (on && session.codecRuns() && pieces != session.codecPieces) session.screenCodecOff();
    session.codecPieces = pieces;
    std::int64_t format = 1;
    if (auto f = message.find("piecesFormat"); f != message.end() && f->is_number_integer()) format = f->get<std::int64_t>();
    session.codecPiecesFormat = static_cast<int>(std::clamp<std::int64_t>(format, 1, 8));
    if (!on) session.screenCodecOff();
    else session.setScreenCodec(sessionDisplay(session), parts_.screenHidden && parts_.screenHidden());
}

void PictureSettings::install(ControlDispatcher& dispatcher) {
    dispatcher.on("viewsize", [this](const ControlCall& c) {
        if (auto* s = hostSession(c)) applyViewSize(*s, c.values);
    });
    dispatcher.on("retina", [this](const ControlCall& c) {
        if (auto* s = hostSession(c)) applyPixelScale(*s, *c.message);
    });
    dispatcher.on("color", [this](const ControlCall& c) {
        if (auto* s = hostSession(c)) applyColorMode(*s, *c.message);
    });
    dispatcher.on("display", [this](const ControlCall& c) {
        if (auto* s = hostSession(c)) chooseDisplay(*s, static_cast<std::uint32_t>(*c.values.integer("display")), *c.message);
    });
    dispatcher.on("codec", [this](const ControlCall& c) {
        if (auto* s = hostSession(c)) applyCodecSettings(*s, c.values, *c.message);
    });
}

}  // namespace kn
