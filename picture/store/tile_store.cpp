#include "picture/store/tile_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "picture/codec/qoi_coder.h"
#include "platform/crypto/crypto.h"
#include "platform/keychain/keychain.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn {

using namespace tilestore;

namespace {

constexpr const char* kService = "ch.halverstrand.kestrelon.tiles";
constexpr const char* kAccount = "tile-store";
constexpr std::uint32_t kThirtyDays = 2592000;
constexpr std::int64_t kMiB = 1048576;

bool preadAll(int fd, std::uint8_t* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        ssize_t got = ::pread(fd, data, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    return true;
}

bool pwriteAll(int fd, const std::uint8_t* data, std::size_t size, std::uint64_t at) {
    while (size > 0) {
        ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
        at += static_cast<std::uint64_t>(put);
    }
    return true;
}

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24; }

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::uintmax_t most) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size > most) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) return std::nullopt;
    return text;
}

void flushFolder(const std::filesystem::path& folder) {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

}  // namespace

// The log's descriptor. Lookups hold it by reference while they read; it closes when the last holder
// lets go, so a read that a compaction or an emptying overtakes never meets a closed or reused number.
struct TileStore::LogFile {
    int fd = -1;
    explicit LogFile(int descriptor) : fd(descriptor) {}
    ~LogFile() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint32_t TileStore::clock() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(dispatch::wallNow().time_since_epoch()).count();
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, UINT32_MAX));
}

std::shared_ptr<TileStore> TileStore::make(std::filesystem::path folder) { return make(std::move(folder), Environment{}); }

std::shared_ptr<TileStore> TileStore::make(std::filesystem::path folder, Environment environment) {
    return std::shared_ptr<TileStore>(new TileStore(std::move(folder), std::move(environment)));
}

TileStore::TileStore(std::filesystem::path folder, Environment environment)
    : io_(dispatch::makeSerialQueue("kestrelon.tilestore")), directory_(std::move(folder)), env_(std::move(environment)),
      lastExpiry_(dispatch::wallNow()) {}

TileStore::~TileStore() = default;

void TileStore::note(const std::string& sentence) const {
    if (env_.detailedLogging && env_.detailedLogging()) log::write("tile store", sentence);
}

std::int64_t TileStore::sizeSetting() const { return env_.sizeSettingMB ? env_.sizeSettingMB() : 512; }

std::optional<std::vector<std::uint8_t>> TileStore::loadKey() {
    Keychain& keychain = env_.keychain ? *env_.keychain : Keychain::shared();
    auto item = keychain.read(kAccount, kService);
    if (!item) {
        // A locked or silent keyring: the key may exist, so none is made over it.
        note(fmt::format("no key (keychain {}), nothing kept", item.error().code));
        return std::nullopt;
    }
    if (!*item) {
        auto fresh = crypto::randomBytes(32);
        if (!fresh) return std::nullopt;
        std::string secret(fresh->begin(), fresh->end());
        if (auto saved = keychain.write(kAccount, secret, kService); !saved) {
            note(fmt::format("key not saved (keychain {}), nothing kept", saved.error().code));
            return std::nullopt;
        }
        note("new key");
        return std::move(*fresh);
    }
    if ((*item)->size() != 32) {
        note("no key (keychain 0), nothing kept");
        return std::nullopt;
    }
    return std::vector<std::uint8_t>((*item)->begin(), (*item)->end());
}

std::string TileStore::loadStoreID() {
    auto path = directory_ / "store.id";
    if (auto text = readSmallFile(path, 64); text && validStoreID(*text)) return *text;
    auto random = crypto::randomBytes(16);
    if (!random) return {};
    std::string id;
    for (std::uint8_t b : *random) id += fmt::format("{:02x}", b);
    if (!paths::writeAtomically(path, id, 0600)) return {};
    return id;
}

