#include "picture/store/tile_summary.h"

#include <algorithm>

#include "platform/crypto/base64.h"

namespace kn {

namespace {
constexpr std::size_t kChunk = 12000;
constexpr std::int64_t kLargestFilter = 8000000;
}  // namespace

std::uint64_t splitMix64(std::uint64_t v) {
    std::uint64_t z = v + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

TileSummary TileSummary::sized(std::size_t keys) {
    std::size_t bits = std::max<std::size_t>(1024, (16 * keys + 63) / 64 * 64);
    return TileSummary{11, std::vector<std::uint8_t>(bits / 8, 0)};
}

std::uint64_t TileSummary::position(std::uint64_t key, std::int64_t j) const {
    std::uint64_t m = static_cast<std::uint64_t>(bytes.size()) * 8;
    std::uint64_t h1 = splitMix64(key), h2 = splitMix64(key ^ 0xA0761D6478BD642Full) | 1;
    return (h1 + static_cast<std::uint64_t>(j) * h2) % m;
}

void TileSummary::insert(std::uint64_t key) {
    if (bytes.empty()) return;
    for (std::int64_t j = 0; j < probes; ++j) {
        std::uint64_t i = position(key, j);
        bytes[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
    }
}

bool TileSummary::contains(std::uint64_t key) const {
    if (probes == 0) return true;
    if (bytes.empty()) return false;
    for (std::int64_t j = 0; j < probes; ++j) {
        std::uint64_t i = position(key, j);
        if (!(bytes[i / 8] & (1u << (i % 8)))) return false;
    }
    return true;
}

std::vector<nlohmann::json> summaryChunks(const TileSummary& summary) {
    std::vector<nlohmann::json> chunks;
    for (std::size_t at = 0; at < summary.bytes.size(); at += kChunk) {
        std::size_t end = std::min(at + kChunk, summary.bytes.size());
        std::span<const std::uint8_t> piece(summary.bytes.data() + at, end - at);
        chunks.push_back({{"t", "codec-store"}, {"at", at}, {"of", summary.bytes.size()}, {"k", summary.probes}, {"d", crypto::base64Encode(piece)}});
    }
    return chunks;
}

nlohmann::json summaryIdentity(const std::string& storeID, std::int64_t ownTiles) {
    return {{"t", "codec-store"}, {"id", storeID}, {"n", ownTiles}};
}

SummaryAssembler::Outcome SummaryAssembler::take(const nlohmann::json& message) {
    if (!message.is_object()) return Outcome::ignored;
    if (auto id = message.find("id"); id != message.end() && id->is_string()) {
        storeID_ = id->get<std::string>();
        return Outcome::identity;
    }
    auto at = message.find("at"), of = message.find("of"), d = message.find("d");
    if (at == message.end() || of == message.end() || d == message.end() || !at->is_number_integer() || !of->is_number_integer() ||
        !d->is_string()) {
        return Outcome::ignored;
    }
    std::int64_t offset = at->get<std::int64_t>(), total = of->get<std::int64_t>();
    if (total < 1 || total > kLargestFilter || offset < 0) return Outcome::ignored;
    auto chunk = crypto::base64Decode(d->get<std::string>());
    if (!chunk || offset + static_cast<std::int64_t>(chunk->size()) > total) return Outcome::ignored;
    if (offset == 0 || static_cast<std::size_t>(total) != filter_.size()) {
        filter_.assign(static_cast<std::size_t>(total), 0);
        filled_ = 0;
    }
    std::copy(chunk->begin(), chunk->end(), filter_.begin() + offset);
    filled_ += chunk->size();
    if (filled_ < filter_.size()) return Outcome::partial;
    std::optional<std::int64_t> probes;
    auto k = message.find("k");
    if (k != message.end() && k->is_number_integer()) {
        std::int64_t value = k->get<std::int64_t>();
        if (filter_.size() >= 8 && value >= 1 && value <= 16) probes = value;
    } else if (k == message.end() || !k->is_number()) {
        if (filter_.size() >= 8) probes = 11;
    }
    std::vector<std::uint8_t> done = std::move(filter_);
    filter_.clear();
    filled_ = 0;
    if (!probes) {
        summary_.reset();
        return Outcome::refused;
    }
    summary_ = TileSummary{*probes, std::move(done)};
    return Outcome::complete;
}

}  // namespace kn
