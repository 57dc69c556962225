#include "host/controller/data_limits.h"

#include <cmath>

#include <fmt/format.h>

namespace kn {

double readDataLimit(const UserDefaults& defaults, const std::string& key) {
    double v = defaults.doubleValue(key);
    if (!std::isfinite(v) || v <= 0) return 0;
    return std::min(v, 1e10);
}

double uploadLimit(const UserDefaults& defaults) { return readDataLimit(defaults, "dataLimitUp"); }
double downloadLimit(const UserDefaults& defaults) { return readDataLimit(defaults, "dataLimitDown"); }

int voiceBitrate(int ownKbps, bool opus, double limit) {
    if (!(limit > 0)) return ownKbps;
    static constexpr int ladder[] = {8, 16, 24, 32, 48, 64, 96, 128, 160, 192, 256, 320};
    long long budget = static_cast<long long>(limit * 0.2 / 1000);
    long long wanted = std::max<long long>(budget, opus ? 16 : 64);
    int step = ladder[0];
    for (int s : ladder)
        if (s <= wanted) step = s;
    return std::min(step, ownKbps);
}

std::string dataLimitLabel(double limit) {
    if (!(limit > 0)) return "No limit";
    if (limit < 1000000) return fmt::format("{} kbit/s", static_cast<long long>(std::round(limit / 1000)));
    auto text = fmt::format("{:.2f}", limit / 1000000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + " Mbit/s";
}

Json limitsMessage(const UserDefaults& defaults, bool ownTransport, const LimitsCapabilities& caps) {
    Json m = {{"t", "limits"},          {"down", downloadLimit(defaults)}, {"up", uploadLimit(defaults)},
              {"voiceOpus", true},      {"longMs", 60},                    {"binPointer", true},
              {"deflate", true},        {"voiceAdapts", true},             {"moveButtons", true},
              {"voicePauses", true},    {"termStream", true},              {"termAck", true}};
    if (caps.av1) m["av1"] = caps.av1Hardware ? 2 : 1;
    if (caps.hevcHardware) m["videoStrips"] = 2;
    if (ownTransport) {
        m["ownLink"] = 2;
        m["ownTunnel"] = 1;
        m["ownMove"] = 1;
        m["ownHold"] = 1;
        if (caps.udpBlocked) m["ownRestricted"] = 1;
        if (caps.ownRollout) m["ownRollout"] = 1;
    }
    return m;
}

}  // namespace kn
