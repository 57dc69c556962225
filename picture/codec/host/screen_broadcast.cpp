#include "picture/codec/host/screen_broadcast.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "picture/codec/host/screen_codec_host.h"
#include "platform/log/log.h"

namespace kn {

using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kReturnBelow = 16'000;
constexpr double kGrace = 15.0;
constexpr double kNoProgress = 5.0;
constexpr double kLagFresh = 0.8;

double seconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

void onMain(std::move_only_function<void()> work) {
    if (dispatch::mainQueue().isCurrent()) work();
    else dispatch::mainQueue().async(std::move(work));
}

double backOff(std::int64_t parkings) {
    return std::min(120.0, 5.0 * std::pow(2.0, double(std::max<std::int64_t>(parkings, 1) - 1)));
}

}  // namespace

std::shared_ptr<ScreenBroadcast> ScreenBroadcast::shared() {
    // Never destroyed: the shared codec's queues may still run while the program's statics go.
    static auto* instance = new std::shared_ptr<ScreenBroadcast>(make([](Hooks hooks) {
        ScreenCodecHost::Hooks h{std::move(hooks.send), std::move(hooks.buffered), std::move(hooks.probe)};
        auto host = ScreenCodecHost::make(std::move(h));
        std::weak_ptr<ScreenCodecEncoder> encoder = host->encoder();
        return Codec{host, [encoder] {
                         if (auto e = encoder.lock()) e->refresh();
                     }};
    }));
    return *instance;
}

std::shared_ptr<ScreenBroadcast> ScreenBroadcast::make(CodecMaker maker) {
    auto b = std::shared_ptr<ScreenBroadcast>(new ScreenBroadcast(std::move(maker)));
    b->restartedAt_ = seconds();
    return b;
}

std::size_t ScreenBroadcast::memberCount() const {
    std::lock_guard guard(lock_);
    return members_.size();
}
bool ScreenBroadcast::hasCodec() const {
    std::lock_guard guard(lock_);
    return codec_.has_value();
}
std::optional<std::uint8_t> ScreenBroadcast::generation() const {
    std::lock_guard guard(lock_);
    return generation_;
}

std::vector<std::shared_ptr<ScreenBroadcast::Member>> ScreenBroadcast::snapshot(
    std::shared_ptr<ScreenCodec::PictureCodec>* codec) const {
    std::lock_guard guard(lock_);
    if (codec) *codec = codec_ ? codec_->codec : nullptr;
    return members_;
}

void ScreenBroadcast::startOver() {
    std::function<void()> again;
    {
        std::lock_guard guard(lock_);
        if (codec_) again = codec_->startOver;
    }
    if (again) again();
}

std::shared_ptr<ScreenBroadcast::Member> ScreenBroadcast::join(Hooks hooks) {
    auto member = std::shared_ptr<Member>(new Member(weak_from_this(), std::move(hooks)));
    bool existed = false;
    std::size_t count = 0;
    {
        std::lock_guard guard(lock_);
        members_.push_back(member);
        count = members_.size();
        existed = codec_.has_value();
        if (!existed) {
            std::weak_ptr<ScreenBroadcast> weak = weak_from_this();
            Hooks own;
            own.send = [weak](CodecBytes part) {
                if (auto b = weak.lock()) b->sendToWatchers(part);
            };
            own.buffered = [weak]() -> std::int64_t {
                auto b = weak.lock();
                return b ? b->mostBuffered() : 0;
            };
            own.probe = [weak](double value) {
                if (auto b = weak.lock()) b->probeWatcher(value);
            };
            codec_ = maker_(std::move(own));
        }
    }
    if (existed) {
        startOver();
    } else {
        applied_.clear();
        std::weak_ptr<ScreenBroadcast> weak = weak_from_this();
        watchdog_ = dispatch::RepeatingTimer(dispatch::mainQueue(), 1s, [weak] {
            if (auto b = weak.lock()) b->watch();
        });
    }
    log::write("host", fmt::format("shared picture, {} watching", count));
    return member;
}

void ScreenBroadcast::leave(const std::shared_ptr<Member>& member) {
    std::vector<CodecBytes> merged;
    std::optional<Codec> stopping;
    std::size_t left = 0;
    {
        std::lock_guard guard(lock_);
        std::erase(members_, member);
        if (prober_ == member.get()) prober_ = nullptr;
        left = members_.size();
        if (left > 0) {
            for (std::uint8_t kind : {2, 5})
                if (auto m = mergedFeedback(kind)) merged.push_back(std::move(*m));
        } else {
            stopping = std::exchange(codec_, std::nullopt);
            generation_.reset();
            delivered_.clear();
        }
    }
    log::write("host", fmt::format("shared picture, {} watching", left));
    if (left == 0) {
        if (stopping) stopping->codec->stopPicture();
        watchdog_.cancel();
        lag_.reset();
        return;
    }
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    snapshot(&codec);
    if (codec)
        for (const auto& m : merged) codec->receiveViewerData(m);
    applyOptions();
    startShared();
}