void TileStore::loadEpochs() {
    Epochs read;
    // An epochs file holds a line per machine (at most 65,535 short lines).
    if (auto text = readSmallFile(directory_ / "store.epochs", 2u << 20)) read = parseEpochs(*text);
    std::lock_guard guard(lock_);
    epochs_ = std::move(read.epochs);
    nextEpoch_ = read.next;
    epochsDirty_ = false;
}

void TileStore::saveEpochs() {
    std::string text;
    {
        std::lock_guard guard(lock_);
        if (!epochsDirty_) return;
        epochsDirty_ = false;
        text = formatEpochs(Epochs{epochs_, nextEpoch_});
    }
    (void)paths::writeAtomically(directory_ / "store.epochs", text, 0600);
}

void TileStore::newEpoch(std::uint16_t machine) {
    epochs_[machine] = nextEpoch_;
    nextEpoch_ += 1;  // wraps to 0 after the largest
    epochsDirty_ = true;
}

void TileStore::account(const Entry& entry, int sign) {
    std::int64_t d = sign * (static_cast<std::int64_t>(entry.length) + 4);
    liveBytes_ += d;
    std::int64_t count = machineBytes_[entry.machine] + d;
    if (count > 0) {
        machineBytes_[entry.machine] = count;
    } else {
        machineBytes_.erase(entry.machine);
    }
}

void TileStore::putEntry(std::uint64_t hash, const Entry& entry) {
    if (auto it = entries_.find(hash); it != entries_.end()) account(it->second, -1);
    entries_[hash] = entry;
    account(entry, +1);
}

void TileStore::removeEntry(std::uint64_t hash) {
    auto it = entries_.find(hash);
    if (it == entries_.end()) return;
    account(it->second, -1);
    entries_.erase(it);
    dirty_ = true;
}

void TileStore::openIfNeeded() {
    {
        std::lock_guard guard(lock_);
        if (opened_) return;
        opened_ = true;
    }
    auto t0 = std::chrono::steady_clock::now();
    (void)paths::ensureDirectory(directory_, 0700);
    auto key = loadKey();
    if (!key) {
        std::lock_guard guard(lock_);
        failedToOpen_ = true;
        return;
    }
    auto logPath = directory_ / "tiles.log";
    int fd = ::open(logPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        note(fmt::format("can't open {} (error {})", logPath.string(), errno));
        std::lock_guard guard(lock_);
        failedToOpen_ = true;
        return;
    }
    auto log = std::make_shared<LogFile>(fd);
    struct stat info {};
    std::uint64_t end = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    if (end == 0) {
        std::error_code ignored;
        std::filesystem::remove(directory_ / "store.id", ignored);
        std::filesystem::remove(directory_ / "store.epochs", ignored);
    }
    std::string id = loadStoreID();
    loadEpochs();
    std::uint64_t start = 0;
    {
        std::lock_guard guard(lock_);
        id_ = id;
        key_ = key;
        log_ = log;
        fileEnd_ = static_cast<std::int64_t>(end);
        // The index holds at most 14 bytes per machine and 23 per record the log can hold.
        std::uintmax_t largestIndex = 64 + 14 * 65535 + 23 * (end / 48) + kSealOverhead;
        bool used = false;
        if (auto box = readSmallFile(directory_ / "tiles.index", largestIndex)) {
            ByteView boxView(reinterpret_cast<const std::uint8_t*>(box->data()), box->size());
            if (auto plain = tilestore::open(*key_, boxView)) {
                if (auto index = parseIndex(*plain); index && index->logEnd <= end) {
                    entries_.clear();
                    machineBytes_.clear();
                    liveBytes_ = 0;
                    machines_ = std::move(index->machines);
                    for (auto& [hash, e] : index->entries) putEntry(hash, e);
                    start = index->logEnd;
                    used = true;
                }
            }
        }
        if (!used) {
            entries_.clear();
            machines_.clear();
            machineBytes_.clear();
            liveBytes_ = 0;
        }
    }
    std::int64_t readBackCount = readBack(start, end);
    std::size_t tiles, machineCount;
    std::int64_t live;
    {
        std::lock_guard guard(lock_);
        ready_ = true;
        tiles = entries_.size();
        live = liveBytes_;
        machineCount = machines_.size();
    }
    expire();
    enforceLimit();
    std::weak_ptr<TileStore> weak = weak_from_this();
    timer_ = dispatch::RepeatingTimer(*io_, std::chrono::seconds(60), [weak] {
        if (auto self = weak.lock()) self->tick();
    });
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    note(fmt::format("{} tiles ({} read back from the log), {:.1f} MB of {} MB, {} remote Macs, opened in {:.0f} ms", tiles, readBackCount,
                     static_cast<double>(live) / kMiB, std::max<std::int64_t>(sizeSetting(), 0), machineCount, ms));
}

