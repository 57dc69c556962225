#include "picture/lanes/screen_lanes_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "picture/lanes/screen_lanes_host_lane.h"
#include "platform/log/log.h"

namespace kn {

extern std::atomic<bool> detailedLogging;

using namespace std::chrono_literals;

namespace {

double seconds() { return std::chrono::duration<double>(dispatch::now().time_since_epoch()).count(); }

void detailed(const std::string& sentence) {
    if (detailedLogging) log::write("host", sentence);
}

class ChannelOutlet final : public LaneOutlet {
public:
    explicit ChannelOutlet(std::shared_ptr<webrtc::DataChannel> channel) : channel_(std::move(channel)) {}
    bool send(CodecView bytes) override {
        return channel_->send({std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true});
    }
    std::int64_t bufferedAmount() const override { return std::int64_t(channel_->bufferedAmount()); }
    bool isOpen() const override { return channel_->state() == webrtc::DataChannelState::open; }

private:
    std::shared_ptr<webrtc::DataChannel> channel_;
};

}  // namespace

std::shared_ptr<LaneOutlet> LaneOutlet::of(std::shared_ptr<webrtc::DataChannel> channel) {
    return channel ? std::make_shared<ChannelOutlet>(std::move(channel)) : nullptr;
}

std::shared_ptr<ScreenLanesHost> ScreenLanesHost::make(std::shared_ptr<LaneOutlet> screen, std::function<void(Json)> signal,
                                                       Limits limits) {
    return std::shared_ptr<ScreenLanesHost>(new ScreenLanesHost(std::move(screen), std::move(signal), limits));
}

ScreenLanesHost::ScreenLanesHost(std::shared_ptr<LaneOutlet> screen, std::function<void(Json)> signal, Limits limits)
    : screen_(std::move(screen)), signal_(std::move(signal)), limits_(limits),
      stallQueue_(dispatch::makeSerialQueue("kestrelon.lanes.stall")) {
    progressAt_ = checksGrewAt_ = seconds();
}

ScreenLanesHost::~ScreenLanesHost() {
    if (stallTimer_) stallTimer_->cancel();
}

std::shared_ptr<ScreenLanesHost::Lane> ScreenLanesHost::laneAt(int index) const {
    for (const auto& l : lanes_)
        if (l->index == index) return l;
    return nullptr;
}

void ScreenLanesHost::addLaneForTest(int index, std::shared_ptr<LaneOutlet> outlet) {
    auto lane = std::make_shared<Lane>();
    lane->index = index;
    lane->outlet = std::move(outlet);
    lane->waiting = lane->outlet ? 0 : -1;
    std::lock_guard guard(lock_);
    lanes_.push_back(std::move(lane));
}
void ScreenLanesHost::setSpareForTest(std::optional<int> spare) {
    std::lock_guard guard(lock_);
    spare_ = spare;
}
void ScreenLanesHost::setLaneOpenForTest(int index, bool open) {
    std::lock_guard guard(lock_);
    if (auto l = laneAt(index)) l->open = open;
}
std::size_t ScreenLanesHost::laneCount() const {
    std::lock_guard guard(lock_);
    return lanes_.size();
}
std::size_t ScreenLanesHost::openLanes() const {
    std::lock_guard guard(lock_);
    return std::size_t(std::count_if(lanes_.begin(), lanes_.end(), [](auto& l) { return l->open; }));
}
bool ScreenLanesHost::stalledForTest() const {
    std::lock_guard guard(lock_);
    return !unconfirmed_.empty() && seconds() - std::max(unconfirmed_.front().at, progressAt_) >= 1.0;
}
std::uint32_t ScreenLanesHost::firstUnconfirmed() const {
    std::lock_guard guard(lock_);
    return firstUnconfirmed_;
}
std::size_t ScreenLanesHost::unconfirmedCount() const {
    std::lock_guard guard(lock_);
    return unconfirmed_.size();
}
std::int64_t ScreenLanesHost::unconfirmedBytes() const {
    std::lock_guard guard(lock_);
    return unconfirmedBytes_;
}
std::vector<int> ScreenLanesHost::unconfirmedLanes() const {
    std::lock_guard guard(lock_);
    std::vector<int> out;
    for (const auto& e : unconfirmed_) out.push_back(e.lane);
    return out;
}
std::int64_t ScreenLanesHost::screenWaiting() const {
    std::lock_guard guard(lock_);
    return screenWaiting_;
}

void ScreenLanesHost::setOwnLink(std::function<bool(CodecView)> viaOwn, std::function<std::int64_t()> ownPending) {
    std::lock_guard guard(lock_);
    viaOwn_ = std::move(viaOwn);
    ownPending_ = std::move(ownPending);
}

void ScreenLanesHost::forgetBufferedReadings() {
    std::lock_guard guard(lock_);
    bufferedAsked_ = 0;
}

void ScreenLanesHost::send(CodecView message) {
    std::uint32_t number = 0;
    CodecBytes data;
    std::function<bool(CodecView)> viaOwn;
    {
        std::lock_guard guard(lock_);
        number = next_++;
        data = lanes::numbered(number, message);
        if (unconfirmed_.size() >= limits_.unconfirmedCount) {
            const std::size_t drop = std::min(limits_.dropCount, unconfirmed_.size());
            for (std::size_t i = 0; i < drop; ++i) unconfirmedBytes_ -= std::int64_t(unconfirmed_[i].data.size());
            unconfirmed_.erase(unconfirmed_.begin(), unconfirmed_.begin() + std::ptrdiff_t(drop));
            firstUnconfirmed_ += std::uint32_t(drop);
        }
        // Bounded by bytes too: a viewer that confirms nothing cannot make the host keep everything.
        while (!unconfirmed_.empty() && unconfirmedBytes_ + std::int64_t(data.size()) > limits_.unconfirmedBytes) {
            unconfirmedBytes_ -= std::int64_t(unconfirmed_.front().data.size());
            unconfirmed_.pop_front();
            ++firstUnconfirmed_;
        }
        unconfirmed_.push_back(Entry{-1, data, seconds()});
        unconfirmedBytes_ += std::int64_t(data.size());
        viaOwn = viaOwn_;
    }
    if (viaOwn && viaOwn(data)) return;
    auto lane = chooseLane(std::nullopt, std::int64_t(data.size()));
    std::shared_ptr<LaneOutlet> outlet = screen_;
    if (lane) {
        std::lock_guard guard(lock_);
        const std::uint32_t at = number - firstUnconfirmed_;
        if (at < unconfirmed_.size()) unconfirmed_[at].lane = lane->index;
        if (lane->outlet) outlet = lane->outlet;
    }
    if (!outlet || !outlet->send(data))
        detailed(fmt::format("codec message of {} bytes not sent (lane {})", data.size(), lane ? lane->index : -1));
}

std::shared_ptr<ScreenLanesHost::Lane> ScreenLanesHost::chooseLane(std::optional<int> exclude, std::int64_t size) {
    const double now = seconds();
    std::vector<std::shared_ptr<Lane>> list;
    bool reread = false;
    {
        std::lock_guard guard(lock_);
        std::vector<std::shared_ptr<Lane>> candidates, fresh;
        for (const auto& l : lanes_)
            if (l->open && (!spare_ || l->index != *spare_)) {
                candidates.push_back(l);
                if (l->avoidUntil <= now) fresh.push_back(l);
            }
        list = !fresh.empty() ? fresh : candidates;
        if (list.empty())
            for (const auto& l : lanes_)
                if (l->open) list.push_back(l);
        if (list.empty()) {
            turn_ = 0;
            if (now - waitingAsked_ >= 0.005) waitingAsked_ = now;
            screenWaiting_ += size;
            return nullptr;
        }
        turn_ = (turn_ + 1) % list.size();
        if (now - waitingAsked_ >= 0.005) {
            waitingAsked_ = now;
            reread = true;
        }
    }
    if (reread) {
        std::vector<std::int64_t> amounts;
        for (const auto& l : list) amounts.push_back(l->outlet ? l->outlet->bufferedAmount() : -1);
        std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < list.size(); ++i) list[i]->waiting = amounts[i];
    }
    std::lock_guard guard(lock_);
    std::shared_ptr<Lane> best;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const auto& l = list[(turn_ + k) % list.size()];
        if (exclude && list.size() > 1 && l->index == *exclude) continue;
        if (!best || std::uint64_t(l->waiting) < std::uint64_t(best->waiting)) best = l;
    }
    if (best && best->waiting == -1) best = nullptr;
    if (best) best->waiting += size;
    return best;
}

