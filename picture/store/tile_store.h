#pragma once
// The viewer's tile store: screen tiles received from remote computers, kept sealed on disk so that a
// later session can name a tile by its hash instead of receiving it again. One folder: an append-only
// log of sealed records ("tiles.log"), a sealed index checkpoint ("tiles.index"), the store identity
// ("store.id") and per-computer epochs ("store.epochs").
//
// File work runs on the store's serial queue (io()); lookups run on the caller's thread and read the
// log through a reference to its descriptor, which closes when the last reader lets go.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "picture/store/tile_records.h"
#include "picture/store/tile_summary.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class Keychain;

class TileStore : public std::enable_shared_from_this<TileStore> {
public:
    using Entry = tilestore::Entry;
    using Machine = tilestore::Machine;

    struct Item {
        std::uint64_t hash = 0;
        bool fine = false;
        std::int64_t w = 0, h = 0;
        std::uint8_t op = 0;
        std::vector<std::uint8_t> content;
        std::optional<std::vector<std::uint32_t>> pixels;
    };
    struct Found {
        std::uint8_t op = 0;
        std::vector<std::uint8_t> content;
        std::uint32_t lastUse = 0;
        bool fine = false;
    };
    struct Summaries {
        std::optional<TileSummary> summary, quick;
        std::int64_t ownTiles = 0;
    };
    // What the store asks of its surroundings; tests give their own.
    struct Environment {
        Keychain* keychain = nullptr;                    // the process's keychain when none
        std::function<std::int64_t()> sizeSettingMB;     // "tileStoreMB"; 512 when unset
        std::function<bool()> detailedLogging;           // operator accounts: the log lines
    };

    class Client;

    static std::shared_ptr<TileStore> make(std::filesystem::path folder, Environment environment);
    static std::shared_ptr<TileStore> make(std::filesystem::path folder);
    ~TileStore();

    dispatch::Queue& io() { return *io_; }
    const std::filesystem::path& directory() const { return directory_; }

    // On io: opens the store once; a client for the remote computer, or none, on the main queue.
    void requestClient(std::string remoteID, std::function<void(std::shared_ptr<Client>)> completion);

    // Any thread.
    std::optional<Found> lookup(std::uint64_t hash, std::int64_t w, std::int64_t h, std::uint16_t machine);
    // Enqueued on io.
    void put(std::vector<Item> items, std::uint16_t machine, std::function<void(std::int64_t, std::int64_t)> completion);
    void touch(std::vector<std::uint64_t> hashes, std::uint16_t machine);

    // The steps themselves, to be run on io (tests call them directly).
    void openIfNeeded();
    Result<std::uint16_t> machineNumber(std::string_view remoteID);
    std::string clientStoreID(std::uint16_t machine);
    void append(const std::vector<Item>& items, std::uint16_t machine, const std::function<void(std::int64_t, std::int64_t)>& completion);
    std::int64_t readBack(std::uint64_t start, std::uint64_t end);
    void saveIndex();
    void enforceLimit();
    void compact();
    void expire();
    void tick();
    void markUsed(const std::vector<std::uint64_t>& hashes, std::uint16_t machine);
    Summaries buildSummary(std::uint16_t machine);
    void empty();

    // The store clock: whole seconds since 1970 of the dispatch wall clock, clamped to u32.
    static std::uint32_t clock();

    // What tests look at (under the lock).
    struct Facts {
        bool ready = false, failedToOpen = false, dirty = false;
        std::size_t entries = 0, machines = 0;
        std::int64_t liveBytes = 0, fileEnd = 0;
        std::string id;
        std::map<std::uint16_t, std::int64_t> machineBytes;
        std::map<std::uint16_t, std::uint32_t> epochs;
        std::uint32_t nextEpoch = 0;
    };
    Facts facts() const;
    std::optional<Entry> entry(std::uint64_t hash) const;
    void setActive(std::uint16_t machine, std::int64_t delta);

    // The size limit's arithmetic: the bytes each machine may keep, given what each holds, which are in
    // use, and the setting (MB). Machines absent from the answer keep nothing.
    static std::map<std::uint16_t, std::int64_t> limitTargets(const std::map<std::uint16_t, std::int64_t>& held,
                                                              const std::map<std::uint16_t, std::int64_t>& active, std::int64_t settingMB);

    struct LogFile;

private:
    TileStore(std::filesystem::path folder, Environment environment);
    std::optional<std::vector<std::uint8_t>> loadKey();
    std::string loadStoreID();
    void loadEpochs();
    void saveEpochs();
    void newEpoch(std::uint16_t machine);  // under the lock
    void putEntry(std::uint64_t hash, const Entry& entry);  // under the lock
    void removeEntry(std::uint64_t hash);                   // under the lock
    void account(const Entry& entry, int sign);             // under the lock
    void note(const std::string& sentence) const;
    std::int64_t sizeSetting() const;

    std::shared_ptr<dispatch::Queue> io_;
    std::filesystem::path directory_;
    Environment env_;

    mutable std::mutex lock_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::unordered_map<std::uint64_t, Machine> machines_;
    std::map<std::uint16_t, std::int64_t> machineBytes_;
    std::int64_t liveBytes_ = 0;
    std::int64_t fileEnd_ = 0;
    std::shared_ptr<LogFile> log_;
    std::optional<std::vector<std::uint8_t>> key_;
    bool ready_ = false, dirty_ = false, failedToOpen_ = false, opened_ = false;
    dispatch::RepeatingTimer timer_;
    dispatch::WallTime lastExpiry_;
    std::map<std::uint16_t, std::uint32_t> epochs_;
    std::uint32_t nextEpoch_ = 1;
    bool epochsDirty_ = false;
    std::map<std::uint16_t, std::int64_t> active_;
    std::string id_;
};

// One screen session's hold on the store for one remote computer.
class TileStore::Client : public std::enable_shared_from_this<TileStore::Client> {
public:
    Client(std::shared_ptr<TileStore> store, std::uint16_t machine);
    ~Client();
    struct Counts {
        std::int64_t found = 0, day = 0, week = 0, missing = 0, kept = 0, keptBytes = 0;
        bool operator==(const Counts&) const = default;
    };
    void noteLookup(bool found, std::uint32_t lastUse);
    void noteKept(std::int64_t count, std::int64_t bytes);
    Counts takeCounts();
    // The summaries built anew on the store's queue (after one was sent, the peer knows the tiles
    // kept since); they replace `summary`, `quick` and `ownTiles` on the main queue, then the
    // completion runs there.
    void refreshSummary(std::function<void()> completion = nullptr);

    const std::shared_ptr<TileStore> store;
    const std::uint16_t machine;
    // Main queue.
    std::optional<TileSummary> summary, quick;
    std::int64_t ownTiles = 0;
    std::string storeID;

private:
    std::mutex lock_;
    Counts counts_;
};

}  // namespace kn