std::int64_t TileStore::readBack(std::uint64_t start, std::uint64_t end) {
    std::shared_ptr<LogFile> log;
    std::optional<std::vector<std::uint8_t>> key;
    {
        std::lock_guard guard(lock_);
        log = log_;
        key = key_;
    }
    if (start >= end || !key || !log) return 0;
    std::uint32_t t = clock();
    std::uint64_t p = start;
    std::int64_t count = 0;
    std::vector<std::uint8_t> box;
    while (true) {
        std::uint8_t head[4];
        if (p + 4 > end || !preadAll(log->fd, head, 4, p)) break;
        std::uint32_t length = le32(head);
        if (length < kSmallestBox || length > kLargestBox || p + 4 + length > end || p + 4 + length > kLargestLog) break;
        box.resize(length);
        if (!preadAll(log->fd, box.data(), length, p + 4)) break;
        auto plain = tilestore::open(*key, box);
        if (!plain) break;
        auto record = parseRecord(*plain);
        if (!record) break;
        {
            std::lock_guard guard(lock_);
            putEntry(record->hash, Entry{static_cast<std::uint32_t>(p + 4), length, t, record->machine,
                                         static_cast<std::uint8_t>(record->flags & 2)});
            dirty_ = true;
        }
        p += 4 + length;
        ++count;
    }
    if (p < end) {
        if (::ftruncate(log->fd, static_cast<off_t>(p)) == 0) {
            std::lock_guard guard(lock_);
            fileEnd_ = static_cast<std::int64_t>(p);
            dirty_ = true;
        }
        note(fmt::format("log cut off at {} of {} bytes (damaged or another key's)", p, end));
    }
    return count;
}

