#include "host/session/offered_items.h"

#include <algorithm>
#include <limits>

namespace kn {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? std::numeric_limits<std::int64_t>::min() : kMax;
    return sum;
}

// An offered size plus 1 % and 1,000,000 bytes of slack.
std::int64_t withSlack(std::int64_t offered) { return add(add(offered, offered / 100), 1'000'000); }

}  // namespace

std::optional<std::string> checkOfferedItem(const SendOffer& offer, TakenItems& taken, std::string_view name, std::int64_t size) {
    auto key = SendOffer::cleanName(name);
    size = std::max<std::int64_t>(size, 0);
    auto offered = std::ranges::find_if(offer.files, [&](const SendOffer::File& f) { return f.n == key; });
    if (offered != offer.files.end() && size > withSlack(offered->s)) return "bigger than offered";
    if (!taken.contains(key)) {
        if (offered == offer.files.end()) {
            auto others = std::ranges::count_if(taken, [&](const auto& entry) {
                return std::ranges::none_of(offer.files, [&](const SendOffer::File& f) { return f.n == entry.first; });
            });
            if (others >= offer.count - static_cast<std::int64_t>(offer.files.size())) return "not offered";
        }
        if (static_cast<std::int64_t>(taken.size()) >= offer.count) return "more items than offered";
    }
    std::int64_t total = size;
    for (const auto& [k, s] : taken)
        if (k != key) total = add(total, s);
    if (total > withSlack(offer.bytes)) return "more than offered in all";
    taken[key] = size;
    return std::nullopt;
}

}  // namespace kn
