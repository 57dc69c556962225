// The voice bitrates of a session: once a second each direction's rate control takes what the last second
// brought (the host's report on the technician's voice, the customer-voice player's own counts, the round
// trip and the picture's loss), then the microphone gets its Opus settings and the host is asked for the
// rate of the customer's voice.

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

constexpr double kLongSoundLimit = 250'000;  // bit/s: at most this up, the voice goes in 60-ms packets
constexpr std::uint32_t kShortPacket = 960, kLongPacket = 2880;
constexpr auto kLogPause = std::chrono::seconds(5);
constexpr auto kAfterHold = std::chrono::seconds(3);

double seconds(dispatch::TimePoint at) { return std::chrono::duration<double>(at.time_since_epoch()).count(); }

}  // namespace

void ViewerController::updateVoiceRates() {
    const auto [ceiling, reason] = voiceCeiling();
    const bool adapts = hostFacts.voiceAdapts;
    const auto now = dispatch::now();
    const auto& rttMs = rtc.stats.rttMs;
    const int rtt = rttMs ? static_cast<int>(std::clamp<std::int64_t>(*rttMs, 0, 600'000)) : 0;

    // The host reports how it hears the technician only when it adapts; a quiet microphone's run-outs
    // there are no fault of the path.
    std::optional<VoiceReception::Counts> heard;
    if (adapts) {
        heard.emplace();
        if (const auto& r = talk.voiceReport) *heard = {r->got, r->lost, r->late, r->ranOut};
        const double quiet = 2.2 + (rttMs ? rtt / 1000.0 : 0);
        if (services.microphone && services.microphone->isQuiet(quiet)) heard->ranOut = 0;
    }
    talk.voiceReport.reset();

    VoiceRateControl::Second out;
    out.limit = ceiling;
    out.counts = heard;
    out.rtt = rtt;
    out.noRoundTrip = !rttMs;
    out.lossHigh = !adapts && channels.recentLoss > 0.1;
    out.lossSome = !adapts && channels.recentLoss >= 0.02;
    out.now = seconds(now);
    limits.voiceOut.update(out);

    VoiceReception::Counts played = services.customerVoice ? services.customerVoice->takeReception() : VoiceReception::Counts{};
    if (talk.holdChangedAt && now - *talk.holdChangedAt < kAfterHold) played = {};
    VoiceRateControl::Second in = out;
    in.counts = played;
    in.lossHigh = channels.recentLoss > 0.1;
    in.lossSome = false;
    limits.voiceIn.update(in);

    applyVoiceRates(ceiling, reason);
}

void ViewerController::applyVoiceRates(int ceiling, const std::string& reason) {
    auto& l = limits;
    if (auto& mic = services.microphone) {
        const double up = effectiveUpLimit();
        const bool longPackets = hostFacts.takesLongSound && ((up > 0 && up <= kLongSoundLimit) || l.voiceOut.kbps <= 16);
        mic->setOpus(l.voiceOut.kbps, longPackets ? kLongPacket : kShortPacket);
        mic->setExpectedLoss(std::clamp(l.voiceOut.lossPercent, 0, 30));
    }

    // A host that does not adapt gets the ceiling, or a safe 32 while the customer's voice is below it.
    int request = ceiling;
    if (l.voiceIn.kbps < ceiling) {
        if (!l.voiceKbpsAsked) {
            request = std::min(ceiling, 32);
        } else {
            request = std::min(l.voiceKbpsAsked->first, ceiling);
            if (l.voiceIn.kbps < request) request = std::min(ceiling, 32);
        }
    }
    int loss = 0;
    if (hostFacts.voiceAdapts) {
        request = l.voiceIn.kbps;
        loss = l.voiceIn.lossPercent;
    }

    if (const int shown = std::min(request, l.voiceOut.kbps); shown != l.voiceKbps) {
        l.voiceKbps = shown;
        changed("voiceKbps");
    }
    logVoiceRates(request, ceiling, reason);

    if (session.phase.kind != Phase::Kind::connected || !channels.input || !channels.input->isOpen()) return;
    const std::pair asked{request, loss};
    if (l.voiceKbpsAsked == asked) return;
    l.voiceKbpsAsked = asked;
    Json message{{"t", "voice-kbps"}, {"kbps", request}};
    if (hostFacts.voiceAdapts) message["loss"] = loss;
    sendToRemote(std::move(message));
}

void ViewerController::logVoiceRates(int request, int ceiling, const std::string& reason) {
    auto& logged = limits.voiceLogged;
    const auto& out = limits.voiceOut;
    auto rates = fmt::format("{}/{}/{}", out.kbps, request, ceiling);
    if (rates == logged.rates) return;
    const auto now = dispatch::now();
    if (logged.at && now - *logged.at < kLogPause && reason == logged.why) return;
    log::write("viewer", fmt::format("voices {} kbit/s from here ({}), {} from there ({}), {} at the most ({})", out.kbps,
                                     out.reason, request, limits.voiceIn.reason, ceiling, reason));
    logged = {std::move(rates), reason, now};
}

void ViewerController::applyVoiceLimit() {
    const auto [ceiling, reason] = voiceCeiling();
    limits.voiceOut.limitTo(ceiling);
    limits.voiceIn.limitTo(ceiling);
    applyVoiceRates(ceiling, reason);
}

}  // namespace kn