void TileStore::append(const std::vector<Item>& items, std::uint16_t m, const std::function<void(std::int64_t, std::int64_t)>& completion) {
    std::shared_ptr<LogFile> log;
    std::vector<std::uint8_t> key;
    std::uint64_t E;
    {
        std::lock_guard guard(lock_);
        if (!ready_ || !key_ || !log_) return;
        key = *key_;
        log = log_;
        E = static_cast<std::uint64_t>(fileEnd_);
    }
    std::uint32_t t = clock();
    std::vector<std::uint8_t> buffer;
    struct Pending {
        std::uint64_t hash;
        Entry entry;
    };
    std::vector<Pending> pending;
    std::unordered_map<std::uint64_t, bool> seen;
    for (const Item& item : items) {
        if (!seen.emplace(item.hash, true).second) continue;
        // A record keeps its side in one byte; the codec's tiles are far smaller.
        if (item.w < 0 || item.w > 255 || item.h < 0 || item.h > 255) continue;
        {
            std::lock_guard guard(lock_);
            if (auto it = entries_.find(item.hash); it != entries_.end()) {
                it->second.lastUse = t;
                if (it->second.machine != m) it->second.flags |= 1;
                dirty_ = true;
                if (!((it->second.flags & 2) && !item.fine)) continue;
            }
        }
        Record record;
        record.hash = item.hash;
        record.flags = item.fine ? 2 : 0;
        record.width = static_cast<std::uint8_t>(item.w);
        record.height = static_cast<std::uint8_t>(item.h);
        record.machine = m;
        if (item.pixels && item.pixels->size() == static_cast<std::size_t>(item.w * item.h)) {
            std::vector<std::uint8_t> code;
            encodeQOI(reinterpret_cast<const std::uint8_t*>(item.pixels->data()), static_cast<std::size_t>(item.w) * 4, 0, 0,
                      static_cast<int>(item.w), static_cast<int>(item.h), code);
            std::uint32_t size = static_cast<std::uint32_t>(code.size());
            record.payload = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size >> 16),
                              static_cast<std::uint8_t>(size >> 24)};
            record.payload.insert(record.payload.end(), code.begin(), code.end());
            record.op = 8;
        } else {
            record.payload = item.content;
            record.op = item.op;
        }
        // An empty payload would make a record that reading back refuses, and with it every record
        // written after it; such an item is not kept.
        if (record.payload.empty()) continue;
        auto box = seal(key, recordPlaintext(record));
        if (!box || box->size() > kLargestBox) continue;
        std::uint32_t length = static_cast<std::uint32_t>(box->size());
        for (int i = 0; i < 4; ++i) buffer.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
        pending.push_back({item.hash, Entry{static_cast<std::uint32_t>(E + buffer.size()), length, t, m, record.flags}});
        buffer.insert(buffer.end(), box->begin(), box->end());
    }
    if (buffer.empty()) return;
    if (E + buffer.size() > kLargestLog) return;
    if (!pwriteAll(log->fd, buffer.data(), buffer.size(), E)) {
        note(fmt::format("write failed (error {})", errno));
        return;
    }
    {
        std::lock_guard guard(lock_);
        for (Pending& p : pending) {
            if (auto it = entries_.find(p.hash); it != entries_.end()) {
                p.entry.machine = it->second.machine;
                p.entry.flags |= it->second.flags & 1;
            }
            putEntry(p.hash, p.entry);
        }
        fileEnd_ = static_cast<std::int64_t>(E + buffer.size());
        dirty_ = true;
    }
    if (completion) completion(static_cast<std::int64_t>(pending.size()), static_cast<std::int64_t>(buffer.size()));
    enforceLimit();
}

void TileStore::saveIndex() {
    Bytes plain;
    std::vector<std::uint8_t> key;
    std::shared_ptr<LogFile> log;
    {
        std::lock_guard guard(lock_);
        if (!ready_ || !dirty_ || !key_) return;
        Index index;
        index.logEnd = static_cast<std::uint64_t>(fileEnd_);
        index.machines = machines_;
        index.entries = entries_;
        plain = indexPlaintext(index);
        dirty_ = false;
        key = *key_;
        log = log_;
    }
    // The records the index names must be on disk before the index that names them.
    if (log) ::fdatasync(log->fd);
    auto box = seal(key, plain);
    if (!box) return;
    std::string_view data(reinterpret_cast<const char*>(box->data()), box->size());
    if (auto written = paths::writeAtomically(directory_ / "tiles.index", data, 0600); !written) {
        note("index not written: " + written.error().message);
    }
}

std::optional<TileStore::Found> TileStore::lookup(std::uint64_t hash, std::int64_t w, std::int64_t h, std::uint16_t machine) {
    Entry noted;
    std::shared_ptr<LogFile> log;
    std::vector<std::uint8_t> key;
    {
        std::lock_guard guard(lock_);
        if (!ready_ || !key_ || !log_) return std::nullopt;
        auto it = entries_.find(hash);
        if (it == entries_.end()) return std::nullopt;
        noted = it->second;
        it->second.lastUse = clock();
        if (it->second.machine != machine) it->second.flags |= 1;
        dirty_ = true;
        log = log_;
        key = *key_;
    }
    auto damaged = [&]() -> std::optional<Found> {
        {
            std::lock_guard guard(lock_);
            if (auto it = entries_.find(hash); it != entries_.end() && it->second.offset == noted.offset) removeEntry(hash);
        }
        note("tile damaged, dropped");
        return std::nullopt;
    };
    if (noted.length > kLargestBox) return damaged();
    std::vector<std::uint8_t> box(noted.length);
    if (!preadAll(log->fd, box.data(), box.size(), noted.offset)) return damaged();
    auto plain = tilestore::open(key, box);
    if (!plain) return damaged();
    auto record = parseRecord(*plain);
    if (!record || record->hash != hash) return damaged();
    if (record->width != w || record->height != h) return std::nullopt;
    return Found{record->op, std::move(record->payload), noted.lastUse, (record->flags & 2) != 0};
}