bool ScreenLanesHost::receive(CodecView data) {
    if (data.empty()) return false;
    if (data[0] == lanes::kConfirmation) {
        if (auto n = lanes::readConfirmation(data)) {
            std::lock_guard guard(lock_);
            const std::int32_t ahead = static_cast<std::int32_t>(*n - firstUnconfirmed_);
            if (ahead >= 0) {
                const std::size_t remove = std::min<std::size_t>(std::size_t(ahead), unconfirmed_.size());
                for (std::size_t i = 0; i < remove; ++i) unconfirmedBytes_ -= std::int64_t(unconfirmed_[i].data.size());
                unconfirmed_.erase(unconfirmed_.begin(), unconfirmed_.begin() + std::ptrdiff_t(remove));
                firstUnconfirmed_ += std::uint32_t(remove);
                if (remove > 0) {
                    progressAt_ = seconds();
                    resentThisStall_ = false;
                }
            }
        }
        return true;
    }
    if (data[0] == lanes::kRequest) {
        for (auto n : lanes::readRequest(data)) resend(n);
        return true;
    }
    return false;
}

void ScreenLanesHost::resend(std::uint32_t number) {
    std::optional<int> previous;
    CodecBytes data;
    {
        std::lock_guard guard(lock_);
        const std::uint32_t at = number - firstUnconfirmed_;
        if (at >= unconfirmed_.size()) return;
        previous = unconfirmed_[at].lane;
        data = unconfirmed_[at].data;
        if (auto l = laneAt(*previous)) l->avoidUntil = seconds() + 2;
    }
    auto lane = chooseLane(previous && *previous >= 0 ? previous : std::nullopt, 0);
    std::shared_ptr<LaneOutlet> outlet = screen_;
    {
        std::lock_guard guard(lock_);
        const std::uint32_t at = number - firstUnconfirmed_;
        if (at < unconfirmed_.size()) unconfirmed_[at].lane = lane ? lane->index : -1;
        if (lane && lane->outlet) outlet = lane->outlet;
    }
    if (outlet) (void)outlet->send(data);
}

