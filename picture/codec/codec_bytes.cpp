#include "picture/codec/codec_bytes.h"

namespace kn {

namespace {

template <class T>
void appendLE(T value, CodecBytes& array) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        array.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

}  // namespace

void appendUInt16LE(std::uint16_t value, CodecBytes& array) { appendLE(value, array); }
void appendUInt32LE(std::uint32_t value, CodecBytes& array) { appendLE(value, array); }
void appendUInt64LE(std::uint64_t value, CodecBytes& array) { appendLE(value, array); }

void appendVarint(std::uint64_t value, CodecBytes& array) {
    while (value >= 0x80) {
        array.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    array.push_back(static_cast<std::uint8_t>(value));
}

namespace ScreenCodec {

namespace {

template <class T>
std::optional<T> readLE(Reader& r) {
    if (r.remaining() < static_cast<std::int64_t>(sizeof(T))) {
        return std::nullopt;
    }
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<T>(r.bytes[static_cast<std::size_t>(r.at) + i]) << (8 * i));
    }
    r.at += sizeof(T);
    return value;
}

}  // namespace

std::optional<std::uint8_t> Reader::u8() { return readLE<std::uint8_t>(*this); }
std::optional<std::uint16_t> Reader::u16() { return readLE<std::uint16_t>(*this); }
std::optional<std::uint32_t> Reader::u32() { return readLE<std::uint32_t>(*this); }
std::optional<std::uint64_t> Reader::u64() { return readLE<std::uint64_t>(*this); }

std::optional<CodecView> Reader::slice(std::int64_t n) {
    if (n < 0 || remaining() < n) {
        return std::nullopt;
    }
    CodecView view = bytes.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(n));
    at += n;
    return view;
}

std::optional<std::uint64_t> Reader::varint() {
    std::uint64_t value = 0;
    for (int k = 0; k < 5; ++k) {
        if (remaining() <= 0) {
            return std::nullopt;
        }
        const std::uint8_t b = bytes[static_cast<std::size_t>(at)];
        ++at;
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * k);
        if ((b & 0x80) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace ScreenCodec
}  // namespace kn
