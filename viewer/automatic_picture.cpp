#include "viewer/automatic_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace kn {

namespace {

// A number field of a peer's message: absent, a finite number, or refused (wrong type).
struct NumberField {
    bool present = false, wrong = false;
    double value = 0;
};
NumberField numberField(const Json& message, const char* key) {
    auto it = message.find(key);
    if (it == message.end() || it->is_null()) return {};
    if (!it->is_number()) return {true, true, 0};
    double v = it->get<double>();
    if (!std::isfinite(v)) return {true, true, 0};
    return {true, false, v};
}

// Whole numbers from a peer, saturated well inside 64 bits so that sums and differences stay exact.
std::int64_t wholeNumber(double v) { return static_cast<std::int64_t>(std::clamp(std::trunc(v), -1e15, 1e15)); }

std::string printed(const char* format, auto... values) {
    std::array<char, 256> buffer{};
    std::snprintf(buffer.data(), buffer.size(), format, values...);
    return buffer.data();
}

}  // namespace

bool HostActivity::note(const Json& message, double now, bool& login) {
    if (!message.is_object()) return false;
    auto loginIt = message.find("login");
    if (loginIt != message.end() && !loginIt->is_boolean() && !loginIt->is_null()) return false;
    auto frames = numberField(message, "frames");
    auto area = numberField(message, "area");
    auto waited = numberField(message, "waited");
    auto busy = numberField(message, "busy");
    if (frames.wrong || area.wrong || waited.wrong || busy.wrong) return false;
    login = loginIt != message.end() && loginIt->is_boolean() && loginIt->get<bool>();
    Entry e;
    e.at = now;
    e.frames = frames.present ? wholeNumber(frames.value) : 0;
    e.area = std::clamp(area.value, -1e6, 1e6);
    if (waited.present) e.waited = wholeNumber(waited.value);
    if (busy.present) e.busy = busy.value;
    entries_.push_back(e);
    std::erase_if(entries_, [now](const Entry& x) { return now - x.at > 4; });
    return true;
}

HostActivity::Summary HostActivity::summary(double window, double now) const {
    if (entries_.empty() || now - entries_.back().at >= 1.2) return {};
    std::vector<const Entry*> recent;
    for (const auto& e : entries_)
        if (now - e.at < window + 0.25) recent.push_back(&e);
    const auto need = static_cast<std::int64_t>(std::floor(2 * window));
    if ((need >= 1 && std::int64_t(recent.size()) < need) || recent.empty()) return {};
    Summary s;
    bool lacksWait = std::ranges::any_of(recent, [](const Entry* e) { return !e->waited; });
    bool busy = std::ranges::any_of(recent, [](const Entry* e) { return (e->waited && *e->waited > 0) || (e->busy && *e->busy > 0.6); });
    s.state = lacksWait ? State::noWaitFigures : busy ? State::busy : State::calm;
    const double seconds = 0.5 * double(recent.size());
    double frames = 0, area = 0, smallest = recent.front()->area;
    for (const Entry* e : recent) {
        frames += double(e->frames);
        area += e->area;
        smallest = std::min(smallest, e->area);
    }
    s.framesPerSecond = frames / seconds;
    s.areaPerSecond = area / seconds;
    s.steadyArea = 2 * smallest;
    return s;
}

PriorityRow priorityRow(std::int64_t priority) {
    static constexpr std::array<PriorityRow, 5> rows{{
        {10, 250, 500, 6, 1.0, 3},
        {15, 200, 400, 8, 1.25, 3},
        {20, 150, 300, 10, 1.5, 4},
        {25, 100, 200, 14, 2.25, 6},
        {30, 60, 150, 20, 3.0, 9},
    }};
    return rows[std::size_t(std::clamp<std::int64_t>(priority, 0, 4))];
}

void AutomaticPicture::start(double now, bool screenCodec, std::int64_t changedTiles) {
    samples.clear();
    busy = slowCodec = 0;
    switchedAt = now;
    codecPictureFrom.reset();
    if (screenCodec) codecPictureFrom = PictureFrom{now, changedTiles};
}

void AutomaticPicture::switched(double now, bool toZovuzIrev, std::int64_t changedTiles) {
    switchedAt = now;
    switches.push_back(now);
    samples.clear();
    videoKbps.clear();
    busy = slowCodec = moving = 0;
    codecPictureFrom.reset();
    if (toZovuzIrev) codecPictureFrom = PictureFrom{now, changedTiles};
}

void AutomaticPicture::noteVideoKbps(double at, double kbps) {
    videoKbps.emplace_back(at, kbps);
    // Only the last few seconds are ever read: the newest eight reports.
    if (videoKbps.size() > 8) videoKbps.erase(videoKbps.begin(), videoKbps.end() - 8);
}

double AutomaticPicture::holdOff() const {
    const double extra = std::max(double(switches.size()) - 1, 0.0);
    return std::min(2 + 2 * extra, 12.0);
}

AutomaticPicture::Outcome AutomaticPicture::tick(const Tick& in, const HostActivity& activity) {
    const double now = in.now;
    if (in.zovuzIrevChosen && !in.screenCodec && !in.loginWindow)
        return {true, "picture: Zovuz Irev again (the login window is gone)", false};

    samples.push_back({now, in.codec.changedTiles, in.codec.framesShown, in.codec.bytesReceived, in.videoFrames});
    std::erase_if(samples, [now](const Sample& s) { return now - s.at > 3.1; });
    std::erase_if(switches, [now](double t) { return now - t > 60; });
    if (now - switchedAt < holdOff() || samples.empty()) return {};

    const auto row = priorityRow(in.priority);
    return in.screenCodec ? codecTick(in, activity, row) : videoTick(in, activity, row);
}

