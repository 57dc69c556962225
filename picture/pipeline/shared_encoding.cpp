#include "picture/pipeline/shared_encoding.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>

#include "platform/dispatch/dispatch.h"

namespace kn::SharedEncoding {

namespace {
constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kKeptMs = 3000;
constexpr std::size_t kMostStreams = 24;
double now() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }
}  // namespace

struct Encoded {
    std::int64_t number = 0;
    std::int64_t ms = 0;
    webrtc::EncodedImage image;
    bool key = false;
};

struct Stream;

}  // namespace kn::SharedEncoding

template <>
struct std::hash<kn::SharedEncoding::Key> {
    std::size_t operator()(const kn::SharedEncoding::Key& k) const noexcept {
        std::size_t h = std::hash<std::string>()(k.picture);
        for (std::size_t v : {std::hash<std::int32_t>()(k.width), std::hash<std::int32_t>()(k.height),
                              std::hash<std::string>()(k.codec), std::hash<int>()(k.tier)})
            h = h * 1000003u ^ v;
        return h;
    }
};

namespace kn::SharedEncoding {

struct Member {
    std::shared_ptr<Stream> stream;
    std::weak_ptr<Viewer> encoder;
    // Guarded by the stream's lock.
    std::int64_t givenMs = kSmallest;
    std::uint32_t givenRtp = 0;
    std::int64_t handed = -1;
    bool waitsForKey = true;
    std::uint32_t kbit = 0;
    std::uint32_t fps = 0;
    double joined = 0;
};

struct Stream {
    Key key;
    std::unique_ptr<Core> core;
    std::mutex lock;
    std::vector<std::shared_ptr<Member>> members;
    std::vector<Encoded> kept;
    std::int64_t outCount = 0;
    std::int64_t inMs = kSmallest;
    bool keyNext = true;
    bool closed = false;
    std::mutex feeding;
    std::int64_t idleMark = 0;
    std::mutex rateLock;
};

namespace {

struct TierState {
    double checked = 0, backoff = 0, nextSplit = 0;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<Key, std::shared_ptr<Stream>> streams;
    std::unordered_map<Key, TierState> tiers;
    CoreMaker maker;
};
Registry& registry() {
    static Registry r;
    return r;
}
dispatch::Queue& background() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.shared-encoding");
    return *queue;
}

Key withTier(Key key, int tier) {
    key.tier = tier;
    return key;
}

void handOut(const std::shared_ptr<Member>& member);

void deliver(const std::weak_ptr<Stream>& weak, const webrtc::EncodedImage& image, std::int64_t ms) {
    auto stream = weak.lock();
    if (!stream) return;
    std::vector<std::shared_ptr<Member>> members;
    {
        std::lock_guard guard(stream->lock);
        if (stream->closed) return;
        stream->kept.push_back({stream->outCount++, ms, image, image.keyFrame});
        std::erase_if(stream->kept, [ms](const Encoded& e) { return ms - e.ms > kKeptMs; });
        members = stream->members;
    }
    for (auto& member : members) handOut(member);
}

void applyRate(Stream& stream) {
    std::optional<std::uint32_t> lowest;
    {
        std::lock_guard guard(stream.lock);
        for (auto& m : stream.members) lowest = std::min(lowest.value_or(m->kbit), m->kbit);
    }
    if (!lowest) return;
    std::lock_guard guard(stream.rateLock);
    stream.core->setRate(*lowest);
}

// Under the registry lock.
std::shared_ptr<Stream> makeStream(Registry& r, const Key& key, const Viewer& joining) {
    auto stream = std::make_shared<Stream>();
    stream->key = key;
    std::weak_ptr<Stream> weak = stream;
    Deliver output = [weak](const webrtc::EncodedImage& image, std::int64_t ms) { deliver(weak, image, ms); };
    stream->core = r.maker(joining.codecInfo, std::move(output));
    webrtc::EncoderSettings settings;
    if (joining.lastSettings) {
        settings = *joining.lastSettings;
    } else {
        settings.codec = joining.codecInfo;
        settings.width = std::clamp(key.width, 0, 65535);
        settings.height = std::clamp(key.height, 0, 65535);
        settings.startBitrateKbps = 300;
        settings.maxFramerate = 15;
    }
    stream->core->start(settings);
    return stream;
}

std::shared_ptr<Member> join(const Key& key, const std::shared_ptr<Viewer>& viewer) {
    auto& r = registry();
    std::unique_lock registryGuard(r.lock);
    auto& slot = r.streams[key];
    if (!slot) slot = makeStream(r, key, *viewer);
    auto stream = slot;
    auto member = std::make_shared<Member>();
    member->stream = stream;
    member->encoder = viewer;
    member->kbit = viewer->bitrateKbit;
    member->fps = viewer->framerate;
    member->joined = now();
    {
        std::lock_guard guard(stream->lock);
        member->handed = stream->outCount - 1;  // nothing made before the join
        stream->members.push_back(member);
        stream->keyNext = true;
    }
    registryGuard.unlock();
    applyRate(*stream);
    return member;
}

void closeIfIdle(const std::shared_ptr<Stream>& stream, std::int64_t mark) {
    auto& r = registry();
    {
        std::lock_guard registryGuard(r.lock);
        auto it = r.streams.find(stream->key);
        if (it == r.streams.end() || it->second != stream) return;
        {
            std::lock_guard guard(stream->lock);
            if (!stream->members.empty() || stream->idleMark != mark) return;
        }
        r.streams.erase(it);
        Key k0 = withTier(stream->key, 0);
        if (!r.streams.contains(k0) && !r.streams.contains(withTier(stream->key, 1))) r.tiers.erase(k0);
    }
    {
        std::lock_guard guard(stream->lock);
        stream->closed = true;
        stream->kept.clear();
    }
    stream->core->release();
}

void feed(const webrtc::VideoFrame& frame, std::int64_t ms, bool keyFrame, const std::shared_ptr<Member>& member) {
    Stream& stream = *member->stream;
    {
        std::lock_guard feeding(stream.feeding);
        std::unique_lock guard(stream.lock);
        if (member->givenMs < ms) {
            member->givenMs = ms;
            member->givenRtp = frame.rtpTimestamp;
        }
        if (keyFrame) stream.keyNext = true;
        if (stream.inMs < ms && !stream.closed) {
            stream.inMs = ms;
            bool key = stream.keyNext;
            stream.keyNext = false;
            guard.unlock();
            stream.core->encode(frame, ms, key);
        }
    }
    handOut(member);
}

void handOut(const std::shared_ptr<Member>& member) {
    auto viewer = member->encoder.lock();
    if (!viewer) return;
    std::lock_guard handing(viewer->sharedHanding);
    {
        std::lock_guard guard(viewer->sharedLock);
        if (viewer->sharedMembership != member) return;
    }
    Stream& stream = *member->stream;
    std::vector<Encoded> collected;
    std::int64_t givenMs;
    std::uint32_t givenRtp;
    {
        std::lock_guard guard(stream.lock);
        for (const Encoded& entry : stream.kept) {
            if (entry.number <= member->handed || entry.ms > member->givenMs) continue;
            if (entry.number != member->handed + 1 && !entry.key && !member->waitsForKey) {
                member->waitsForKey = true;
                stream.keyNext = true;
            }
            if (member->waitsForKey) {
                if (!entry.key) {
                    member->handed = entry.number;
                    continue;
                }
                member->waitsForKey = false;
            }
            collected.push_back(entry);
            member->handed = entry.number;
        }
        givenMs = member->givenMs;
        givenRtp = member->givenRtp;
    }
    for (Encoded& entry : collected) {
        webrtc::EncodedImage image = entry.image;  // each viewer its own copy
        image.rtpTimestamp = givenRtp - static_cast<std::uint32_t>(static_cast<std::uint64_t>(givenMs - entry.ms) * 90u);
        std::function<void(webrtc::EncodedImage)> callback;
        {
            std::lock_guard guard(viewer->lock);
            callback = viewer->callback;
        }
        if (callback) callback(std::move(image));
    }
}

void rebalance(const Key& key) {
    double t = now();
    Key k0 = withTier(key, 0), k1 = withTier(key, 1);
    auto& r = registry();
    std::vector<std::shared_ptr<Member>> down, up;
    {
        std::lock_guard registryGuard(r.lock);
        TierState state = r.tiers.contains(k0) ? r.tiers[k0] : TierState{};
        if (t - state.checked < 1) return;
        // (member, kbit, joined) of each tier, read under that stream's lock.
        struct Seen {
            std::shared_ptr<Member> member;
            std::uint32_t kbit;
            double joined;
        };
        auto collect = [&](const Key& k) {
            std::vector<Seen> seen;
            if (auto it = r.streams.find(k); it != r.streams.end()) {
                std::lock_guard guard(it->second->lock);
                for (auto& m : it->second->members) seen.push_back({m, m->kbit, m->joined});
            }
            return seen;
        };
        auto tier0 = collect(k0), tier1 = collect(k1);
        std::vector<std::uint32_t> rates;
        for (auto& m : tier0) rates.push_back(m.kbit);
        std::sort(rates.begin(), rates.end());
        double p75 = rates.empty() ? 0 : rates[std::min(rates.size() * 3 / 4, rates.size() - 1)];
        for (auto& m : tier1) {
            if (t - m.joined >= 10 && (tier0.empty() || m.kbit >= 0.6 * p75)) up.push_back(m.member);
        }
        if (!tier1.empty() && up.size() == tier1.size()) {
            state.backoff = std::clamp(state.backoff * 2, 30.0, 300.0);
            state.nextSplit = t + state.backoff;
        }
        bool oldEnough = std::any_of(tier0.begin(), tier0.end(), [&](auto& m) { return t - m.joined >= 15; });
        if (tier0.size() >= 2 && oldEnough && p75 >= 60 && (!tier1.empty() || (t >= state.nextSplit && r.streams.size() < kMostStreams))) {
            for (auto& m : tier0) {
                if (t - m.joined >= 15 && m.kbit < 0.5 * p75) down.push_back(m.member);
            }
            if (down.size() == tier0.size()) down.clear();
        }
        state.checked = t;
        r.tiers[k0] = state;
    }
    auto setTier = [](const std::shared_ptr<Member>& m, int tier) {
        if (auto viewer = m->encoder.lock()) {
            std::lock_guard guard(viewer->sharedLock);
            viewer->sharedTier = tier;
        }
    };
    for (auto& m : down) setTier(m, 1);
    for (auto& m : up) setTier(m, 0);
}

}  // namespace

