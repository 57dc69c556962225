#pragma once
// The tile summary: a Bloom filter of the tiles the viewer keeps for one remote computer (plus those
// several computers showed), sent to the host in "codec-store" messages so that its encoder can name
// a kept tile instead of sending it; and the host's assembly of those messages.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "picture/codec/codec_records.h"

namespace kn {

using ScreenCodec::kFineKeyMask;

std::uint64_t splitMix64(std::uint64_t v);

struct TileSummary {
    std::int64_t probes = 0;
    std::vector<std::uint8_t> bytes;

    // A filter for `keys` keys: max(1024, 16 × keys rounded up to 64) bits, 11 probes.
    static TileSummary sized(std::size_t keys);
    void insert(std::uint64_t key);
    // True when every probe position is set; true for everything when probes is 0.
    bool contains(std::uint64_t key) const;
    // The j-th probe position (tests check it against an outside reference).
    std::uint64_t position(std::uint64_t key, std::int64_t j) const;
};

// The "codec-store" chunk messages of a filter: 12,000 bytes each.
std::vector<nlohmann::json> summaryChunks(const TileSummary& summary);
// The identity message ("n" the own tile count).
nlohmann::json summaryIdentity(const std::string& storeID, std::int64_t ownTiles);

// The host's side: assembles chunks into a filter. Malformed messages are ignored and change nothing.
class SummaryAssembler {
public:
    enum class Outcome { ignored, identity, partial, complete, refused };
    Outcome take(const nlohmann::json& message);
    // The last complete filter that was accepted (replaced by each later one).
    const std::optional<TileSummary>& summary() const { return summary_; }
    const std::string& storeID() const { return storeID_; }

private:
    std::vector<std::uint8_t> filter_;
    std::size_t filled_ = 0;
    std::optional<TileSummary> summary_;
    std::string storeID_;
};

}  // namespace kn
