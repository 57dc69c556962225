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

void applyViewerLimits(HostSession& session, const ControlValues& values, const Json& message,
                       const HostControlParts& parts) {
    session.binaryPointer = flagOf(message, "binPointer");
    session.readsDeflate = flagOf(message, "deflate");
    session.readsTermStream = flagOf(message, "termStream");
    session.viewerAcksTerminal = flagOf(message, "termAck");
    session.viewerVoiceAdapts = flagOf(message, "voiceAdapts");
    session.viewerTakesVoicePauses = flagOf(message, "voicePauses");
    if (parts.updateCustomerVoice) parts.updateCustomerVoice();
    session.viewerAV1 = static_cast<int>(std::clamp<std::int64_t>(integerOf(message, "av1"), -1000, 1000));
    session.viewerVideoStrips = static_cast<int>(std::clamp<std::int64_t>(integerOf(message, "videoStrips"), 0, 64));
    // Queued, so that the decision sees the abilities of every session stored by then.
    if (parts.updateStripsRead) dispatch::mainQueue().async(parts.updateStripsRead);
    session.peerDownLimit = values.number("down").value_or(0);
    session.applyDataLimit();
    if (session.waitsForScreenPermission) session.sendControl({{"t", "screen-permission"}, {"waiting", true}});
    auto& own = session.peerOwn;
    own.transport = integerOf(message, "ownLink") == 2;
    own.tunnel = integerOf(message, "ownTunnel") == 1;
    own.move = integerOf(message, "ownMove") == 1;
    own.hold = integerOf(message, "ownHold") == 1;
    own.restricted = integerOf(message, "ownRestricted") == 1;
    own.rollout = integerOf(message, "ownRollout") == 1;
    session.takeOwnLimits(flagOf(message, "restartOwn"));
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

void adoptVoiceWish(HostSession& session, const ControlValues& values, const HostControlParts& parts) {
    session.voiceKbpsWanted = static_cast<int>(values.integer("kbps").value_or(24));
    session.voiceLossWanted = static_cast<int>(values.integer("loss").value_or(0));
    if (parts.updateCustomerVoice) parts.updateCustomerVoice();
}

void install(ControlDispatcher& dispatcher, const HostControlParts& parts) {
    dispatcher.on("limits", [&parts](const ControlCall& c) {
        if (auto* s = hostSession(c)) applyViewerLimits(*s, c.values, *c.message, parts);
    });
    // The own link's signalling and its carry request.
    for (const char* type : {"own", "own-cand", "own-tunnel", "own-ready", "own-carry"})
        dispatcher.on(type, [](const ControlCall& c) {
            if (auto* s = hostSession(c)) s->routeOwn(*c.message);
        });
    // The screen lanes' answers and candidates.
    for (const char* type : {"lane-answer", "lane-ice"})
        dispatcher.on(type, [](const ControlCall& c) {
            if (auto* s = hostSession(c)) s->takeLaneSignal(*c.message);
        });
    dispatcher.on("voice-kbps", [&parts](const ControlCall& c) {
        if (auto* s = hostSession(c)) adoptVoiceWish(*s, c.values, parts);
    });
    dispatcher.on("display-fps", [&parts](const ControlCall& c) {
        c.session->viewerFPS = static_cast<int>(c.values.integer("fps").value_or(60));
        if (parts.viewerRateChanged) parts.viewerRateChanged();
    });
    // The dispatcher passes only a far relay that ended.
    dispatcher.on("far-relay", [](const ControlCall& c) {
        auto why = c.message->find("why");
        if (auto* s = hostSession(c))
            s->farRelayEnded(why != c.message->end() && why->is_string() ? std::optional(why->get<std::string>()) : std::nullopt);
    });
    dispatcher.on("av1-failed", [](const ControlCall& c) {
        if (auto* s = hostSession(c)) giveUpAV1(*s, c.values.boolean("slow").value_or(false));
    });
}

}  // namespace kn::ViewerAbilities