std::string Key::description() const {
    return picture + " " + std::to_string(width) + "x" + std::to_string(height) + " " + codec + (tier >= 1 ? " low" : "");
}

std::string codecLabel(const webrtc::Codec& codec) {
    std::string label;
    for (char c : codec.name) label += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    label += "/";
    auto it = codec.parameters.find("profile-level-id");
    if (it == codec.parameters.end()) return label + "-";
    for (char c : it->second.substr(0, 2)) label += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return label;
}

void setCoreMaker(CoreMaker maker) {
    std::lock_guard guard(registry().lock);
    registry().maker = std::move(maker);
}

void encode(const webrtc::VideoFrame& frame, std::int64_t ms, const std::string& picture, bool keyFrame,
            const std::shared_ptr<Viewer>& viewer) {
    std::shared_ptr<Member> member;
    int tier;
    {
        std::lock_guard guard(viewer->sharedLock);
        member = viewer->sharedMembership;
        tier = viewer->sharedTier;
    }
    if (tier < 1) {
        tier = 0;
    } else {
        auto& r = registry();
        std::lock_guard guard(r.lock);
        Key probe{picture, frame.width, frame.height, codecLabel(viewer->codecInfo), tier};
        if (!r.streams.contains(probe) && r.streams.size() >= kMostStreams) tier = 0;
    }
    Key key{picture, frame.width, frame.height, codecLabel(viewer->codecInfo), tier};
    if (!member || !(member->stream->key == key)) {
        if (member) {
            {
                std::lock_guard guard(viewer->sharedLock);
                viewer->sharedMembership.reset();
            }
            leave(member);
        }
        member = join(key, viewer);
        std::lock_guard guard(viewer->sharedLock);
        viewer->sharedMembership = member;
    }
    feed(frame, ms, keyFrame, member);
}

