#include "picture/pipeline/sync_clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <unordered_map>

#include "picture/capture/screen_capturer.h"
#include "picture/coders/low_latency_encoder.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {

namespace {

constexpr std::size_t kSamples = 50, kFrames = 256, kCaptures = 64;
constexpr std::uint8_t kStampID[16] = {'K', 'e', 's', 't', 'r', 'e', 'l', 'o', 'n', ' ', 's', 'y', 'n', 'c', ' ', '1'};

struct Registry {
    std::mutex lock;
    int users = 0;
    std::unordered_map<std::uint32_t, double> frameTimes;
    std::deque<std::uint32_t> frameOrder;
};
Registry& registry() {
    static Registry r;
    return r;
}

struct Stamping {
    std::mutex lock;
    bool on = false;
    std::deque<std::pair<std::int64_t, double>> captures;
};
Stamping& stampingState() {
    static Stamping s;
    return s;
}

}  // namespace

double SyncClock::mediaNow() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

const std::uint8_t* SyncClock::stampID() { return kStampID; }

void SyncClock::setStamping(bool on) {
    {
        auto& s = stampingState();
        std::lock_guard guard(s.lock);
        s.on = on;
        if (!on) s.captures.clear();
    }
    // The program's encoders take their stamps from here; while stamping is off they get none.
    static std::once_flag installed;
    std::call_once(installed, [] {
        EncoderEnvironment::setSyncMarkerSource([](bool hevc, std::int64_t captureNs) {
            if (!stamping()) return std::vector<std::uint8_t>{};
            return stampNAL(hevc, captureTime(captureNs));
        });
    });
}

bool SyncClock::stamping() {
    auto& s = stampingState();
    std::lock_guard guard(s.lock);
    return s.on;
}

void SyncClock::noteCapture(std::int64_t timestampNs, double captureTime) {
    auto& s = stampingState();
    std::lock_guard guard(s.lock);
    if (!s.on) return;
    s.captures.emplace_back(timestampNs, captureTime);
    while (s.captures.size() > kCaptures) s.captures.pop_front();
}

double SyncClock::captureTime(std::int64_t timestampNs) {
    auto& s = stampingState();
    std::lock_guard guard(s.lock);
    for (auto it = s.captures.rbegin(); it != s.captures.rend(); ++it) {
        // The difference of two 64-bit stamps can overflow; a far one is no match anyway.
        __int128 difference = static_cast<__int128>(it->first) - timestampNs;
        if (difference > -2'000'000 && difference < 2'000'000) return it->second;
    }
    return static_cast<double>(timestampNs) / 1e9;
}

