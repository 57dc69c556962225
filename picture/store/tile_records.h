#pragma once
// The tile store's bytes: sealed records of the log, the sealed index, the store identity and the
// epochs file. Everything read here comes from disk that a peer's tiles filled, so every reader checks
// each length and count against what is there before it allocates, and refuses what does not fit.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/error.h"

namespace kn::tilestore {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline constexpr std::size_t kSealOverhead = 28;         // nonce 12 + tag 16
inline constexpr std::uint32_t kSmallestBox = 44;        // a plaintext of 16 bytes
inline constexpr std::uint64_t kLargestLog = 4294967294;  // offsets are u32
// A box larger than any record the store writes (a 255 × 255 tile coded badly, with room to spare): a
// length field above it is damage, never an allocation.
inline constexpr std::uint32_t kLargestBox = 4u << 20;

struct Entry {
    std::uint32_t offset = 0;  // of the sealed box
    std::uint32_t length = 0;  // of the sealed box
    std::uint32_t lastUse = 0;
    std::uint16_t machine = 0;
    std::uint8_t flags = 0;  // bit 0 shared, bit 1 fine
    bool operator==(const Entry&) const = default;
};

struct Machine {
    std::uint16_t number = 0;
    std::uint32_t lastSeen = 0;
    bool operator==(const Machine&) const = default;
};

struct Record {
    std::uint64_t hash = 0;
    std::uint8_t flags = 0;
    std::uint8_t width = 0, height = 0;
    std::uint8_t op = 0;
    std::uint16_t machine = 0;
    Bytes payload;
};

Bytes recordPlaintext(const Record& record);
// At least 15 bytes and version 1; none otherwise.
std::optional<Record> parseRecord(ByteView plaintext);

// AES-GCM with a fresh random nonce: nonce, ciphertext, tag.
Result<Bytes> seal(ByteView key, ByteView plaintext);
// None for a box shorter than 28 bytes or one whose tag does not match.
std::optional<Bytes> open(ByteView key, ByteView box);

struct Index {
    std::uint64_t logEnd = 0;
    std::unordered_map<std::uint64_t, Machine> machines;  // by machine key
    std::unordered_map<std::uint64_t, Entry> entries;     // by tile hash
};
Bytes indexPlaintext(const Index& index);
// Refuses (with the reason) a plaintext without "KNTS" and version 1, with counts that reach past its
// end, or with an entry past the log end; later duplicates win; bytes after the entries are ignored.
Result<Index> parseIndex(ByteView plaintext);

// 16 to 64 ASCII letters or digits, nothing else.
bool validStoreID(std::string_view text);

struct Epochs {
    std::map<std::uint16_t, std::uint32_t> epochs;
    std::uint32_t next = 1;
    bool operator==(const Epochs&) const = default;
};
Epochs parseEpochs(std::string_view text);
std::string formatEpochs(const Epochs& epochs);

// The first 8 bytes of SHA-256("kestrelon-tiles:" + remote ID) as a little-endian u64.
std::uint64_t machineKey(std::string_view remoteID);

}  // namespace kn::tilestore
