#include "viewer/viewer_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <arpa/inet.h>

namespace kn {

std::vector<std::string> splitPath(std::string_view text, int maxSplits, bool omitEmpty) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    auto append = [&](std::size_t end) {
        if (omitEmpty && end == start) return false;
        parts.emplace_back(text.substr(start, end - start));
        return true;
    };
    if (maxSplits > 0) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '/' && text[i] != '\\') continue;
            bool appended = append(i);
            start = i + 1;
            if (appended && parts.size() == static_cast<std::size_t>(maxSplits)) break;
        }
    }
    if (start != text.size() || !omitEmpty) parts.emplace_back(text.substr(start));
    return parts;
}

std::vector<std::pair<std::string, bool>> readPathList(const Json& list) {
    std::vector<std::pair<std::string, bool>> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        auto path = item.find("path");
        if (path == item.end() || !path->is_string()) continue;
        auto dir = item.find("dir");
        out.emplace_back(path->get<std::string>(), dir != item.end() && dir->is_boolean() && dir->get<bool>());
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> readSystemWarnings(const Json& list) {
    std::vector<std::pair<std::string, std::string>> out;
    if (!list.is_array()) return out;
    for (const auto& item : list) {
        std::string level = "info", text;
        if (item.is_object()) {
            if (auto l = item.find("level"); l != item.end() && l->is_string()) level = l->get<std::string>();
            if (auto t = item.find("text"); t != item.end() && t->is_string()) text = t->get<std::string>();
        }
        out.emplace_back(std::move(level), std::move(text));
    }
    return out;
}

std::map<std::string, bool> boolValues(const Json& message) {
    std::map<std::string, bool> out;
    if (!message.is_object()) return out;
    for (const auto& [key, value] : message.items())
        if (value.is_boolean()) out[key] = value.get<bool>();
    return out;
}

std::optional<std::string> percentText(std::optional<double> fraction) {
    if (!fraction) return std::nullopt;
    char text[64];
    std::snprintf(text, sizeof text, "%.0f %%", *fraction * 100);
    return text;
}

std::optional<std::string> unlockedText(const std::optional<std::string>& account) {
    if (!account) return std::nullopt;
    return "Unlocked at the remote Mac with the password of " + *account + ".";
}

std::optional<std::chrono::system_clock::time_point> dateFromSeconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    using namespace std::chrono;
    return system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(*seconds)));
}

std::optional<std::string> parenthesized(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return " (" + *text + ")";
}

std::optional<std::int64_t> milliseconds(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds)) return std::nullopt;
    return std::llround(*seconds * 1000);
}

std::optional<bool> meetsPriorityRate(std::optional<double> interval, const UserDefaults& defaults) {
    if (!interval) return std::nullopt;
    static constexpr double kRates[] = {6, 8, 10, 14, 20};
    auto priority = std::clamp<std::int64_t>(defaults.integer("sessionPriority"), 0, 4);
    return *interval >= 1.0 / kRates[priority];
}

const webrtc::StatsEntry* firstTransportStats(const webrtc::StatsReport& report) {
    for (const auto& entry : report.entries)
        if (entry.type == "transport") return &entry;
    return nullptr;
}

bool colorsFarApart(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (std::size_t c = 0; c < std::min(a[i].size(), b[i].size()); ++c)
            if (std::fabs(a[i][c] - b[i][c]) > 1) return true;
    return false;
}

int largestChannelDifference(const std::vector<int>& expected, const std::optional<std::vector<int>>& received) {
    if (!received) return -1;
    int largest = 0;
    for (std::size_t c = 0; c < std::min(expected.size(), received->size()); ++c)
        largest = std::max(largest, std::abs(expected[c] - (*received)[c]));
    return largest;
}

std::vector<int> largestChannelDifferences(
    const std::vector<std::pair<std::vector<int>, std::optional<std::vector<int>>>>& rows) {
    std::vector<int> out;
    for (const auto& [expected, received] : rows) out.push_back(largestChannelDifference(expected, received));
    return out;
}

std::vector<int> vpnThirdOctets(const std::vector<std::string>& addresses) {
    std::vector<int> out;
    for (const auto& address : addresses) {
        in_addr parsed{};
        if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
        out.push_back(reinterpret_cast<const std::uint8_t*>(&parsed.s_addr)[2]);
    }
    return out;
}

std::vector<double> sampleRates(const std::vector<std::pair<double, double>>& first,
                                const std::vector<std::pair<double, double>>& second) {
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(first.size(), second.size()); ++i)
        out.push_back((second[i].second - first[i].second) / std::max(second[i].first - first[i].first, 0.05));
    return out;
}

}  // namespace kn