std::vector<std::uint8_t> SyncClock::stampNAL(bool hevc, double time) {
    std::vector<std::uint8_t> payload = {5, 24};
    payload.insert(payload.end(), kStampID, kStampID + 16);
    std::uint64_t micros = 0;
    if (time > 0) {
        double us = std::trunc(time * 1e6);
        micros = us >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(us);
    }
    for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<std::uint8_t>(micros >> shift));
    payload.push_back(0x80);
    std::vector<std::uint8_t> out = {0, 0, 0, 1};
    if (hevc) {
        out.push_back(0x4E);
        out.push_back(0x01);
    } else {
        out.push_back(0x06);
    }
    int zeros = 0;
    for (std::uint8_t byte : payload) {
        if (zeros >= 2 && byte <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

void SyncClock::retainShared() {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    ++r.users;
}

void SyncClock::releaseShared() {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    if (r.users > 1) {
        --r.users;
        return;
    }
    r.users = 0;
    r.frameTimes.clear();
    r.frameOrder.clear();
}

int SyncClock::users() {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    return r.users;
}

void SyncClock::noteFrameTime(std::uint32_t rtpTimestamp, double time) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto [it, inserted] = r.frameTimes.insert_or_assign(rtpTimestamp, time);
    if (!inserted) return;
    r.frameOrder.push_back(rtpTimestamp);
    if (r.frameOrder.size() > kFrames) {
        r.frameTimes.erase(r.frameOrder.front());
        r.frameOrder.pop_front();
    }
}

std::optional<double> SyncClock::frameTime(std::uint32_t rtpTimestamp) {
    auto& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.frameTimes.find(rtpTimestamp);
    if (it == r.frameTimes.end()) return std::nullopt;
    return it->second;
}

std::optional<double> SyncClock::readStamp(std::span<const std::uint8_t> bytes, bool hevc) {
    if (bytes.size() < 4) return std::nullopt;
    std::size_t n = bytes.size();
    for (std::size_t i = 0; i + 3 < n;) {
        if (!(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)) {
            ++i;
            continue;
        }
        std::size_t header = i + 3;
        std::uint8_t h = bytes[header];
        std::size_t start = 0;
        if (hevc) {
            int type = (h >> 1) & 0x3F;
            if (type < 32) return std::nullopt;
            if (type == 39) start = header + 2;
        } else {
            int type = h & 0x1F;
            if (type >= 1 && type <= 5) return std::nullopt;
            if (type == 6) start = header + 1;
        }
        if (start != 0) {
            std::uint8_t got[26];
            std::size_t count = 0;
            int zeros = 0;
            for (std::size_t p = start; p < n && count < 26; ++p) {
                std::uint8_t byte = bytes[p];
                if (zeros >= 2) {
                    if (byte == 3) {
                        zeros = 0;
                        continue;  // the byte after it is taken as it stands
                    }
                    if (byte <= 1) break;  // a start code: the unit ended
                }
                got[count++] = byte;
                zeros = byte == 0 ? zeros + 1 : 0;
            }
            if (count == 26 && got[0] == 5 && got[1] == 24 && std::memcmp(got + 2, kStampID, 16) == 0) {
                std::uint64_t micros = 0;
                for (int k = 18; k < 26; ++k) micros = micros << 8 | got[k];
                return static_cast<double>(micros) / 1e6;
            }
        }
        i = header;
    }
    return std::nullopt;
}

SyncClock::SyncClock(std::string label) : logged_(mediaNow()), label_(std::move(label)) {}

void SyncClock::noteSound(double sentAt, double heardAt, double outputDelay) {
    std::lock_guard guard(lock_);
    if (!offset_ && onSound) {
        dispatch::mainQueue().async([hook = onSound] { hook(); });
    }
    if (std::fabs(outputDelay - outputDelay_) >= 0.02 && onOutputDelay) {
        outputDelay_ = outputDelay;
        dispatch::mainQueue().async([hook = onOutputDelay, outputDelay] { hook(outputDelay); });
    }
    samples_.push_back(heardAt - sentAt);
    if (samples_.size() > kSamples) samples_.erase(samples_.begin(), samples_.end() - kSamples);
    std::vector<double> sorted = samples_;
    std::sort(sorted.begin(), sorted.end());
    offset_ = sorted[sorted.size() / 2];
    lastSound_ = heardAt;
}

std::optional<double> SyncClock::presentationTime(double sentAt, double displayLatency) {
    std::lock_guard guard(lock_);
    if (!offset_) return std::nullopt;
    if (mediaNow() - lastSound_ > 2.0) {
        quietFrame_ = true;
        return std::nullopt;
    }
    if (applied_ && std::fabs(*offset_ - *applied_) < 0.3) {
        *applied_ += std::clamp(*offset_ - *applied_, -0.002, 0.002);
    } else {
        applied_ = offset_;
    }
    return sentAt + *applied_ - displayLatency;
}

void SyncClock::noteFrame(double hold, bool untimed) {
    std::lock_guard guard(lock_);
    if (untimed) {
        (quietFrame_ ? quietFrames_ : untimed_) += 1;
    } else {
        slackValue_ = slackValue_ ? *slackValue_ + (hold - *slackValue_) * 0.05 : hold;
        if (hold >= 0) {
            ++held_;
            heldTotal_ += hold;
        } else {
            ++late_;
            lateMost_ = std::max(lateMost_, -hold);
        }
    }
    quietFrame_ = false;
    double now = mediaNow();
    if (now - logged_ < 30) return;
    if (detailedLogging.load()) {
        double average = held_ == 0 ? 0.0 : heldTotal_ / held_ * 1000;
        double drift = applied_ && loggedOffset_ ? (*applied_ - *loggedOffset_) * 1000 : 0;
        log::line(fmt::format("Kestrelon {} sync: {} frames held {:.0f} ms on average, {} late (up to {:.0f} ms), {} without a "
                              "time, {} at once (no sound), the sound's delay {:+.0f} ms, the output's {:.0f} ms",
                              label_, held_, average, late_, lateMost_ * 1000, untimed_, quietFrames_, drift, outputDelay_ * 1000));
    }
    held_ = late_ = untimed_ = quietFrames_ = 0;
    heldTotal_ = lateMost_ = 0;
    logged_ = now;
    loggedOffset_ = applied_;
}

std::optional<double> SyncClock::slackValue() const {
    std::lock_guard guard(lock_);
    return slackValue_;
}
std::optional<double> SyncClock::offset() const {
    std::lock_guard guard(lock_);
    return offset_;
}
std::optional<double> SyncClock::applied() const {
    std::lock_guard guard(lock_);
    return applied_;
}

}  // namespace kn