ScreenCodec::ViewSizeArg ScreenBroadcast::mergedMaxSize(const std::vector<std::shared_ptr<Member>>& members) const {
    ScreenCodec::ViewSizeArg best;
    bool any = false;
    for (const auto& m : members) {
        if (!m->display_) continue;
        any = true;
        if (!m->maxSize_) return std::nullopt;
        if (!best || m->maxSize_->first * m->maxSize_->second > best->first * best->second) best = m->maxSize_;
    }
    return any ? best : std::nullopt;
}

void ScreenBroadcast::startShared() {
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    auto members = snapshot(&codec);
    if (!codec) return;
    std::optional<std::uint32_t> display;
    double scale = 0;
    for (const auto& m : members) {
        if (m->display_) display = m->display_;
        scale = std::max(scale, m->scale_);
    }
    if (!display) return;
    codec->showDisplay(*display, mergedMaxSize(members), scale);
}

void ScreenBroadcast::applyOptions() {
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    auto members = snapshot(&codec);
    if (!codec || members.empty()) return;
    std::function<std::optional<std::pair<double, double>>()> roundTrip;
    for (const auto& m : members)
        if (m->roundTrip_) {
            roundTrip = m->roundTrip_;
            break;
        }
    codec->setRoundTripSource(roundTrip);

    auto any = [&](bool Member::*field) { return std::ranges::any_of(members, [&](auto& m) { return (*m).*field; }); };
    auto every = [&](bool Member::*field) { return std::ranges::all_of(members, [&](auto& m) { return (*m).*field; }); };
    auto set = [&](const std::string& key, Applied value, const std::function<void()>& apply) {
        auto it = applied_.find(key);
        if (it != applied_.end() && it->second == value) return;
        applied_[key] = std::move(value);
        apply();
    };
    auto setBool = [&](const std::string& key, bool value, void (ScreenCodec::PictureCodec::*op)(bool)) {
        set(key, value, [&] { ((*codec).*op)(value); });
    };
    setBool("slow", any(&Member::slow_), &ScreenCodec::PictureCodec::setSlow);
    setBool("lan", every(&Member::lan_), &ScreenCodec::PictureCodec::setLAN);
    setBool("relayed", any(&Member::relayed_), &ScreenCodec::PictureCodec::setRelayed);
    setBool("lanes", every(&Member::lanes_), &ScreenCodec::PictureCodec::setLanes);
    setBool("ownConnection", every(&Member::own_), &ScreenCodec::PictureCodec::setOwnConnection);
    setBool("paused", every(&Member::paused_), &ScreenCodec::PictureCodec::setPaused);
    std::string colors = members.front()->colors_;
    for (const auto& m : members)
        if (m->colors_ != colors) colors = "full";
    set("colors", colors, [&] { codec->setColorMode(colors); });
    setBool("ownColors", every(&Member::ownColors_), &ScreenCodec::PictureCodec::setOwnColors);
    setBool("quarters", every(&Member::quarters_), &ScreenCodec::PictureCodec::setQuarters);
    setBool("lowTiles", every(&Member::lowTiles_), &ScreenCodec::PictureCodec::setLowTiles);
    setBool("blocks", every(&Member::blocks_), &ScreenCodec::PictureCodec::setBlocks);
    setBool("zstd", every(&Member::zstd_), &ScreenCodec::PictureCodec::setZstd);
    setBool("columns", every(&Member::columns_), &ScreenCodec::PictureCodec::setColumns);
    std::int64_t top = 60;
    for (std::size_t i = 0; i < members.size(); ++i) top = i == 0 ? members[i]->topFPS_ : std::min(top, members[i]->topFPS_);
    set("topFPS", top, [&] { codec->setTopFPS(top); });
    std::vector<std::string> intra;
    for (const auto& codecName : members.front()->intra_)
        if (std::ranges::all_of(members, [&](auto& m) { return std::ranges::find(m->intra_, codecName) != m->intra_.end(); }))
            intra.push_back(codecName);
    set("intra", intra, [&] { codec->setIntraCodecs(intra); });
    set("store", false, [&] { codec->setStore(false, std::nullopt); });
    // Hidden while every watcher hides the picture, as with pausing: one watcher who hides it does not
    // freeze it for the others.
    setBool("hidden", every(&Member::hidden_), &ScreenCodec::PictureCodec::setHidden);
    auto merge = [&](std::optional<double> Member::*field, bool largest) {
        std::optional<double> v;
        for (const auto& m : members)
            if (auto x = (*m).*field) v = !v ? *x : largest ? std::max(*v, *x) : std::min(*v, *x);
        return v;
    };
    if (auto v = merge(&Member::rtt_, true)) set("rtt", *v, [&] { codec->noteRoundTrip(*v); });
    if (auto v = merge(&Member::bandwidth_, false)) set("bandwidth", *v, [&] { codec->setLinkBits(*v); });
    if (auto v = merge(&Member::rateCap_, false)) set("rateCap", *v, [&] { codec->setRateCap(*v); });
}

