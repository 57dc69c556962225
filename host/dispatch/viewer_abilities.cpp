#include "host/dispatch/viewer_abilities.h"

#include <algorithm>
#include <cmath>

#include "host/session/host_session.h"

namespace kn::ViewerAbilities {

namespace {

bool flagOf(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

// An integer key: its value when the JSON number is a whole number, else 0.
std::int64_t integerOf(const Json& message, const char* key) {
    auto read = readControlKey(message, key, ControlKind::integer);
    return read.state == ControlRead::State::value ? std::get<std::int64_t>(read.value) : 0;
}

HostSession* hostSession(const ControlCall& call) { return dynamic_cast<HostSession*>(call.session.get()); }

}  // namespace

int nearestAudioStep(double kbps) {
    int best = kAudioSteps[0];
    for (int step : kAudioSteps)
        if (std::fabs(step - kbps) < std::fabs(best - kbps)) best = step;
    return best;
}

void applyViewerLimits(HostSession& session, const ControlValues& values, const Json& message) {
    session.readsDeflate = flagOf(message, "deflate");
    session.readsTermStream = flagOf(message, "termStream");
    session.viewerVoiceAdapts = flagOf(message, "voiceAdapts");
    session.viewerAV1 = static_cast<int>(std::clamp<std::int64_t>(integerOf(message, "av1"), -1000, 1000));
    session.peerDownLimit = values.number("down").value_or(0);
    session.applyDataLimit();
    if (session.waitsForScreenPermission) session.sendControl({{"t", "screen-permission"}, {"waiting", true}});
}

void giveUpAV1(HostSession& session, bool slow) {
    session.av1.av1GivenUp = true;
    if (session.av1.av1Preferred || session.negotiatedCodec == "AV1")
        session.setAV1(false, slow ? "the viewer decodes it too slowly" : "the viewer's AV1 decoder failed");
}

void applyAudioSettings(HostSession& session, const Json& message, bool audioAllowed) {
    const bool extra = !session.extraOf.expired();
    session.wantsAudio = flagOf(message, "on") && audioAllowed && !extra;
    bool opus = false;
    if (auto codecs = message.find("codecs"); codecs != message.end() && codecs->is_array())
        for (const auto& c : *codecs) opus = opus || (c.is_string() && c.get_ref<const std::string&>() == "opus");
    session.audioCodec = opus ? AudioCodec::opus : AudioCodec::aac;
    auto kbps = message.find("kbps");
    session.audioKbps = nearestAudioStep(kbps != message.end() && kbps->is_number() ? kbps->get<double>() : 128);
    auto ms = message.find("ms");
    session.audioFrames = ms != message.end() && ms->is_number() && ms->get<double>() == 20 ? 960 : 480;
    auto longMs = message.find("longMs");
    session.takesLongSound = longMs != message.end() && longMs->is_number() && longMs->get<double>() > 59;
    session.applyDataLimit();
}

void install(ControlDispatcher& dispatcher) {
    dispatcher.on("limits", [](const ControlCall& c) {
        if (auto* s = hostSession(c)) applyViewerLimits(*s, c.values, *c.message);
    });
    dispatcher.on("av1-failed", [](const ControlCall& c) {
        if (auto* s = hostSession(c)) giveUpAV1(*s, c.values.boolean("slow").value_or(false));
    });
    dispatcher.on("audio", [](const ControlCall& c) {
        if (auto* s = hostSession(c)) applyAudioSettings(*s, *c.message, s->permissions.audio);
    });
}

}  // namespace kn::ViewerAbilities