Result<std::uint16_t> TileStore::machineNumber(std::string_view remoteID) {
    std::uint64_t k = machineKey(remoteID);
    std::lock_guard guard(lock_);
    if (!ready_) return failure("the tile store is not open");
    dirty_ = true;
    if (auto it = machines_.find(k); it != machines_.end()) {
        it->second.lastSeen = clock();
        return it->second.number;
    }
    std::vector<bool> taken(65536, false);
    for (auto& [key, m] : machines_) taken[m.number] = true;
    for (std::uint32_t n = 1; n <= 65535; ++n) {
        if (taken[n]) continue;
        machines_[k] = Machine{static_cast<std::uint16_t>(n), clock()};
        newEpoch(static_cast<std::uint16_t>(n));
        return static_cast<std::uint16_t>(n);
    }
    return failure("every machine number is taken");
}

std::string TileStore::clientStoreID(std::uint16_t machine) {
    std::uint32_t epoch;
    std::string id;
    {
        std::lock_guard guard(lock_);
        if (!epochs_.contains(machine)) newEpoch(machine);
        epoch = epochs_[machine];
        id = id_;
    }
    saveEpochs();
    if (id.empty()) return {};
    return id + fmt::format("{:08x}", epoch);
}

void TileStore::markUsed(const std::vector<std::uint64_t>& hashes, std::uint16_t m) {
    std::uint32_t t = clock();
    std::lock_guard guard(lock_);
    for (std::uint64_t hash : hashes) {
        auto it = entries_.find(hash);
        if (it == entries_.end()) continue;
        it->second.lastUse = t;
        if (it->second.machine != m) it->second.flags |= 1;
        dirty_ = true;
    }
}

