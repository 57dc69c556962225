#include "connect/rtc/host_first.h"

#include <fmt/format.h>

#include <atomic>

#include "connect/ice_candidate_lines.h"
#include "connect/rtc/connection_stats.h"
#include "platform/defaults/user_defaults.h"
#include "platform/log/log.h"
#include "platform/text/patterns.h"

namespace kn {
namespace {

double milliseconds(dispatch::Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// ---- gate -----------------------------------------------------------------------------------------

HostFirstGate::HostFirstGate(StatsSource stats, std::string ufrag, std::function<void(const std::string&)> go)
    : ufrag_(std::move(ufrag)), stats_(std::move(stats)), go_(std::move(go)) {}

std::shared_ptr<HostFirstGate> HostFirstGate::create(std::weak_ptr<webrtc::PeerConnection> pc, std::string_view localDescription,
                                                     std::function<void(const std::string&)> go) {
    return create(
        [pc = std::move(pc)](std::move_only_function<void(webrtc::StatsReport)> done) {
            auto connection = pc.lock();
            if (!connection) return false;
            connection->getStats(std::move(done));
            return true;
        },
        localDescription, std::move(go));
}

std::shared_ptr<HostFirstGate> HostFirstGate::create(StatsSource stats, std::string_view localDescription,
                                                     std::function<void(const std::string&)> go) {
    auto ufrag = connect::iceUfrag(localDescription);
    if (!ufrag) return nullptr;
    return std::shared_ptr<HostFirstGate>(new HostFirstGate(std::move(stats), std::move(*ufrag), std::move(go)));
}

void HostFirstGate::setViewerUfrag(std::string viewerUfrag) {
    std::lock_guard lock(lock_);
    viewerUfrag_ = std::move(viewerUfrag);
}

void HostFirstGate::close() {
    std::lock_guard lock(lock_);
    done_ = true;
}

bool HostFirstGate::isDone() const {
    std::lock_guard lock(lock_);
    return done_;
}

void HostFirstGate::noteLocalCandidate(std::string_view line) {
    auto candidate = connect::parseCandidate(line);
    if (!candidate || candidate->type != "srflx") return;
    if (candidate->ufrag && *candidate->ufrag != ufrag_) return;
    if (!candidate->related || !connect::isRoutableIPv4(candidate->address)) return;
    std::lock_guard lock(lock_);
    bases_[candidate->address + ":" + std::to_string(candidate->port)] = *candidate->related;
}

void HostFirstGate::noteRemoteCandidate(std::string_view line) {
    auto candidate = connect::parseCandidate(line);
    if (!candidate) return;
    auto target = connect::candidateTarget(*candidate);
    if (!target) return;
    {
        std::lock_guard lock(lock_);
        if (done_ || !viewerUfrag_) return;
        if (candidate->ufrag && *candidate->ufrag != *viewerUfrag_) return;
        targets_.insert(*target);
        if (since_) return;
        since_ = dispatch::now();
    }
    // The first look keeps the gate alive until it runs; every later one holds it weakly.
    dispatch::mainQueue().async([self = shared_from_this()] { self->checkProgress(); });
}

void HostFirstGate::checkProgress() {
    std::set<std::string> targets;
    std::map<std::string, std::string> bases;
    dispatch::TimePoint since;
    {
        std::lock_guard lock(lock_);
        if (done_) return;
        targets = targets_;
        bases = bases_;
        since = since_.value_or(dispatch::now());
    }
    std::weak_ptr<HostFirstGate> weak = weak_from_this();
    stats_([weak, targets = std::move(targets), bases = std::move(bases), since](webrtc::StatsReport report) {
        bool checked = allChecked(report, targets, bases);
        dispatch::mainQueue().async([weak, checked, since] {
            if (auto self = weak.lock()) self->decide(checked, since);
        });
    });
}

void HostFirstGate::decide(bool allChecked, dispatch::TimePoint since) {
    auto elapsed = dispatch::now() - since;
    if (allChecked || elapsed >= patience) return sendGo(allChecked, elapsed);
    std::weak_ptr<HostFirstGate> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(pollInterval, [weak] {
        if (auto self = weak.lock()) self->checkProgress();
    });
}

void HostFirstGate::sendGo(bool allChecked, dispatch::Duration elapsed) {
    std::size_t addresses = 0, sockets = 0;
    {
        std::lock_guard lock(lock_);
        if (done_) return;
        done_ = true;
        addresses = targets_.size();
        sockets = bases_.size();
    }
    log::line(fmt::format("Kestrelon host: go for {} {:.0f} ms after the technician's first candidate ({} address(es), from {} socket(s){})",
                          ufrag_, milliseconds(elapsed), addresses, sockets, allChecked ? ", checked" : ", not all checked yet"));
    go_(ufrag_);
}

bool HostFirstGate::allChecked(const webrtc::StatsReport& report, const std::set<std::string>& targets,
                               const std::map<std::string, std::string>& bases) {
    if (targets.empty()) return false;
    std::set<std::string> checked;
    for (const auto& pair : report.entries) {
        if (pair.type != "candidate-pair") continue;
        if (pair.number("requestsSent").value_or(0) < 1) continue;
        auto remoteId = pair.text("remoteCandidateId");
        const webrtc::StatsEntry* remote = remoteId ? report.find(*remoteId) : nullptr;
        auto r = remote ? candidateAddressPort(*remote) : std::nullopt;
        if (!r || !targets.contains(*r)) continue;
        auto localId = pair.text("localCandidateId");
        const webrtc::StatsEntry* local = localId ? report.find(*localId) : nullptr;
        auto l = local ? candidateAddressPort(*local) : std::nullopt;
        if (!l) continue;
        if (local->text("candidateType") == "relay") continue;
        std::string protocol = local->values.contains("protocol") ? text::lowercased(local->text("protocol").value_or("")) : "udp";
        if (protocol != "udp") continue;
        checked.insert(">" + *r);
        checked.insert(*l + ">" + *r);
    }
    for (const auto& target : targets) {
        if (bases.empty()) {
            if (!checked.contains(">" + target)) return false;
            continue;
        }
        for (const auto& [mapped, base] : bases)
            if (!checked.contains(mapped + ">" + target) && !checked.contains(base + ">" + target)) return false;
    }
    return true;
}

// ---- hold -----------------------------------------------------------------------------------------

CandidateHold::CandidateHold(std::string name, std::function<void(std::vector<webrtc::IceCandidate>)> release)
    : name_(std::move(name)), release_(std::move(release)) {}

std::shared_ptr<CandidateHold> CandidateHold::create(std::string name,
                                                     std::function<void(std::vector<webrtc::IceCandidate>)> release) {
    return std::shared_ptr<CandidateHold>(new CandidateHold(std::move(name), std::move(release)));
}

void CandidateHold::begin(std::string_view description, bool hostFirst) {
    auto ufrag = connect::iceUfrag(description);
    if (!ufrag) return;
    std::vector<webrtc::IceCandidate> now;
    int attempt = 0;
    bool holding = false;
    {
        std::lock_guard lock(lock_);
        if (current_ == *ufrag) return;
        attempt = ++attempt_;
        current_ = *ufrag;
        holding = holding_ = hostFirst;
        held_.clear();
        since_ = dispatch::now();
        for (auto& candidate : ahead_) {
            auto line = connect::parseCandidate(candidate.candidate);
            if (!line || line->ufrag != current_) continue;
            if (holding_ && line->type == "srflx") held_.push_back(std::move(candidate));
            else now.push_back(std::move(candidate));
        }
        ahead_.clear();
    }
    deliver(std::move(now));
    if (!holding) return;
    std::weak_ptr<CandidateHold> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(patience, [weak, attempt] {
        if (auto self = weak.lock()) self->releaseHeld(attempt, "no go from the remote Mac");
    });
}

bool CandidateHold::hold(const webrtc::IceCandidate& candidate) {
    auto line = connect::parseCandidate(candidate.candidate);
    if (!line) return false;
    std::lock_guard lock(lock_);
    if (line->ufrag && current_ && *line->ufrag != *current_) {
        // Only begin empties this list, and a peer can send candidates of descriptions it never sends:
        // keep the newest.
        if (ahead_.size() >= aheadLimit) ahead_.erase(ahead_.begin());
        ahead_.push_back(candidate);
        return true;
    }
    if (!holding_) return false;
    if (line->type != "srflx") return false;
    held_.push_back(candidate);
    return true;
}

void CandidateHold::go(const std::string& ufrag) {
    int attempt = 0;
    {
        std::lock_guard lock(lock_);
        if (current_ != ufrag || !holding_) return;
        attempt = attempt_;
    }
    releaseHeld(attempt, "go");
}

void CandidateHold::releaseHeld(int attempt, const std::string& reason) {
    std::vector<webrtc::IceCandidate> taken;
    dispatch::Duration elapsed{};
    {
        std::lock_guard lock(lock_);
        if (attempt != attempt_ || !holding_) return;
        taken = std::exchange(held_, {});
        holding_ = false;
        elapsed = dispatch::now() - since_;
    }
    log::line(fmt::format("Kestrelon viewer: {}: the remote Mac checks first – {} mapped candidate(s) in after {:.0f} ms ({})", name_,
                          taken.size(), milliseconds(elapsed), reason));
    deliver(std::move(taken));
}

void CandidateHold::deliver(std::vector<webrtc::IceCandidate> list) {
    if (list.empty()) return;
    dispatch::mainQueue().async([release = release_, list = std::move(list)]() mutable { release(std::move(list)); });
}

// ---- network memory -------------------------------------------------------------------------------

std::optional<std::string> takenMappedPort(const webrtc::StatsReport& report, const std::set<std::string>& mappedCandidates) {
    std::set<std::string> hosts;
    for (const auto& mapped : mappedCandidates) {
        auto colon = mapped.rfind(':');
        if (colon == std::string::npos) continue;
        if (auto host = mapped.substr(0, colon); connect::isRoutableIPv4(host)) hosts.insert(host);
    }
    if (hosts.empty()) return std::nullopt;
    for (const auto& entry : report.entries) {
        if (entry.type != "local-candidate" || entry.text("candidateType") != "prflx") continue;
        auto address = candidateAddressPort(entry);
        if (!address) continue;
        auto colon = address->rfind(':');
        if (colon == std::string::npos) continue;
        auto host = address->substr(0, colon);
        if (connect::isRoutableIPv4(host) && hosts.contains(host) && !mappedCandidates.contains(*address)) return address;
    }
    return std::nullopt;
}

namespace {

struct NetworkMemory {
    std::mutex lock;
    std::optional<std::string> stored;  // under lock
    std::atomic<bool> checksFirst{false};
};

NetworkMemory& memory() {
    static NetworkMemory* made = [] {
        auto* m = new NetworkMemory;
        m->stored = UserDefaults::standard().string("hostFirstAddress");
        if (m->stored && m->stored->empty()) m->stored.reset();
        m->checksFirst = m->stored.has_value();
        return m;
    }();
    return *made;
}

}  // namespace

void markHostFirstNetwork(const std::optional<std::string>& address) {
    auto& m = memory();
    m.checksFirst = true;
    if (!address) return;
    {
        std::lock_guard lock(m.lock);
        if (m.stored == *address) return;
        m.stored = *address;
    }
    log::line("Kestrelon host: this network (" + *address + ") takes the mapped port – sessions check first from the start from now on");
    if (auto written = UserDefaults::standard().set("hostFirstAddress", *address); !written)
        log::write("host", "could not keep the host-first network: " + written.error().message);
}

bool checksFirstHere() { return memory().checksFirst; }

void setChecksFirstHere(bool value) { memory().checksFirst = value; }

std::optional<std::string> hostFirstAddress() {
    auto& m = memory();
    std::lock_guard lock(m.lock);
    return m.stored;
}

}  // namespace kn