std::optional<CodecBytes> ScreenBroadcast::mergedFeedback(std::uint8_t kind) {
    if (!generation_) return std::nullopt;
    std::optional<std::uint32_t> lowest;
    for (const auto& m : members_) {
        if (m->parked_) continue;
        const auto& report = kind == 2 ? m->acked_ : m->arrived_;
        if (!report || report->gen != *generation_) return std::nullopt;
        lowest = lowest ? std::min(*lowest, report->frame) : report->frame;
    }
    if (!lowest) return std::nullopt;
    if (auto d = delivered_.find(kind); d != delivered_.end() ? d->second >= *lowest : *lowest == 0) return std::nullopt;
    delivered_[kind] = *lowest;
    const std::uint32_t f = *lowest;
    return CodecBytes{kind, *generation_, std::uint8_t(f), std::uint8_t(f >> 8), std::uint8_t(f >> 16), std::uint8_t(f >> 24)};
}

void ScreenBroadcast::handleViewerMessage(Member& member, CodecView bytes) {
    if (bytes.empty()) return;
    const std::uint8_t kind = bytes[0];
    if (kind != 2 && kind != 5) {
        std::shared_ptr<ScreenCodec::PictureCodec> codec;
        {
            std::lock_guard guard(lock_);
            if (codec_) codec = codec_->codec;
        }
        if (codec) codec->receiveViewerData(bytes);
        return;
    }
    if (bytes.size() < 6) return;
    const std::uint8_t gen = bytes[1];
    const std::uint32_t frame = std::uint32_t(bytes[2]) | std::uint32_t(bytes[3]) << 8 | std::uint32_t(bytes[4]) << 16 |
                                std::uint32_t(bytes[5]) << 24;
    std::optional<CodecBytes> merged;
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    {
        std::lock_guard guard(lock_);
        if (!generation_ || (std::int8_t(std::uint8_t(gen - *generation_)) > 0)) {
            generation_ = gen;
            delivered_.clear();
            restartedAt_ = seconds();
        }
        if (kind == 2) {
            if (!member.acked_ || member.acked_->gen != gen || frame > member.acked_->frame) member.progressAt_ = seconds();
            member.acked_ = Member::Report{gen, frame};
        } else {
            member.arrived_ = Member::Report{gen, frame};
        }
        merged = mergedFeedback(kind);
        if (codec_) codec = codec_->codec;
    }
    if (merged && codec) codec->receiveViewerData(*merged);
}

void ScreenBroadcast::sendToWatchers(const CodecBytes& part) {
    std::vector<std::shared_ptr<Member>> active;
    {
        std::lock_guard guard(lock_);
        for (const auto& m : members_)
            if (!m->parked_) active.push_back(m);
    }
    for (const auto& m : active)
        if (m->hooks_.send) m->hooks_.send(part);
}

std::int64_t ScreenBroadcast::mostBuffered() {
    std::vector<std::shared_ptr<Member>> active;
    {
        std::lock_guard guard(lock_);
        for (const auto& m : members_)
            if (!m->parked_) active.push_back(m);
    }
    std::int64_t most = 0;
    for (const auto& m : active)
        if (m->hooks_.buffered) most = std::max(most, m->hooks_.buffered());
    return most;
}

void ScreenBroadcast::probeWatcher(double value) {
    std::shared_ptr<Member> chosen;
    {
        std::lock_guard guard(lock_);
        for (const auto& m : members_)
            if (!m->parked_) {
                chosen = m;
                break;
            }
        prober_ = chosen.get();
    }
    if (chosen && chosen->hooks_.probe) chosen->hooks_.probe(value);
}

