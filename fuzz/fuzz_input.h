#pragma once
// Cuts a fuzzer's input into the pieces a harness hands to a parser. The layout is chosen so that seeds
// can be written by hand: a selector byte first, then text fields split at 0xFF (a byte that never
// occurs in UTF-8, so a field of JSON or address text never needs escaping).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace kn::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size)
        : rest_(reinterpret_cast<const char*>(data), size) {}

    bool empty() const { return rest_.empty(); }
    std::size_t size() const { return rest_.size(); }

    // The next byte, 0 when none is left.
    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        auto b = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    // The next two bytes, little-endian; missing bytes count as 0.
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | byte() << 8); }
    // Up to `count` of the next bytes.
    std::string_view take(std::size_t count) {
        auto piece = rest_.substr(0, count);
        rest_.remove_prefix(piece.size());
        return piece;
    }
    // Everything up to the next 0xFF (which is dropped), or the rest.
    std::string_view field() {
        auto end = rest_.find('\xff');
        auto piece = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return piece;
    }
    std::string_view rest() {
        auto piece = rest_;
        rest_ = {};
        return piece;
    }

private:
    std::string_view rest_;
};

// A property the parser must keep was broken: stop like a crash, so that libFuzzer keeps the input and
// the replay test fails.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz property broken: %s\n", what);
    std::abort();
}

inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kn::fuzz
