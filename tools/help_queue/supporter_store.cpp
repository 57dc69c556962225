#include "tools/help_queue/supporter_store.h"

#include <algorithm>

namespace kn {

bool Supporter::admits(bool identityVerified, const std::optional<std::string>& identityDomain) const {
    if (!verifiedDomain || verifiedDomain->empty()) return true;
    return identityVerified && identityDomain == verifiedDomain;
}

std::optional<Supporter> SupporterStore::find(const std::string& id) const {
    for (auto& s : supporters_)
        if (s.id == id) return s;
    return std::nullopt;
}

void SupporterStore::add(Supporter supporter) {
    std::erase_if(supporters_, [&](auto& s) { return s.id == supporter.id; });
    supporters_.insert(supporters_.begin(), std::move(supporter));
}

}  // namespace kn