void TileStore::expire() {
    std::uint32_t t = clock();
    // Before February 1970 the cutoff would wrap to the far future and drop everything: no expiry.
    if (t < kThirtyDays) return;
    std::uint32_t cutoff = t - kThirtyDays;
    std::size_t dropped = 0;
    {
        std::lock_guard guard(lock_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->second.lastUse < cutoff) {
                account(it->second, -1);
                it = entries_.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        bool machinesWent = std::erase_if(machines_, [&](const auto& pair) { return pair.second.lastSeen < cutoff; }) > 0;
        if (dropped > 0 || machinesWent) dirty_ = true;
    }
    if (dropped > 0) note(fmt::format("{} tiles unused for 30 days dropped", dropped));
}

void TileStore::tick() {
    if (dispatch::wallNow() - lastExpiry_ > std::chrono::seconds(86400)) {
        expire();
        lastExpiry_ = dispatch::wallNow();
    }
    saveIndex();
}

std::map<std::uint16_t, std::int64_t> TileStore::limitTargets(const std::map<std::uint16_t, std::int64_t>& held,
                                                             const std::map<std::uint16_t, std::int64_t>& active, std::int64_t settingMB) {
    std::map<std::uint16_t, std::int64_t> targets;
    std::int64_t C = settingMB * kMiB;
    std::int64_t P = std::min<std::int64_t>(C, 256 * kMiB);
    for (auto& [m, count] : held) targets[m] = count <= P ? count : 3 * P / 4;
    std::int64_t sum = 0;
    for (auto& [m, target] : targets) sum += target;
    if (sum > C) {
        std::vector<std::pair<std::int64_t, std::uint16_t>> order;
        for (auto& [m, target] : targets) order.emplace_back(target, m);
        std::sort(order.begin(), order.end());
        std::int64_t budget = 3 * C / 4;
        std::int64_t left = static_cast<std::int64_t>(order.size());
        for (auto& [target, m] : order) {
            std::int64_t share = std::min(budget / left, target);
            targets[m] = share;
            budget -= share;
            --left;
        }
    }
    for (auto& [m, count] : active) {
        if (count >= 1) {
            if (auto it = held.find(m); it != held.end()) targets[m] = it->second;
        }
    }
    return targets;
}

void TileStore::enforceLimit() {
    std::int64_t S = sizeSetting();
    if (S < 0 || S > INT64_MAX / kMiB || S * kMiB <= 0) return;
    std::int64_t C = S * kMiB, P = std::min<std::int64_t>(C, 256 * kMiB);
    std::size_t dropped = 0;
    bool compactNow;
    std::int64_t live;
    {
        std::lock_guard guard(lock_);
        if (!ready_) return;
        bool over = liveBytes_ > C || std::any_of(machineBytes_.begin(), machineBytes_.end(), [&](auto& p) { return p.second > P; });
        if (over) {
            auto targets = limitTargets(machineBytes_, active_, S);
            std::map<std::uint16_t, std::vector<std::tuple<std::uint32_t, std::uint64_t, std::int64_t>>> candidates;
            for (auto& [hash, e] : entries_) {
                std::int64_t target = targets.contains(e.machine) ? targets[e.machine] : 0;
                std::int64_t heldBytes = machineBytes_.contains(e.machine) ? machineBytes_[e.machine] : 0;
                if (heldBytes > target) candidates[e.machine].emplace_back(e.lastUse, hash, static_cast<std::int64_t>(e.length) + 4);
            }
            for (auto& [m, list] : candidates) {
                std::int64_t W = machineBytes_[m];
                std::int64_t target = targets.contains(m) ? targets[m] : 0;
                std::sort(list.begin(), list.end());
                bool lost = false;
                for (auto& [lastUse, hash, size] : list) {
                    if (W <= target) break;
                    removeEntry(hash);
                    W -= size;
                    ++dropped;
                    lost = true;
                }
                if (lost) newEpoch(m);
            }
        }
        std::int64_t dead = fileEnd_ - liveBytes_;
        compactNow = dead >= 1048577 && (fileEnd_ > C || dead > std::max<std::int64_t>(liveBytes_ / 2, 16777216));
        live = liveBytes_;
    }
    if (dropped > 0) {
        note(fmt::format("{} tiles dropped to stay within {} MB ({} MB for one remote Mac), {:.1f} MB kept", dropped, S, P / kMiB,
                         static_cast<double>(live) / kMiB));
    }
    saveEpochs();
    if (compactNow) compact();
}

void TileStore::compact() {
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::pair<std::uint64_t, Entry>> pairs;
    std::shared_ptr<LogFile> old;
    std::int64_t E0;
    {
        std::lock_guard guard(lock_);
        if (!log_) return;
        pairs.assign(entries_.begin(), entries_.end());
        old = log_;
        E0 = fileEnd_;
    }
    std::sort(pairs.begin(), pairs.end(), [](auto& a, auto& b) { return a.second.offset < b.second.offset; });
    auto newPath = directory_ / "tiles.log.new";
    int fd = ::open(newPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    auto fresh = std::make_shared<LogFile>(fd);
    std::unordered_map<std::uint64_t, Entry> rebuilt;
    rebuilt.reserve(pairs.size());
    std::vector<std::uint8_t> buffer, record;
    std::uint64_t w = 0;
    bool ok = true;
    auto flush = [&] {
        if (ok && !buffer.empty()) ok = pwriteAll(fd, buffer.data(), buffer.size(), w - buffer.size());
        buffer.clear();
    };
    for (auto& [hash, e] : pairs) {
        if (!ok) break;
        if (e.offset < 4 || e.length > kLargestBox) continue;
        record.resize(static_cast<std::size_t>(e.length) + 4);
        if (!preadAll(old->fd, record.data(), record.size(), e.offset - 4)) continue;
        Entry moved = e;
        moved.offset = static_cast<std::uint32_t>(w + 4);
        rebuilt[hash] = moved;
        buffer.insert(buffer.end(), record.begin(), record.end());
        w += record.size();
        if (buffer.size() >= 4u << 20) flush();
    }
    flush();
    auto logPath = directory_ / "tiles.log";
    // The old index describes the old log's layout. Should the process die after the rename and before
    // the new checkpoint, an old index whose log end happens to lie within the new log would be taken
    // for it and reading back would start inside a record and cut the log there. So the index goes
    // first (a crash then finds the old log without an index and reads it back whole).
    auto unlinkIndex = [&] {
        if (::unlink((directory_ / "tiles.index").c_str()) != 0 && errno != ENOENT) return false;
        flushFolder(directory_);
        return true;
    };
    if (ok && ::fsync(fd) == 0 && unlinkIndex() && ::rename(newPath.c_str(), logPath.c_str()) == 0) {
        flushFolder(directory_);
        {
            std::lock_guard guard(lock_);
            auto before = std::move(entries_);
            entries_.clear();
            machineBytes_.clear();
            liveBytes_ = 0;
            for (auto& [hash, e] : rebuilt) {
                auto it = before.find(hash);
                if (it == before.end()) continue;  // removed meanwhile
                Entry kept = e;
                kept.lastUse = it->second.lastUse;
                kept.flags = it->second.flags;
                entries_[hash] = kept;
                account(kept, +1);
            }
            log_ = fresh;
            fileEnd_ = static_cast<std::int64_t>(w);
            dirty_ = true;
        }
        saveIndex();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        note(fmt::format("log rewritten, {:.1f} MB \u2192 {:.1f} MB in {:.0f} ms", static_cast<double>(E0) / kMiB,
                         static_cast<double>(w) / kMiB, ms));
        return;
    }
    int error = errno;
    fresh.reset();
    std::error_code ignored;
    std::filesystem::remove(newPath, ignored);
    note(fmt::format("compaction failed (error {})", error));
}

void TileStore::empty() {
    {
        std::lock_guard guard(lock_);
        ready_ = false;
        entries_.clear();
        machineBytes_.clear();
        liveBytes_ = 0;
        log_.reset();  // closes once no lookup holds it
        opened_ = true;
    }
    timer_.cancel();
    std::error_code ignored;
    for (const char* name : {"tiles.log", "tiles.index", "tiles.log.new", "store.id"}) std::filesystem::remove(directory_ / name, ignored);
    note("emptied");
}

TileStore::Summaries TileStore::buildSummary(std::uint16_t machine) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> own, shared;
    {
        std::lock_guard guard(lock_);
        if (!ready_) return {};
        for (auto& [hash, e] : entries_) {
            std::uint64_t key = (e.flags & 2) ? hash ^ kFineKeyMask : hash;
            if (e.machine == machine) {
                own.emplace_back(key, e.lastUse);
            } else if (e.flags & 1) {
                shared.emplace_back(key, e.lastUse);
            }
        }
    }
    auto newestFirst = [](auto& list) { std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.second > b.second; }); };
    if (shared.size() > 32768) {
        newestFirst(shared);
        shared.resize(32768);
    }
    bool ownSorted = false;
    if (own.size() + shared.size() > 131072) {
        newestFirst(own);
        ownSorted = true;
        own.resize(131072 - shared.size());
    }
    std::size_t n = own.size() + shared.size();
    if (n == 0) return {};
    Summaries out;
    out.summary = TileSummary::sized(n);
    for (auto& [key, lastUse] : own) out.summary->insert(key);
    for (auto& [key, lastUse] : shared) out.summary->insert(key);
    if (n > 12288 && !own.empty()) {
        if (!ownSorted) newestFirst(own);
        std::size_t q = std::min<std::size_t>(own.size(), 6144);
        out.quick = TileSummary::sized(q);
        for (std::size_t i = 0; i < q; ++i) out.quick->insert(own[i].first);
    }
    out.ownTiles = static_cast<std::int64_t>(own.size());
    return out;
}

