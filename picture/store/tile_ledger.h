#pragma once
// The host's record, across sessions, of the tiles a viewer keeps in its tile store: one small file
// per viewer computer, written when a session ends and read when the next one with that viewer starts.
// Files come back from disk as they were left, so the reader checks every length and count.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kn::TileLedger {

using Kept = std::unordered_map<std::uint64_t, std::uint8_t>;
using Times = std::unordered_map<std::uint64_t, std::uint32_t>;
using Used = std::unordered_set<std::uint64_t>;

inline constexpr std::uint32_t kMostEntries = 131072;
inline constexpr std::size_t kMostFiles = 32;
inline constexpr std::uint32_t kLongest = 2160000;  // 25 days

bool hasNonAlphanumeric(std::string_view text);
bool validStoreID(std::string_view storeID);
// "%016llx.tiles" of the viewer ID's FNV-1a hash; empty for an empty ID.
std::string fileName(std::string_view viewerID);
// The ledger's clock: whole seconds since 1970 of the dispatch wall clock, clamped to u32.
std::uint32_t now();

// The file's bytes: entries timed now when used, else by their time, else now; the newest 131,072
// when there are more.
std::vector<std::uint8_t> layout(std::string_view storeID, const Kept& kept, const Times& times, const Used& used, std::uint32_t now);
struct Ledger {
    Kept kept;
    Times times;
};
// None for a file that is not a ledger of this store ID or is short; entries older than 25 days left out.
std::optional<Ledger> parse(std::span<const std::uint8_t> file, std::string_view storeID, std::uint32_t now);

// The folder: the Caches folder's "ch.halverstrand.kestrelon/TileLedgers" (a test may put it elsewhere).
std::filesystem::path folder();
void setFolder(std::optional<std::filesystem::path> folder);
// Turns the log lines on (the operator switch).
void setLogging(std::function<bool()> on);

// Synchronous forms, on the caller's thread.
bool saveNow(const std::filesystem::path& folder, std::string_view viewerID, std::string_view storeID, const Kept& kept,
             const Times& times, const Used& used);
std::optional<Ledger> openNow(const std::filesystem::path& folder, std::string_view viewerID, std::string_view storeID);

// On "kestrelon.tileledger" (writes, in call order) and "kestrelon.tileledger.read"; the completion of
// open runs on the main queue.
void save(std::string viewerID, std::string storeID, Kept kept, Times times, Used used);
void open(std::string viewerID, std::string storeID, std::function<void(std::optional<Kept>, Times)> completion);

}  // namespace kn::TileLedger
