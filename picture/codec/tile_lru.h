#pragma once
// A fixed-capacity least-recently-used map from 64-bit tile keys to values, on preallocated arrays and a
// doubly linked list of slot indices.
//
// The host keeps one of keys and the viewer one of contents. They are never compared: they stay equal
// only because both ends run the same order-changing operations (get, set, insert) on the same keys in
// the same order, so every tie-break here (which slot a new entry takes, which entry is evicted, what a
// second insert of a present key does) is part of the wire contract and must not change. peek and update
// change no order and may be used at one end only.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kn {

template <class Value>
class TileLRU {
public:
    explicit TileLRU(std::int64_t capacity = 1)
        : capacity_(capacity < 1 ? 1 : capacity),
          keys_(static_cast<std::size_t>(capacity_), 0),
          values_(static_cast<std::size_t>(capacity_)),
          prev_(static_cast<std::size_t>(capacity_), -1),
          next_(static_cast<std::size_t>(capacity_), -1) {
        slots_.reserve(static_cast<std::size_t>(capacity_));
    }

    std::int64_t capacity() const { return capacity_; }
    std::int64_t used() const { return used_; }
    std::int64_t inserts() const { return inserts_; }
    std::int32_t head() const { return head_; }
    std::int32_t tail() const { return tail_; }

    // Recency walk: from head() along next() to -1.
    std::int32_t next(std::int32_t slot) const { return next_[static_cast<std::size_t>(slot)]; }
    std::uint64_t keyAt(std::int32_t slot) const { return keys_[static_cast<std::size_t>(slot)]; }
    const std::optional<Value>& valueAt(std::int32_t slot) const { return values_[static_cast<std::size_t>(slot)]; }
    // Replaces a value in place during a walk; the order stays.
    void replaceAt(std::int32_t slot, Value value) { values_[static_cast<std::size_t>(slot)] = std::move(value); }

    std::optional<Value> peek(std::uint64_t key) const {
        auto it = slots_.find(key);
        if (it == slots_.end()) {
            return std::nullopt;
        }
        return values_[static_cast<std::size_t>(it->second)];
    }

    std::optional<Value> get(std::uint64_t key) {
        auto it = slots_.find(key);
        if (it == slots_.end()) {
            return std::nullopt;
        }
        const std::int32_t slot = it->second;
        if (slot != head_) {
            unlink(slot);
            pushFront(slot);
        }
        return values_[static_cast<std::size_t>(slot)];
    }

    // Does not look for the key first: a key inserted twice leaves its older slot in the list, and when
    // that slot is evicted the key leaves the map although its newer slot remains (both ends agree).
    std::optional<std::uint64_t> insert(std::uint64_t key, Value value) {
        std::int32_t slot;
        std::optional<std::uint64_t> evicted;
        if (used_ < capacity_) {
            slot = static_cast<std::int32_t>(used_);
            ++used_;
        } else {
            slot = tail_;
            unlink(slot);
            evicted = keys_[static_cast<std::size_t>(slot)];
            slots_.erase(*evicted);
        }
        keys_[static_cast<std::size_t>(slot)] = key;
        values_[static_cast<std::size_t>(slot)] = std::move(value);
        slots_[key] = slot;
        pushFront(slot);
        ++inserts_;
        return evicted;
    }

    void set(std::uint64_t key, Value value) {
        if (get(key)) {
            values_[static_cast<std::size_t>(slots_.at(key))] = std::move(value);
        } else {
            insert(key, std::move(value));
        }
    }

    void update(std::uint64_t key, Value value) {
        auto it = slots_.find(key);
        if (it != slots_.end()) {
            values_[static_cast<std::size_t>(it->second)] = std::move(value);
        }
    }

    // Keys from the most to the least recently used slot (tests and diagnostics).
    std::vector<std::uint64_t> keysInOrder() const {
        std::vector<std::uint64_t> out;
        out.reserve(static_cast<std::size_t>(used_));
        for (std::int32_t s = head_; s != -1; s = next_[static_cast<std::size_t>(s)]) {
            out.push_back(keys_[static_cast<std::size_t>(s)]);
        }
        return out;
    }

private:
    void unlink(std::int32_t slot) {
        const auto i = static_cast<std::size_t>(slot);
        const std::int32_t p = prev_[i], n = next_[i];
        if (p < 0) {
            head_ = n;
        } else {
            next_[static_cast<std::size_t>(p)] = n;
        }
        if (n < 0) {
            tail_ = p;
        } else {
            prev_[static_cast<std::size_t>(n)] = p;
        }
        prev_[i] = next_[i] = -1;
    }

    void pushFront(std::int32_t slot) {
        const auto i = static_cast<std::size_t>(slot);
        next_[i] = head_;
        prev_[i] = -1;
        if (head_ >= 0) {
            prev_[static_cast<std::size_t>(head_)] = slot;
        }
        head_ = slot;
        if (tail_ < 0) {
            tail_ = slot;
        }
    }

    std::int64_t capacity_;
    std::unordered_map<std::uint64_t, std::int32_t> slots_;
    std::vector<std::uint64_t> keys_;
    std::vector<std::optional<Value>> values_;
    std::vector<std::int32_t> prev_;
    std::vector<std::int32_t> next_;
    std::int32_t head_ = -1;
    std::int32_t tail_ = -1;
    std::int64_t used_ = 0;
    std::int64_t inserts_ = 0;
};

// The viewer's cache size from the count a picture's setup announces: at least 16, at most 16,384.
constexpr std::int64_t kTileCacheSlots = 16'384;
constexpr std::int64_t viewerCacheSlots(std::uint32_t announced) {
    return announced < 16 ? 16 : (announced > kTileCacheSlots ? kTileCacheSlots : static_cast<std::int64_t>(announced));
}

}  // namespace kn