void leave(const std::shared_ptr<Member>& member) {
    if (!member) return;
    auto& r = registry();
    auto stream = member->stream;
    std::unique_lock registryGuard(r.lock);
    std::size_t left;
    std::int64_t mark = 0;
    {
        std::lock_guard guard(stream->lock);
        std::erase(stream->members, member);
        left = stream->members.size();
    }
    auto it = r.streams.find(stream->key);
    if (left == 0 && it != r.streams.end() && it->second == stream) {
        {
            std::lock_guard guard(stream->lock);
            mark = ++stream->idleMark;
        }
        registryGuard.unlock();
        background().asyncAfter(std::chrono::seconds(3), [stream, mark] { closeIfIdle(stream, mark); });
        return;
    }
    registryGuard.unlock();
    applyRate(*stream);
}

void noteRate(const std::shared_ptr<Viewer>& viewer, std::uint32_t kbit, std::uint32_t fps) {
    std::shared_ptr<Member> member;
    {
        std::lock_guard guard(viewer->sharedLock);
        member = viewer->sharedMembership;
    }
    if (!member) return;
    {
        std::lock_guard guard(member->stream->lock);
        member->kbit = kbit;
        member->fps = fps;
    }
    applyRate(*member->stream);
    rebalance(member->stream->key);
}