void ScreenBroadcast::watch() {
    auto members = snapshot();
    std::map<Member*, std::int64_t> waiting;
    for (const auto& m : members) waiting[m.get()] = m->hooks_.buffered ? m->hooks_.buffered() : 0;
    const double now = seconds();
    bool letBack = false;
    std::vector<CodecBytes> merged;
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    {
        std::lock_guard guard(lock_);
        const auto g = generation_;
        for (const auto& p : members) {
            if (std::ranges::find(members_, p) == members_.end()) continue;
            const std::int64_t bytes = waiting[p.get()];
            if (p->parked_) {
                if (bytes < kReturnBelow && now - p->parkedAt_ > backOff(p->parkings_)) {
                    p->parked_ = false;
                    p->progressAt_ = now;
                    p->acked_.reset();
                    p->arrived_.reset();
                    log::write("host", "shared picture – the watcher caught up, all start over");
                    letBack = true;
                }
                continue;
            }
            std::uint32_t best = 0;
            if (g)
                for (const auto& o : members_)
                    if (o != p && !o->parked_ && o->acked_ && o->acked_->gen == *g) best = std::max(best, o->acked_->frame);
            if (!g || now - restartedAt_ <= kGrace) continue;
            const bool ownForG = p->acked_ && p->acked_->gen == *g;
            const bool behind = ownForG ? p->acked_->frame < best : best != 0;
            if (behind && now - p->progressAt_ > kNoProgress) {
                p->parked_ = true;
                p->parkedAt_ = now;
                ++p->parkings_;
                log::write("host", fmt::format("shared picture – a watcher fell behind ({} frames, {} KB waiting), left out",
                                               best - (ownForG ? p->acked_->frame : 0), bytes / 1000));
            }
        }
        for (std::uint8_t kind : {2, 5})
            if (auto m = mergedFeedback(kind)) merged.push_back(std::move(*m));
        if (codec_) codec = codec_->codec;
    }
    if (codec)
        for (const auto& m : merged) codec->receiveViewerData(m);
    if (letBack && codec) startOver();
}

// --- Members ---

ScreenBroadcast::Member::Member(std::weak_ptr<ScreenBroadcast> group, Hooks hooks)
    : group_(std::move(group)), hooks_(std::move(hooks)), progressAt_(seconds()) {}

bool ScreenBroadcast::Member::parked() const {
    auto g = group_.lock();
    if (!g) return false;
    std::lock_guard guard(g->lock_);
    return parked_;
}

void ScreenBroadcast::Member::change(std::function<void(Member&)> set, bool apply) {
    onMain([self = shared_from_this(), set = std::move(set), apply] {
        set(*self);
        if (!apply) return;
        if (auto g = self->group_.lock()) g->applyOptions();
    });
}

void ScreenBroadcast::Member::showDisplay(std::uint32_t displayID, ScreenCodec::ViewSizeArg viewSize, double scale) {
    onMain([self = shared_from_this(), displayID, viewSize, scale] {
        self->display_ = displayID;
        self->maxSize_ = viewSize;
        self->scale_ = scale;
        if (auto g = self->group_.lock()) g->startShared();
    });
}

void ScreenBroadcast::Member::stopPicture() {
    onMain([self = shared_from_this()] {
        if (std::exchange(self->stopped_, true)) return;
        if (auto g = self->group_.lock()) g->leave(self);
    });
}

void ScreenBroadcast::Member::refreshExclusions(std::function<void()> completion) {
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    if (auto g = group_.lock()) g->snapshot(&codec);
    if (codec) codec->refreshExclusions(std::move(completion));
    else if (completion) completion();
}

void ScreenBroadcast::Member::setViewSize(ScreenCodec::ViewSizeArg size) {
    onMain([self = shared_from_this(), size] {
        if (size == self->maxSize_) return;
        self->maxSize_ = size;
        auto g = self->group_.lock();
        if (!g) return;
        std::shared_ptr<ScreenCodec::PictureCodec> codec;
        auto members = g->snapshot(&codec);
        if (codec) codec->setViewSize(g->mergedMaxSize(members));
    });
}

std::pair<std::int64_t, double> ScreenBroadcast::Member::takeLag() {
    auto g = group_.lock();
    if (!g) return {0, 0.0};
    const double now = seconds();
    if (g->lag_ && now - g->lag_->at < kLagFresh) return {g->lag_->waited, g->lag_->busy};
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    g->snapshot(&codec);
    auto sample = codec ? codec->takeLag() : std::pair<std::int64_t, double>{0, 0.0};
    g->lag_ = Lag{now, sample.first, sample.second};
    return sample;
}

