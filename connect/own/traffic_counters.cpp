#include "connect/own/traffic_counters.h"

#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/peer_connection.h"

namespace kn {

bool isVPNInterface(const std::string& name) {
    for (const char* prefix : {"utun", "ipsec", "ppp", "gif", "stf", "tun", "wg", "vti"})
        if (name.starts_with(prefix)) return true;
    return false;
}

namespace {
std::optional<std::uint64_t> counter(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::uint64_t value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}
}  // namespace

std::optional<InterfaceBytes> interfaceByteCounts(const std::string& name) {
    // The name becomes a path: nothing but one plain component.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return std::nullopt;
    std::filesystem::path dir = std::filesystem::path("/sys/class/net") / name;
    std::error_code error;
    if (std::filesystem::exists(dir / "bridge", error)) return std::nullopt;
    auto in = counter(dir / "statistics" / "rx_bytes");
    auto out = counter(dir / "statistics" / "tx_bytes");
    if (!in || !out) return std::nullopt;
    return InterfaceBytes{*in, *out};
}

int packetOverhead(const std::optional<std::string>& interfaceName, bool ipv6) {
    int headers = ipv6 ? 48 : 28;
    if (!interfaceName || !isVPNInterface(*interfaceName)) headers += 14;
    return headers;
}

void collectStats(const std::vector<std::shared_ptr<webrtc::PeerConnection>>& connections,
                  std::function<void(std::vector<webrtc::StatsReport>)> completion) {
    struct Group {
        std::mutex lock;
        std::vector<webrtc::StatsReport> reports;
        std::size_t left = 0;
        std::function<void(std::vector<webrtc::StatsReport>)> completion;
    };
    auto group = std::make_shared<Group>();
    group->left = connections.size();
    group->completion = std::move(completion);
    if (connections.empty()) {
        dispatch::mainQueue().async([group] { group->completion({}); });
        return;
    }
    for (const auto& connection : connections) {
        connection->getStats([group](webrtc::StatsReport report) {
            bool last;
            {
                std::lock_guard g(group->lock);
                group->reports.push_back(std::move(report));
                last = --group->left == 0;
            }
            if (last) dispatch::mainQueue().async([group] { group->completion(std::move(group->reports)); });
        });
    }
}

TrafficTotals transportTotals(const std::vector<webrtc::StatsReport>& reports,
                              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& own, int overhead) {
    auto value = [](const webrtc::StatsEntry& e, const char* key) -> std::uint64_t {
        auto n = e.number(key);
        return n && *n > 0 ? std::uint64_t(*n) : 0;
    };
    TrafficTotals t;
    const auto per = std::uint64_t(overhead);
    for (const auto& report : reports)
        for (const auto& e : report.entries) {
            if (e.type != "transport") continue;
            t.received += value(e, "bytesReceived") + per * value(e, "packetsReceived");
            t.sent += value(e, "bytesSent") + per * value(e, "packetsSent");
        }
    for (const auto& [sent, received] : own) {
        t.received += received + per * (received / 1100);
        t.sent += sent + per * (sent / 1100);
    }
    return t;
}

}  // namespace kn