void release(const std::shared_ptr<Viewer>& viewer) {
    std::shared_ptr<Member> member;
    {
        std::lock_guard guard(viewer->sharedLock);
        member = std::move(viewer->sharedMembership);
    }
    leave(member);
}

std::size_t streamCount() {
    std::lock_guard guard(registry().lock);
    return registry().streams.size();
}

std::optional<Key> keyOf(const std::shared_ptr<Viewer>& viewer) {
    std::lock_guard guard(viewer->sharedLock);
    if (!viewer->sharedMembership) return std::nullopt;
    return viewer->sharedMembership->stream->key;
}

std::pair<double, double> tierTimes(const Key& key) {
    std::lock_guard guard(registry().lock);
    auto it = registry().tiers.find(withTier(key, 0));
    if (it == registry().tiers.end()) return {0, 0};
    return {it->second.backoff, it->second.nextSplit};
}

int tierOf(const std::shared_ptr<Viewer>& viewer) {
    std::lock_guard guard(viewer->sharedLock);
    return viewer->sharedTier;
}

void reset() {
    std::vector<std::shared_ptr<Stream>> streams;
    {
        std::lock_guard guard(registry().lock);
        for (auto& [key, stream] : registry().streams) streams.push_back(stream);
        registry().streams.clear();
        registry().tiers.clear();
    }
    // Streams and their members hold each other: the members go here, so that neither keeps the other.
    for (auto& stream : streams) {
        std::lock_guard guard(stream->lock);
        stream->closed = true;
        stream->kept.clear();
        stream->members.clear();
    }
}

std::optional<std::string> pictureTag(const webrtc::VideoFrame& frame) { return frame.pictureName; }

}  // namespace kn::SharedEncoding
