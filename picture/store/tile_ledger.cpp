#include "picture/store/tile_ledger.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <fstream>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn::TileLedger {

namespace {

struct Settings {
    std::mutex lock;
    std::optional<std::filesystem::path> folder;
    std::function<bool()> logging;
};
Settings& settings() {
    static Settings s;
    return s;
}

dispatch::Queue& writeQueue() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.tileledger");
    return *queue;
}
dispatch::Queue& readQueue() {
    static std::shared_ptr<dispatch::Queue> queue = dispatch::makeSerialQueue("kestrelon.tileledger.read");
    return *queue;
}

void note(const std::string& sentence) {
    std::function<bool()> on;
    {
        std::lock_guard guard(settings().lock);
        on = settings().logging;
    }
    if (on && on()) log::write("host", sentence);
}

template <class T>
void put(std::vector<std::uint8_t>& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

template <class T>
T get(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return static_cast<T>(v);
}

}  // namespace

bool hasNonAlphanumeric(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    });
}

bool validStoreID(std::string_view storeID) { return storeID.size() >= 16 && storeID.size() <= 64 && !hasNonAlphanumeric(storeID); }

std::string fileName(std::string_view viewerID) {
    if (viewerID.empty()) return {};
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : viewerID) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001b3ull;
    }
    return fmt::format("{:016x}.tiles", hash);
}

std::uint32_t now() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(dispatch::wallNow().time_since_epoch()).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, UINT32_MAX));
}

std::vector<std::uint8_t> layout(std::string_view storeID, const Kept& kept, const Times& times, const Used& used, std::uint32_t t) {
    struct Entry {
        std::uint64_t hash;
        std::uint8_t value;
        std::uint32_t time;
    };
    std::vector<Entry> entries;
    entries.reserve(kept.size());
    for (auto& [hash, value] : kept) {
        std::uint32_t time = t;
        if (!used.contains(hash)) {
            if (auto it = times.find(hash); it != times.end()) time = it->second;
        }
        entries.push_back({hash, value, time});
    }
    if (entries.size() > kMostEntries) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
        entries.resize(kMostEntries);
    }
    std::vector<std::uint8_t> out;
    out.reserve(10 + storeID.size() + 13 * entries.size());
    for (char c : std::string_view("KNTL")) out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(storeID.size()));
    out.insert(out.end(), storeID.begin(), storeID.end());
    put(out, static_cast<std::uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put(out, e.hash);
        out.push_back(e.value);
        put(out, e.time);
    }
    return out;
}

std::optional<Ledger> parse(std::span<const std::uint8_t> file, std::string_view storeID, std::uint32_t t) {
    if (file.size() <= 5 || file[0] != 'K' || file[1] != 'N' || file[2] != 'T' || file[3] != 'L' || file[4] != 1) return std::nullopt;
    std::size_t n = file[5];
    if (file.size() < 6 + n) return std::nullopt;
    // Compared byte for byte: a text of invalid UTF-8 in the file can never equal a valid store ID.
    if (std::string_view(reinterpret_cast<const char*>(file.data()) + 6, n) != storeID) return std::nullopt;
    if (file.size() < 10 + n) return std::nullopt;
    std::uint32_t count = get<std::uint32_t>(file.data() + 6 + n);
    if (count > kMostEntries || file.size() < 10 + n + 13 * static_cast<std::size_t>(count)) return std::nullopt;
    std::int64_t cutoff = static_cast<std::int64_t>(t) - kLongest;
    Ledger ledger;
    ledger.kept.reserve(count);
    ledger.times.reserve(count);
    const std::uint8_t* p = file.data() + 10 + n;
    for (std::uint32_t i = 0; i < count; ++i, p += 13) {
        std::uint32_t time = get<std::uint32_t>(p + 9);
        if (static_cast<std::int64_t>(time) < cutoff) continue;
        std::uint64_t hash = get<std::uint64_t>(p);
        ledger.kept[hash] = p[8];
        ledger.times[hash] = time;
    }
    return ledger;
}

std::filesystem::path folder() {
    std::lock_guard guard(settings().lock);
    if (settings().folder) return *settings().folder;
    return paths::caches() / "ch.halverstrand.kestrelon" / "TileLedgers";
}

void setFolder(std::optional<std::filesystem::path> f) {
    std::lock_guard guard(settings().lock);
    settings().folder = std::move(f);
}

void setLogging(std::function<bool()> on) {
    std::lock_guard guard(settings().lock);
    settings().logging = std::move(on);
}

bool saveNow(const std::filesystem::path& dir, std::string_view viewerID, std::string_view storeID, const Kept& kept, const Times& times,
             const Used& used) {
    std::string name = fileName(viewerID);
    if (!validStoreID(storeID) || name.empty() || dir.empty()) return false;
    auto bytes = layout(storeID, kept, times, used, now());
    auto made = paths::ensureDirectory(dir, 0700);
    Result<void> written = made ? paths::writeAtomically(dir / name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600)
                                : Result<void>(std::unexpected(made.error()));
    if (!written) {
        note("the list of the viewer's kept tiles wasn't written: " + written.error().message);
        return false;
    }
    // Keep the newest 32 ledgers; other files are left alone.
    std::error_code error;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> ledgers;
    for (const auto& item : std::filesystem::directory_iterator(dir, error)) {
        if (item.path().extension() != ".tiles") continue;
        std::error_code timeError;
        auto time = std::filesystem::last_write_time(item.path(), timeError);
        ledgers.emplace_back(timeError ? std::filesystem::file_time_type::min() : time, item.path());
    }
    if (ledgers.size() > kMostFiles) {
        std::stable_sort(ledgers.begin(), ledgers.end(), [](auto& a, auto& b) { return a.first > b.first; });
        for (std::size_t i = kMostFiles; i < ledgers.size(); ++i) std::filesystem::remove(ledgers[i].second, error);
    }
    return true;
}

std::optional<Ledger> openNow(const std::filesystem::path& dir, std::string_view viewerID, std::string_view storeID) {
    std::string name = fileName(viewerID);
    if (!validStoreID(storeID) || name.empty() || dir.empty()) return std::nullopt;
    auto path = dir / name;
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    // The largest ledger: a header with a store ID of 255 bytes and 131,072 entries.
    if (error || size > 10 + 255 + 13 * static_cast<std::uintmax_t>(kMostEntries)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) return std::nullopt;
    return parse(bytes, storeID, now());
}

void save(std::string viewerID, std::string storeID, Kept kept, Times times, Used used) {
    if (!validStoreID(storeID) || fileName(viewerID).empty()) return;
    auto dir = folder();
    writeQueue().async([dir, viewerID = std::move(viewerID), storeID = std::move(storeID), kept = std::move(kept), times = std::move(times),
                        used = std::move(used)] { saveNow(dir, viewerID, storeID, kept, times, used); });
}

void open(std::string viewerID, std::string storeID, std::function<void(std::optional<Kept>, Times)> completion) {
    auto dir = folder();
    readQueue().async([dir, viewerID = std::move(viewerID), storeID = std::move(storeID), completion = std::move(completion)]() mutable {
        auto ledger = openNow(dir, viewerID, storeID);
        dispatch::mainQueue().async([ledger = std::move(ledger), completion = std::move(completion)]() mutable {
            if (ledger) {
                completion(std::move(ledger->kept), std::move(ledger->times));
            } else {
                completion(std::nullopt, {});
            }
        });
    });
}

}  // namespace kn::TileLedger