AutomaticPicture::Outcome AutomaticPicture::codecTick(const Tick& in, const HostActivity& activity, const PriorityRow& row) {
    const double now = in.now;
    const double tiles = std::max(std::ceil(double(in.width) / 64) * std::ceil(double(in.height) / 64), 1.0);
    // The first full picture after a start is not change: wait for 90 % of it, or 5 s.
    if (codecPictureFrom) {
        if (double(in.codec.changedTiles - codecPictureFrom->changedTiles) >= 0.9 * tiles || now - codecPictureFrom->at >= 5) {
            codecPictureFrom.reset();
            samples.erase(samples.begin(), samples.end() - 1);
        }
        return {};
    }
    std::vector<const Sample*> recent;
    for (const auto& s : samples)
        if (now - s.at <= 1.05) recent.push_back(&s);
    if (recent.empty()) return {};
    const double span = recent.back()->at - recent.front()->at;
    if (span < 0.7) return {};
    const double tileRate = double(recent.back()->changedTiles - recent.front()->changedTiles) / span;
    const double fps = double(recent.back()->codecFrames - recent.front()->codecFrames) / span;
    const double kbps = double(recent.back()->codecBytes - recent.front()->codecBytes) * 8 / 1000 / span;

    const auto host = activity.summary(1, now);
    const double tileThreshold = tiles / row.screenDivisor;
    bool isMoving = false, behind = false;
    if (host.state == HostActivity::State::none) {
        const double floor = std::max(tileThreshold, row.tileRateFloor);
        bool everyStep = recent.size() >= 2;
        for (std::size_t i = 1; i < recent.size(); ++i) {
            double step = double(recent[i]->changedTiles - recent[i - 1]->changedTiles) / std::max(recent[i]->at - recent[i - 1]->at, 0.05);
            if (step < floor / 2) everyStep = false;
        }
        isMoving = tileRate >= floor && everyStep;
        behind = isMoving && fps < row.fpsFloor && tileRate / std::max(fps, 1.0) >= row.tilesPerFrame;
    } else {
        isMoving = host.areaPerSecond >= 1 / row.screenDivisor && host.steadyArea >= 0.5 / row.screenDivisor;
        bool strained = host.state == HostActivity::State::noWaitFigures ? tileRate >= 0.25 * tileThreshold
                                                                          : host.state == HostActivity::State::busy;
        behind = isMoving && strained && fps < std::min(0.8 * host.framesPerSecond, row.fpsFloor);
    }
    if (isMoving) {
        const double limit = in.videoMovingKbps && *in.videoMovingKbps >= 2000 ? *in.videoMovingKbps : 2000;
        const bool relayHeavy = in.relayed && kbps > limit;
        busy = behind || relayHeavy ? busy + 1 : 0;
    } else {
        busy = 0;
    }
    slowCodec = isMoving && (in.codecReduction & 2) ? slowCodec + 1 : 0;

    bool loginMoves = false;
    if (isMoving && in.loginWindow) {
        ++moving;
        if (in.zovuzIrevChosen) {
            if (moving < 8) return {};
            loginMoves = true;
        }
    } else {
        moving = 0;
        if (in.zovuzIrevChosen) return {};
    }
    if (!loginMoves && !(busy > 2 || slowCodec > 7 || moving >= 8)) return {};
    const char* reason = moving >= 8      ? "the login window moves"
                         : slowCodec >= 8 ? "the remote Mac is too busy"
                         : behind         ? "can't keep the frame rate"
                                          : "through a relay, more than video";
    return {false,
            printed("automatic picture: video (%s: %.0f changed tiles a second, %.0f fps, %.0f kbit/s)", reason, tileRate, fps, kbps),
            false};
}

AutomaticPicture::Outcome AutomaticPicture::videoTick(const Tick& in, const HostActivity& activity, const PriorityRow& row) {
    const double now = in.now;
    if (now - switchedAt < std::max(holdOff(), row.calmWindow)) return {};
    const auto host = activity.summary(row.calmWindow, now);
    if (host.state == HostActivity::State::none) {
        const Sample* oldest = nullptr;
        for (const auto& s : samples)
            if (now - s.at <= row.calmWindow + 0.05) {
                oldest = &s;
                break;
            }
        if (!oldest || now - oldest->at < row.calmWindow - 0.05) return {};
        const std::int64_t frames = samples.back().videoFrames - oldest->videoFrames;
        const double quietWindow = std::max(row.calmWindow + 0.7, 2.2);
        int quietCount = 0;
        bool allLow = true;
        for (const auto& [at, kbps] : videoKbps) {
            if (now - at > quietWindow) continue;
            ++quietCount;
            if (kbps >= 400) allLow = false;
        }
        const bool quiet = quietCount >= 2 && allLow;
        if (frames > row.calmVideoFrames && !quiet) return {};
        return {true,
                printed("automatic picture: Zovuz Irev (%lld video frames in %.2g s%s)", static_cast<long long>(frames),
                        row.calmWindow, quiet ? ", under 400 kbit/s" : ""),
                false};
    }
    if (host.areaPerSecond < 0.5 / row.screenDivisor)
        return {true,
                printed("automatic picture: Zovuz Irev (%.1f %% of the screen a second changed for %.2g s)", host.areaPerSecond * 100,
                        row.calmWindow),
                false};
    return {};
}

}  // namespace kn
