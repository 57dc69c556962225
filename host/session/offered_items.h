#pragma once
// Holds the files a technician sends to the offer the customer accepted: each incoming item is checked
// against the offered names, sizes, count and total before the file transfer takes it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "connect/signal_message.h"

namespace kn {

// The items taken so far, by key (the cleaned name), with their sizes.
using TakenItems = std::map<std::string, std::int64_t>;

// Nothing when the item may come in (and it is then recorded in `taken`), else the reason for refusing
// it: "bigger than offered", "not offered", "more items than offered", "more than offered in all".
// Sums saturate at the 64-bit range, so no size a peer names can wrap a bound.
std::optional<std::string> checkOfferedItem(const SendOffer& offer, TakenItems& taken, std::string_view name,
                                            std::int64_t size);

}  // namespace kn