void TileStore::requestClient(std::string remoteID, std::function<void(std::shared_ptr<Client>)> completion) {
    io_->async([self = shared_from_this(), remoteID = std::move(remoteID), completion = std::move(completion)]() mutable {
        self->openIfNeeded();
        auto number = self->machineNumber(remoteID);
        if (!number) {
            dispatch::mainQueue().async([completion = std::move(completion)] { completion(nullptr); });
            return;
        }
        auto client = std::make_shared<Client>(self, *number);
        client->storeID = self->clientStoreID(*number);
        auto summaries = self->buildSummary(*number);
        dispatch::mainQueue().async([client, summaries = std::move(summaries), completion = std::move(completion)]() mutable {
            client->summary = std::move(summaries.summary);
            client->quick = std::move(summaries.quick);
            client->ownTiles = summaries.ownTiles;
            completion(client);
        });
    });
}

void TileStore::put(std::vector<Item> items, std::uint16_t machine, std::function<void(std::int64_t, std::int64_t)> completion) {
    io_->async([self = shared_from_this(), items = std::move(items), machine, completion = std::move(completion)] {
        self->append(items, machine, completion);
    });
}

void TileStore::touch(std::vector<std::uint64_t> hashes, std::uint16_t machine) {
    io_->async([self = shared_from_this(), hashes = std::move(hashes), machine] { self->markUsed(hashes, machine); });
}