void ScreenBroadcast::Member::probeAcked(double timestamp) {
    auto g = group_.lock();
    if (!g) return;
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    bool mine = false;
    {
        std::lock_guard guard(g->lock_);
        mine = g->prober_ == this;
        if (g->codec_) codec = g->codec_->codec;
    }
    if (mine && codec) codec->probeAcked(timestamp);
}

void ScreenBroadcast::Member::receiveViewerData(CodecView message) {
    if (auto g = group_.lock()) g->handleViewerMessage(*this, message);
}

void ScreenBroadcast::Member::noteRoundTrip(double s) { change([s](Member& m) { m.rtt_ = s; }); }
void ScreenBroadcast::Member::setLinkBits(double b) { change([b](Member& m) { m.bandwidth_ = b; }); }
void ScreenBroadcast::Member::setRateCap(double c) { change([c](Member& m) { m.rateCap_ = c; }); }
void ScreenBroadcast::Member::setSlow(bool on) { change([on](Member& m) { m.slow_ = on; }); }
void ScreenBroadcast::Member::setHidden(bool on) { change([on](Member& m) { m.hidden_ = on; }); }
void ScreenBroadcast::Member::setPaused(bool on) { change([on](Member& m) { m.paused_ = on; }); }
void ScreenBroadcast::Member::setColorMode(const std::string& mode) { change([mode](Member& m) { m.colors_ = mode; }); }
void ScreenBroadcast::Member::setOwnColors(bool on) { change([on](Member& m) { m.ownColors_ = on; }); }
void ScreenBroadcast::Member::setLAN(bool on) { change([on](Member& m) { m.lan_ = on; }); }
void ScreenBroadcast::Member::setRelayed(bool on) { change([on](Member& m) { m.relayed_ = on; }); }
void ScreenBroadcast::Member::setLanes(bool on) { change([on](Member& m) { m.lanes_ = on; }); }
void ScreenBroadcast::Member::setOwnConnection(bool on) { change([on](Member& m) { m.own_ = on; }); }
void ScreenBroadcast::Member::setRoundTripSource(std::function<std::optional<std::pair<double, double>>()> source) {
    change([source = std::move(source)](Member& m) { m.roundTrip_ = source; });
}
void ScreenBroadcast::Member::setQuarters(bool on) { change([on](Member& m) { m.quarters_ = on; }); }
void ScreenBroadcast::Member::setLowTiles(bool on) { change([on](Member& m) { m.lowTiles_ = on; }); }
void ScreenBroadcast::Member::setBlocks(bool on) { change([on](Member& m) { m.blocks_ = on; }); }
void ScreenBroadcast::Member::setZstd(bool on) { change([on](Member& m) { m.zstd_ = on; }); }
void ScreenBroadcast::Member::setColumns(bool on) { change([on](Member& m) { m.columns_ = on; }); }
void ScreenBroadcast::Member::setTopFPS(std::int64_t fps) { change([fps](Member& m) { m.topFPS_ = fps; }); }
void ScreenBroadcast::Member::setIntraCodecs(const std::vector<std::string>& codecs) {
    change([codecs](Member& m) { m.intra_ = codecs; });
}

void ScreenBroadcast::Member::storedTiles(
    std::function<void(ScreenCodec::StoredTileMap, std::unordered_set<std::uint64_t>)> completion) {
    if (completion) dispatch::mainQueue().async([completion = std::move(completion)] { completion({}, {}); });
}

std::string ScreenBroadcast::Member::captureInfo() const {
    auto g = group_.lock();
    if (!g) return {};
    std::lock_guard guard(g->lock_);
    return g->codec_ ? g->codec_->codec->captureInfo() : std::string();
}

void ScreenBroadcast::Member::sampleColors(
    std::vector<std::pair<double, double>> points, int radius,
    std::function<void(std::optional<ScreenCodec::ColorSampleList>, std::optional<std::string>)> completion) {
    std::shared_ptr<ScreenCodec::PictureCodec> codec;
    if (auto g = group_.lock()) g->snapshot(&codec);
    if (codec) codec->sampleColors(std::move(points), radius, std::move(completion));
    else if (completion) completion(std::nullopt, std::nullopt);
}

void ScreenBroadcast::Member::displayWokeUp() {
    onMain([self = shared_from_this()] {
        std::shared_ptr<ScreenCodec::PictureCodec> codec;
        if (auto g = self->group_.lock()) g->snapshot(&codec);
        if (codec) codec->displayWokeUp();
    });
}

void ScreenBroadcast::Member::diagnostics(std::function<void(std::string)> completion) {
    if (completion) completion(std::string());
}

}  // namespace kn