std::int64_t ScreenLanesHost::queuedBytes() {
    const double now = seconds();
    bool fresh = false;
    std::int64_t known = 0;
    std::function<std::int64_t()> ownPending;
    std::vector<std::shared_ptr<Lane>> open;
    {
        std::lock_guard guard(lock_);
        known = screenWaiting_;
        for (const auto& l : lanes_)
            if (l->open) {
                open.push_back(l);
                if (l->waiting != -1) known += l->waiting;
            }
        if (now - bufferedAsked_ >= 0.25 || (known >= 1'000'000 && now - bufferedAsked_ >= 0.005)) {
            fresh = true;
            bufferedAsked_ = waitingAsked_ = now;
        }
        ownPending = ownPending_;
    }
    const std::int64_t own = ownPending ? ownPending() : 0;
    if (!fresh) return own + known;
    std::vector<std::int64_t> amounts;
    for (const auto& l : open) amounts.push_back(l->outlet ? l->outlet->bufferedAmount() : -1);
    const std::int64_t screen = screen_ ? screen_->bufferedAmount() : 0;
    std::int64_t total = own + screen;
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < open.size(); ++i) {
        open[i]->waiting = amounts[i];
        if (amounts[i] != -1) total += amounts[i];
    }
    screenWaiting_ = screen;
    return total;
}

void ScreenLanesHost::laneDown(int index, const std::string& reason) {
    std::vector<std::uint32_t> numbers;
    {
        std::lock_guard guard(lock_);
        auto lane = laneAt(index);
        if (!lane || !lane->open) return;
        lane->open = false;
        for (std::size_t i = 0; i < unconfirmed_.size(); ++i)
            if (unconfirmed_[i].lane == index) numbers.push_back(firstUnconfirmed_ + std::uint32_t(i));
    }
    detailed(fmt::format("lane {} {}, {} messages again on the others", index, reason, numbers.size()));
    for (auto n : numbers) resend(n);
}

void ScreenLanesHost::laneUp(int index) {
    bool wasOpen = false, again = false;
    {
        std::lock_guard guard(lock_);
        auto lane = laneAt(index);
        if (!lane || !lane->outlet || !lane->outlet->isOpen()) return;
        wasOpen = lane->open;
        lane->open = true;
        if (spare_ && index == *spare_ && linkGone_ && !resentThisStall_) {
            linkGone_ = false;
            resentThisStall_ = true;
            again = true;
        }
    }
    if (!wasOpen) detailed(fmt::format("lane {} back", index));
    if (again) resendOnSpare();
}

