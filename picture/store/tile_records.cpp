#include "picture/store/tile_records.h"

#include <charconv>

#include "platform/crypto/cipher.h"
#include "platform/crypto/crypto.h"
#include "platform/crypto/hash.h"

namespace kn::tilestore {

namespace {

template <class T>
void put(Bytes& out, T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// A little-endian reader that refuses to step past its bytes.
class Reader {
public:
    explicit Reader(ByteView bytes) : bytes_(bytes) {}
    template <class T>
    bool get(T& value) {
        if (remaining() < sizeof(T)) return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<std::uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += sizeof(T);
        value = static_cast<T>(v);
        return true;
    }
    std::size_t remaining() const { return bytes_.size() - at_; }

private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

}  // namespace

Bytes recordPlaintext(const Record& r) {
    Bytes out;
    out.reserve(15 + r.payload.size());
    out.push_back(1);
    put(out, r.hash);
    out.push_back(r.flags);
    out.push_back(r.width);
    out.push_back(r.height);
    out.push_back(r.op);
    put(out, r.machine);
    out.insert(out.end(), r.payload.begin(), r.payload.end());
    return out;
}

std::optional<Record> parseRecord(ByteView plaintext) {
    if (plaintext.size() < 15 || plaintext[0] != 1) return std::nullopt;
    Record r;
    Reader reader(plaintext.subspan(1));
    reader.get(r.hash);
    reader.get(r.flags);
    reader.get(r.width);
    reader.get(r.height);
    reader.get(r.op);
    reader.get(r.machine);
    r.payload.assign(plaintext.begin() + 15, plaintext.end());
    return r;
}

Result<Bytes> seal(ByteView key, ByteView plaintext) {
    auto nonce = crypto::randomBytes(crypto::aesGcmNonceSize);
    if (!nonce) return std::unexpected(nonce.error());
    auto sealed = crypto::aesGcmSeal(key, *nonce, plaintext);
    if (!sealed) return std::unexpected(sealed.error());
    Bytes box = std::move(*nonce);
    box.insert(box.end(), sealed->begin(), sealed->end());
    return box;
}

std::optional<Bytes> open(ByteView key, ByteView box) {
    if (box.size() < kSealOverhead) return std::nullopt;
    auto plain = crypto::aesGcmOpen(key, box.first(crypto::aesGcmNonceSize), box.subspan(crypto::aesGcmNonceSize));
    if (!plain) return std::nullopt;
    return std::move(*plain);
}

Bytes indexPlaintext(const Index& index) {
    Bytes out;
    out.reserve(32 + 14 * index.machines.size() + 23 * index.entries.size());
    for (std::uint8_t b : {'K', 'N', 'T', 'S', '\x01'}) out.push_back(b);
    put(out, index.logEnd);
    put(out, static_cast<std::uint16_t>(index.machines.size()));
    for (const auto& [key, machine] : index.machines) {
        put(out, key);
        put(out, machine.number);
        put(out, machine.lastSeen);
    }
    put(out, static_cast<std::uint32_t>(index.entries.size()));
    for (const auto& [hash, e] : index.entries) {
        put(out, hash);
        put(out, e.offset);
        put(out, e.length);
        put(out, e.lastUse);
        put(out, e.machine);
        put(out, e.flags);
    }
    return out;
}

Result<Index> parseIndex(ByteView plaintext) {
    if (plaintext.size() < 5 || plaintext[0] != 'K' || plaintext[1] != 'N' || plaintext[2] != 'T' || plaintext[3] != 'S' ||
        plaintext[4] != 1) {
        return failure("not a tile index");
    }
    Reader reader(plaintext.subspan(5));
    Index index;
    std::uint16_t machineCount = 0;
    if (!reader.get(index.logEnd) || !reader.get(machineCount)) return failure("the index ends in its header");
    if (reader.remaining() < static_cast<std::size_t>(machineCount) * 14) return failure("the index's machines reach past its end");
    index.machines.reserve(machineCount);
    for (std::uint16_t i = 0; i < machineCount; ++i) {
        std::uint64_t key = 0;
        Machine m;
        reader.get(key);
        reader.get(m.number);
        reader.get(m.lastSeen);
        index.machines[key] = m;
    }
    std::uint32_t entryCount = 0;
    if (!reader.get(entryCount)) return failure("the index ends before its entry count");
    // The count is checked against the bytes there before any room is made for it.
    if (reader.remaining() / 23 < entryCount) return failure("the index's entries reach past its end");
    index.entries.reserve(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        std::uint64_t hash = 0;
        Entry e;
        reader.get(hash);
        reader.get(e.offset);
        reader.get(e.length);
        reader.get(e.lastUse);
        reader.get(e.machine);
        reader.get(e.flags);
        if (static_cast<std::uint64_t>(e.offset) + e.length > index.logEnd) return failure("an index entry lies past the log end");
        index.entries[hash] = e;
    }
    return index;
}

bool validStoreID(std::string_view text) {
    if (text.size() < 16 || text.size() > 64) return false;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

namespace {

template <class T>
std::optional<T> decimal(std::string_view field) {
    T value{};
    auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char by) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(by, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

Epochs parseEpochs(std::string_view text) {
    Epochs result;
    auto lines = split(text, '\n');
    if (lines.empty()) return result;
    std::uint32_t header = 1;
    bool first = true;
    std::optional<std::uint32_t> largest;
    for (auto line : lines) {
        auto fields = split(line, ' ');
        if (first && fields.size() == 1) {
            if (auto v = decimal<std::uint32_t>(fields[0])) header = *v <= 1 ? 1 : *v;
        }
        first = false;
        if (fields.size() == 2) {
            auto n = decimal<std::uint16_t>(fields[0]);
            auto e = decimal<std::uint32_t>(fields[1]);
            if (n && e) result.epochs[*n] = *e;
        }
    }
    for (auto& [n, e] : result.epochs) largest = std::max(largest.value_or(0), e);
    result.next = largest ? std::max(header, static_cast<std::uint32_t>(*largest + 1)) : header;
    return result;
}

std::string formatEpochs(const Epochs& epochs) {
    std::string text = std::to_string(epochs.next) + "\n";
    for (const auto& [n, e] : epochs.epochs) text += std::to_string(n) + " " + std::to_string(e) + "\n";
    return text;
}

std::uint64_t machineKey(std::string_view remoteID) {
    std::string text = "kestrelon-tiles:" + std::string(remoteID);
    auto digest = crypto::sha256(text);
    std::uint64_t key = 0;
    for (int i = 0; i < 8; ++i) key |= static_cast<std::uint64_t>(digest[static_cast<std::size_t>(i)]) << (8 * i);
    return key;
}

}  // namespace kn::tilestore
