// Small helpers of the server link: grouped IDs, name summaries and the call-statistics tally.

#include <limits>

#include "connect/signaling_client.h"
#include "platform/text/localized.h"
#include "platform/text/text.h"

namespace kn {

std::string groupedID(std::string_view text) {
    // Counted in user-perceived characters, so an ID typed with combining marks groups as it looks.
    std::size_t count = text::characterCount(text);
    std::string out;
    std::string_view rest = text;
    for (std::size_t taken = 0; taken < count; taken += 3) {
        std::string part = text::prefixCharacters(rest, 3);
        rest.remove_prefix(part.size());
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

std::string namesSummary(const std::vector<std::string>& names, std::int64_t total) {
    std::size_t taken = std::min<std::size_t>(names.size(), 3);
    std::string joined;
    if (total == static_cast<std::int64_t>(taken)) {
        // The English list: "A", "A and B", "A, B and C".
        for (std::size_t i = 0; i < taken; ++i) {
            if (i > 0) joined += (i + 1 == taken) ? " and " : ", ";
            joined += names[i];
        }
        return joined;
    }
    for (std::size_t i = 0; i < taken; ++i) {
        if (i > 0) joined += ", ";
        joined += names[i];
    }
    if (total <= static_cast<std::int64_t>(taken)) return joined;
    std::string more = std::to_string(total - static_cast<std::int64_t>(taken));
    return text::localizedFormat("%@ and %lld more", {joined, more});
}

namespace {

struct CallStatsTally {
    std::map<std::string, std::int64_t> counts;
    bool pending = false;
    std::function<void(const std::map<std::string, std::int64_t>&)> sender;
};

CallStatsTally& tally() {
    static CallStatsTally t;
    return t;
}

}  // namespace

void setCallStatsSender(std::function<void(const std::map<std::string, std::int64_t>&)> sender) {
    tally().sender = std::move(sender);
}

void countCallStat(const std::string& name, std::int64_t n) {
    if (n < 1) return;
    auto& t = tally();
    auto& count = t.counts[name];
    // A counter that would pass the 64-bit range stays at its largest value.
    if (__builtin_add_overflow(count, n, &count)) count = std::numeric_limits<std::int64_t>::max();
    if (t.pending) return;
    t.pending = true;
    dispatch::mainQueue().asyncAfter(std::chrono::seconds(30), [] {
        auto& t = tally();
        t.pending = false;
        auto taken = std::exchange(t.counts, {});
        if (t.sender) t.sender(taken);
    });
}

}  // namespace kn
