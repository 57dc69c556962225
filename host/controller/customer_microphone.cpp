#include "host/controller/customer_microphone.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "account/account_store.h"
#include "platform/audio/microphone.h"
#include "platform/log/log.h"

namespace kn {

namespace {
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// The microphone stays quiet this long after a technician's voice played here.
constexpr double kQuietAfterVoice = 0.25;
}  // namespace

MicrophoneCore::MicrophoneCore() {
    encoder.onPacket = [this](const std::string& packet) {
        if (packetOut) packetOut(packet);
        std::lock_guard guard(statsLock_);
        ++packets_;
    };
}

void MicrophoneCore::setVoices(std::vector<std::shared_ptr<VoicePlayer>> voices) {
    std::lock_guard guard(voicesLock_);
    tapVoices_ = std::move(voices);
}

void MicrophoneCore::setBackup(std::optional<CustomerMicrophone::BackupTaps> taps) {
    std::shared_ptr<audio::VoiceEncoder> encoder;
    if (taps && taps->packets) {
        encoder = std::make_shared<audio::VoiceEncoder>(10, 960);
        encoder->setFrames(2880);
        encoder->onPacket = taps->packets;
    }
    std::lock_guard guard(backupLock_);
    backupEncoder_ = std::move(encoder);
    backupSound_ = taps ? taps->sound : nullptr;
}

int MicrophoneCore::gatedBlocks() const {
    std::lock_guard guard(statsLock_);
    return gatedTotal_;
}

void MicrophoneCore::deliver(std::span<const std::int16_t> samples, double now) {
    if (samples.empty()) return;
    std::vector<float> block(samples.size());
    float peak = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        block[i] = static_cast<float>(samples[i]) / 32768.0f;
        peak = std::max(peak, std::abs(block[i]));
    }
    std::optional<double> played;
    {
        std::lock_guard guard(voicesLock_);
        for (auto& v : tapVoices_)
            if (auto at = v ? v->playedAt() : std::nullopt; at && (!played || *at > *played)) played = at;
    }
    const bool gated = played && now - *played < kQuietAfterVoice;
    if (gated) std::fill(block.begin(), block.end(), 0.0f);
    {
        std::lock_guard guard(statsLock_);
        if (statsSince_ < 0) statsSince_ = now;
        peak_ = std::max(peak_, peak);
        gated_ += gated ? 1 : 0;
        gatedTotal_ += gated ? 1 : 0;
        ++blocks_;
    }
    encoder.encode(block);
    std::shared_ptr<audio::VoiceEncoder> backup;
    std::function<void(std::span<const float>)> sound;
    {
        std::lock_guard guard(backupLock_);
        backup = backupEncoder_;
        sound = backupSound_;
    }
    if (backup) backup->encode(block);
    if (sound) sound(block);
    // The statistics go with the first block 30 s or more after the last line, not on a timer.
    int packets = 0, gatedBlocks = 0, blocks = 0;
    float loudest = 0;
    {
        std::lock_guard guard(statsLock_);
        if (now - statsSince_ < 30) return;
        packets = packets_, gatedBlocks = gated_, blocks = blocks_, loudest = peak_;
        packets_ = gated_ = blocks_ = 0;
        peak_ = 0;
        statsSince_ = now;
    }
    log::write("customer mic", fmt::format("{} packets in 30 s (voice processing off), loudest {:.3f}, {} of {} paused while a "
                                           "technician talked",
                                           packets, loudest, gatedBlocks, blocks));
}

namespace {

class PulseMicrophone final : public CustomerMicrophone, public std::enable_shared_from_this<PulseMicrophone> {
public:
    std::optional<std::string> start() override {
        stop();
        auto state = audio::defaultInput();
        if (!state) return std::string(kNoMicrophone);
        std::weak_ptr<PulseMicrophone> weak = weak_from_this();
        core_.packetOut = [weak](const std::string& packet) {
            if (auto self = weak.lock(); self && self->onPacket) self->onPacket(packet);
        };
        auto started = capture_.start(
            [this](std::span<const std::int16_t> samples) { core_.deliver(samples, steadySeconds()); }, state->source);
        if (!started) return "The microphone could not be started: " + started.error().message;
        input_ = Input{state->description, state->volume, state->muted};
        const std::string volume = state->volume ? fmt::format("{:.0f} %", *state->volume * 100) : "not adjustable";
        log::write("customer mic", fmt::format("on ({} Hz, 1 channels, voice processing off) – {}, input volume {}{}",
                                               audio::MicrophoneCapture::kRate, state->description, volume,
                                               state->muted ? ", muted" : ""));
        return std::nullopt;
    }
    void stop() override {
        const bool was = capture_.running();
        capture_.stop();
        if (was) log::write("customer mic", "off");
    }
    bool running() const override { return capture_.running(); }
    void setVoiceProcessing(bool wanted) override {
        if (wanted == processingWanted_) return;
        processingWanted_ = wanted;
        // Nothing to restart: the sound server gives this program no voice processing of its own.
        if (capture_.running())
            log::write("customer mic", fmt::format("voice processing {} (the technician's choice)", wanted ? "wanted" : "not wanted"));
    }
    bool processing() const override { return false; }
    std::optional<Input> input() const override { return input_; }
    void setListener(std::vector<std::shared_ptr<VoicePlayer>> voices) override { core_.setVoices(std::move(voices)); }
    void setRate(int kbps, std::uint32_t frames) override {
        if (Rate{kbps, frames} == rate_) return;
        core_.encoder.setBitRate(std::clamp(kbps, 6, 510) * 1000);
        core_.encoder.setFrames(frames);
        const double now = steadySeconds();
        if (frames != rate_.frames || now - rateLogged_ >= 5) {
            if (operatorLogging()) log::write("customer mic", fmt::format("{} kbit/s, {} ms packets", kbps, frames / 48));
            rateLogged_ = now;
        }
        rate_ = Rate{kbps, frames};
    }
    Rate rate() const override { return rate_; }
    audio::VoiceEncoder& encoder() override { return core_.encoder; }
    void setBackupTaps(std::optional<BackupTaps> taps) override { core_.setBackup(std::move(taps)); }

    ~PulseMicrophone() override { capture_.stop(); }

private:
    MicrophoneCore core_;
    audio::MicrophoneCapture capture_;
    std::optional<Input> input_;
    Rate rate_;
    bool processingWanted_ = true;
    double rateLogged_ = -1e9;
};

}  // namespace

std::shared_ptr<CustomerMicrophone> makeCustomerMicrophone() { return std::make_shared<PulseMicrophone>(); }

}  // namespace kn
