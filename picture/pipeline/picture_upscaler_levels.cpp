// The upscaler's networks and levels: which networks it may run, how long they take, when it steps
// down and comes back, and when it lets its memory go.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "picture/capture/screen_capturer.h"
#include "picture/pipeline/picture_upscaler.h"
#include "picture/pipeline/sync_clock.h"
#include "platform/log/log.h"

namespace kn {

namespace {

constexpr double kSlowRecordLife = 60;  // s a record of a level found too slow counts
constexpr double kBudgetMs = 12;
constexpr double kMostBackoff = 1800;

void detailed(const std::string& sentence) {
    if (detailedLogging) log::write("viewer", sentence);
}

}  // namespace

std::optional<PictureUpscaler::Network> PictureUpscaler::makeNetwork(const UpscalerWeights::Network& set) {
    const auto& layers = set.layers;
    const int s = set.scale;
    if (layers.size() < 2 || layers.front().inputs != 1 || layers.back().outputs != s * s || s < 2 || s > 4) return std::nullopt;
    for (std::size_t k = 0; k < layers.size(); ++k) {
        const auto& layer = layers[k];
        if (layer.outputs < 1 || layer.outputs > 32 || layer.inputs < 1) return std::nullopt;
        if (layer.weights.size() != static_cast<std::size_t>(layer.inputs) * layer.outputs * 9) return std::nullopt;
        if (layer.bias.size() != static_cast<std::size_t>(layer.outputs)) return std::nullopt;
        if (k > 0 && layer.inputs != layers[k - 1].outputs) return std::nullopt;
    }
    Network network{&set, set.name, set.photo, set.video, s, {}, 1};
    for (const auto& layer : layers) network.channels.push_back(layer.outputs);
    for (std::size_t k = 0; k + 1 < layers.size(); ++k) network.slices = std::max(network.slices, (layers[k].outputs + 3) / 4);
    return network;
}

PictureUpscaler::Shared& PictureUpscaler::shared() {
    static Shared objects;
    return objects;
}

const std::vector<PictureUpscaler::Network>* PictureUpscaler::networkParts() {
    Shared& s = shared();
    std::lock_guard guard(s.networkLock);
    if (!s.networkTried) {
        s.networkTried = true;
        std::vector<Network> made;
        for (const auto& set : UpscalerWeights::networks()) {
            if (auto network = makeNetwork(set)) made.push_back(std::move(*network));
        }
        if (!made.empty()) s.networkMade = std::move(made);
    }
    return s.networkMade ? &*s.networkMade : nullptr;
}

int PictureUpscaler::firstFastLevel(int scale, double work) {
    Shared& s = shared();
    double now = SyncClock::mediaNow();
    std::lock_guard guard(s.networkLock);
    for (int level = 0;; ++level) {
        auto found = s.slowWork.find(scale * 16 + level);
        if (found == s.slowWork.end()) return level;
        auto [slowAt, at] = found->second;
        if (now - at >= kSlowRecordLife || slowAt > work) return level;
    }
}

void PictureUpscaler::noteSlow(int level, int scale, double work) {
    Shared& s = shared();
    double now = SyncClock::mediaNow();
    std::lock_guard guard(s.networkLock);
    auto& record = s.slowWork[scale * 16 + level];
    if (record.second > 0 && now - record.second < kSlowRecordLife && record.first <= work) {
        record.second = now;
    } else {
        record = {work, now};
    }
}

std::vector<const PictureUpscaler::Network*> PictureUpscaler::networksForUpscaler() const {
    std::vector<const Network*> matching, ordinary;
    const auto* parts = networkParts();
    if (!parts) return {};
    for (const Network& n : *parts) {
        if (n.scale != lv_.networkScale || n.photo) continue;
        if (n.video == camera) matching.push_back(&n);
        if (!n.video) ordinary.push_back(&n);
    }
    return matching.empty() ? ordinary : matching;
}

const PictureUpscaler::Network* PictureUpscaler::photoNetwork() const {
    const auto* parts = networkParts();
    if (!parts) return nullptr;
    for (const Network& n : *parts) {
        if (n.scale == lv_.networkScale && n.photo && !n.video) return &n;
    }
    return nullptr;
}

bool PictureUpscaler::photoNetworkInUse() const {
    auto list = networksForUpscaler();
    if (camera && !list.empty() && list.front()->video) return false;
    if (lv_.networkLevel != 0 || lv_.photoOff.contains(lv_.networkKey)) return false;
    return photoNetwork() != nullptr;
}

PictureUpscaler::Method PictureUpscaler::chooseMethod(double factor) const {
    double needed = lv_.networkScale == 4 ? 2.05 : 1.6;
    if (factor >= needed && lv_.networkLevel < static_cast<int>(networksForUpscaler().size())) return Method::network;
    // The spatial scaler of the GPU's framework does not exist here.
    return Method::casLanczos;
}

bool PictureUpscaler::moving(double now) const {
    std::lock_guard guard(lock_);
    return arrivalGap_ > 0 && arrivalGap_ < 0.025 && now - lastArrival_ < 0.1;
}

void PictureUpscaler::noteNetworkTime(int level, const std::string& key, bool photoUsed, int scale, double work, double ms) {
    if (lv_.networkLevel != level || lv_.networkKey != key || (photoUsed && lv_.photoOff.contains(key))) return;
    double now = SyncClock::mediaNow();
    if (networkWarm_ < 2 || now < networkTimedFrom_) {
        ++networkWarm_;
        return;
    }
    networkTimes_.push_back(ms);
    double gap;
    {
        std::lock_guard guard(lock_);
        gap = arrivalGap_;
    }
    bool isMoving = moving(now);
    std::size_t enough = isMoving && lv_.movedBefore.contains(key) ? 3 : 12;
    if (networkTimes_.size() < enough) return;
    std::vector<double> times = std::move(networkTimes_);
    networkTimes_.clear();
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    auto list = networksForUpscaler();
    const int N = static_cast<int>(list.size());
    if (level >= N) return;
    auto nameAt = [&](int l) { return l < N ? list[static_cast<std::size_t>(l)]->name : std::string("MetalFX/Lanczos"); };
    double budget = kBudgetMs;
    if (isMoving && gap < 1.0 / 60) budget = std::min(1000 * gap * 0.75, kBudgetMs);
    double limit = lv_.networkSettled.contains(key) ? 1.3 * budget : budget;
    if (median > limit) {
        if (photoUsed) {
            lv_.photoOff.insert(key);
            networkWarm_ = 0;
            lv_.networkRetryAt = now + lv_.networkBackoff;
            lv_.networkBackoff = std::min(2 * lv_.networkBackoff, kMostBackoff);
            detailed(fmt::format("smart upscaling with the photo network takes {:.1f} ms per picture at {} – without it", median, key));
        } else if (isMoving) {
            if (!lv_.restLevel) lv_.restLevel = level;
            lv_.networkLevel = median > 2.5 * budget ? N : level + 1;
            networkWarm_ = 0;
            armRestCheck();
            if (lv_.movedBefore.insert(key).second) {
                detailed(fmt::format("smart upscaling network {} takes {:.1f} ms per picture at {}, {:.0f} a second – {} while they come",
                                     nameAt(level), median, key, 1 / gap, nameAt(lv_.networkLevel)));
            }
        } else {
            lv_.networkLevel = level + 1;
            lv_.networkLevels[key] = level + 1;
            networkWarm_ = 0;
            lv_.networkRetryAt = now + lv_.networkBackoff;
            lv_.networkBackoff = std::min(2 * lv_.networkBackoff, kMostBackoff);
            noteSlow(level, scale, work);
            detailed(fmt::format("smart upscaling network {} takes {:.1f} ms per picture at {} – {} instead", nameAt(level), median, key,
                                 nameAt(level + 1)));
        }
        return;
    }
    bool settledBefore = !lv_.networkSettled.insert(key).second;
    if (level == 0 && !lv_.photoOff.contains(key)) lv_.networkBackoff = 60;
    if (!settledBefore) detailed(fmt::format("smart upscaling network {} takes {:.1f} ms per picture at {}", nameAt(level), median, key));
}

void PictureUpscaler::leaveRestLevel() {
    if (!lv_.restLevel) return;
    lv_.networkLevel = *lv_.restLevel;
    lv_.restLevel.reset();
    networkTimes_.clear();
    networkWarm_ = 0;
    networkTimedFrom_ = SyncClock::mediaNow();
}

void PictureUpscaler::armRestCheck() {
    if (!lv_.restLevel || restCheck_) return;
    restCheck_ = true;
    std::weak_ptr<PictureUpscaler> weak = weak_from_this();
    queue_->asyncAfter(std::chrono::milliseconds(150), [weak] {
        if (auto self = weak.lock()) self->checkRest();
    });
}

void PictureUpscaler::checkRest() {
    restCheck_ = false;
    if (!lv_.restLevel) return;
    if (moving(SyncClock::mediaNow())) {
        armRestCheck();
        return;
    }
    leaveRestLevel();
    redraw();
}

void PictureUpscaler::noteDrawn() {
    lastDrawnAt_ = SyncClock::mediaNow();
    if (restCheckWaits_) return;
    restCheckWaits_ = true;
    std::weak_ptr<PictureUpscaler> weak = weak_from_this();
    queue_->asyncAfter(std::chrono::seconds(60), [weak] {
        if (auto self = weak.lock()) self->releaseAtRest();
    });
}

bool PictureUpscaler::holdsTextures() const {
    return !detail_.empty() || !detailPhoto_.empty() || previous_ || shrunk_;
}

void PictureUpscaler::releaseAtRest() {
    double elapsed = SyncClock::mediaNow() - lastDrawnAt_;
    if (elapsed < 60) {
        std::weak_ptr<PictureUpscaler> weak = weak_from_this();
        queue_->asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(60 - elapsed)), [weak] {
            if (auto self = weak.lock()) self->releaseAtRest();
        });
        return;
    }
    restCheckWaits_ = false;
    if (!holdsTextures()) return;
    auto imageBytes = [](const std::optional<render::Image>& image) { return image ? image->pixels.size() * 4 : 0; };
    std::size_t total = detail_.size() * sizeof(float) + detailPhoto_.size() * sizeof(float) + imageBytes(previous_) + imageBytes(shrunk_);
    detail_ = {};
    detailPhoto_ = {};
    detailWidth_ = detailHeight_ = 0;
    previous_.reset();
    detailMadeWith_.reset();
    shrunk_.reset();
    shrunkFrom_.reset();
    releasedAtRest_ = true;
    detailed(fmt::format("the picture rested {:.0f} s – {} MB of the graphics memory let go", elapsed, total / 1048576));
}

PictureUpscaler::Levels PictureUpscaler::levels() const { return lv_; }

}  // namespace kn