TileStore::Facts TileStore::facts() const {
    std::lock_guard guard(lock_);
    return Facts{ready_, failedToOpen_, dirty_, entries_.size(), machines_.size(), liveBytes_, fileEnd_, id_, machineBytes_, epochs_, nextEpoch_};
}

std::optional<TileStore::Entry> TileStore::entry(std::uint64_t hash) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(hash);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void TileStore::setActive(std::uint16_t machine, std::int64_t delta) {
    std::lock_guard guard(lock_);
    std::int64_t count = active_[machine] + delta;
    if (count > 0) {
        active_[machine] = count;
    } else {
        active_.erase(machine);
    }
}

TileStore::Client::Client(std::shared_ptr<TileStore> s, std::uint16_t m) : store(std::move(s)), machine(m) { store->setActive(machine, +1); }

TileStore::Client::~Client() {
    store->setActive(machine, -1);
    std::weak_ptr<TileStore> weak = store;
    store->io().async([weak] {
        if (auto s = weak.lock()) s->enforceLimit();
    });
}

void TileStore::Client::noteLookup(bool found, std::uint32_t lastUse) {
    std::lock_guard guard(lock_);
    if (!found) {
        ++counts_.missing;
        return;
    }
    ++counts_.found;
    std::int64_t age = static_cast<std::int64_t>(clock()) - static_cast<std::int64_t>(lastUse);
    if (age < 86400) {
        ++counts_.day;
    } else if (age < 604800) {
        ++counts_.week;
    }
}

void TileStore::Client::noteKept(std::int64_t count, std::int64_t bytes) {
    std::lock_guard guard(lock_);
    counts_.kept += count;
    counts_.keptBytes += bytes;
}

void TileStore::Client::refreshSummary(std::function<void()> completion) {
    std::weak_ptr<Client> weak = weak_from_this();
    store->io().async([weak, completion = std::move(completion)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto summaries = self->store->buildSummary(self->machine);
        dispatch::mainQueue().async([weak, summaries = std::move(summaries), completion = std::move(completion)]() mutable {
            if (auto client = weak.lock()) {
                client->summary = std::move(summaries.summary);
                client->quick = std::move(summaries.quick);
                client->ownTiles = summaries.ownTiles;
            }
            if (completion) completion();
        });
    });
}

TileStore::Client::Counts TileStore::Client::takeCounts() {
    std::lock_guard guard(lock_);
    return std::exchange(counts_, Counts{});
}

}  // namespace kn