void ScreenLanesHost::stallTick() {
    const double now = seconds();
    std::shared_ptr<webrtc::PeerConnection> pc;
    bool stalled = false;
    {
        std::lock_guard guard(lock_);
        stalled = !unconfirmed_.empty() && now - std::max(unconfirmed_.front().at, progressAt_) >= 1.0;
        if (!stalled) linkGone_ = false;
        if (!stalled && now - lastLook_ < 1.0) return;
        lastLook_ = now;
        auto spare = spare_ ? laneAt(*spare_) : nullptr;
        if (spare && spare->pc && spare->outlet && spare->outlet->isOpen()) pc = spare->pc;
    }
    if (!pc) return;
    std::weak_ptr<ScreenLanesHost> weak = weak_from_this();
    pc->getStats([weak, stalled](webrtc::StatsReport report) {
        if (auto self = weak.lock()) self->countChecks(report, stalled);
    });
}

void ScreenLanesHost::countChecks(const webrtc::StatsReport& report, bool stalled) {
    double sum = 0;
    for (const auto& e : report.entries) {
        if (e.type != "candidate-pair") continue;
        auto nominated = e.values.find("nominated");
        if (nominated == e.values.end() || !nominated->is_boolean() || !nominated->get<bool>()) continue;
        for (const char* key : {"requestsReceived", "responsesReceived"})
            if (auto v = e.values.find(key); v != e.values.end() && v->is_number()) sum += v->get<double>();
    }
    const double now = seconds();
    bool again = false;
    {
        std::lock_guard guard(lock_);
        if (!checks_ || *checks_ != sum) {
            checks_ = sum;
            checksGrewAt_ = now;
            if (stalled && linkGone_ && !resentThisStall_) {
                linkGone_ = false;
                resentThisStall_ = true;
                again = true;
            }
        } else if (stalled && !linkGone_ && now - checksGrewAt_ >= 2.8) {
            linkGone_ = true;
        }
    }
    if (again) resendOnSpare();
}

void ScreenLanesHost::resendOnSpare() {
    std::vector<CodecBytes> taken;
    std::shared_ptr<LaneOutlet> outlet;
    std::int64_t bytes = 0;
    {
        std::lock_guard guard(lock_);
        auto spare = spare_ ? laneAt(*spare_) : nullptr;
        if (!spare) return;
        outlet = spare->outlet;
        for (auto& e : unconfirmed_) {
            if (bytes >= 256'000) break;
            e.lane = spare->index;
            bytes += std::int64_t(e.data.size());
            taken.push_back(e.data);
        }
    }
    if (!outlet || taken.empty()) return;
    for (const auto& m : taken) (void)outlet->send(m);
    detailed(fmt::format("the link is back – {} messages ({} KB) again on the spare lane", taken.size(), bytes / 1024));
}

void ScreenLanesHost::resendAfterOwnLinkFailure() {
    std::vector<std::uint32_t> numbers;
    {
        std::lock_guard guard(lock_);
        for (std::size_t i = 0; i < unconfirmed_.size(); ++i)
            if (unconfirmed_[i].lane == -1) numbers.push_back(firstUnconfirmed_ + std::uint32_t(i));
    }
    log::write("host", fmt::format("the KestrelonRTC connection failed – {} messages again over the lanes", numbers.size()));
    for (auto n : numbers) resend(n);
}

void ScreenLanesHost::resendOverOwnLink() {
    std::function<bool(CodecView)> viaOwn;
    std::vector<std::pair<std::uint32_t, CodecBytes>> offered;
    {
        std::lock_guard guard(lock_);
        viaOwn = viaOwn_;
        if (!viaOwn) return;
        for (std::size_t i = 0; i < unconfirmed_.size(); ++i)
            if (unconfirmed_[i].lane != -1) offered.emplace_back(firstUnconfirmed_ + std::uint32_t(i), unconfirmed_[i].data);
    }
    if (offered.empty()) return;
    std::size_t taken = 0;
    for (const auto& [n, data] : offered) {
        if (!viaOwn(data)) continue;
        ++taken;
        std::lock_guard guard(lock_);
        const std::uint32_t at = n - firstUnconfirmed_;
        if (at < unconfirmed_.size()) unconfirmed_[at].lane = -1;
    }
    log::write("host", fmt::format("WebRTC's connection is down – {} of {} unconfirmed messages again over the KestrelonRTC connection",
                                   taken, offered.size()));
}

}  // namespace kn
