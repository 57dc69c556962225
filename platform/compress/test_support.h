#pragma once
// Test helpers: the fixtures that outside encoders made (testdata/make_fixtures.sh) and sample inputs.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/compress/compress.h"

namespace kn::compress::test {

inline Bytes fixture(const std::string& name) {
    std::ifstream file(std::string(KN_COMPRESS_TESTDATA) + "/" + name, std::ios::binary);
    if (!file) throw std::runtime_error("missing fixture " + name);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

inline Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Text-like input: log lines with varying numbers, so it compresses about as well as terminal output.
inline Bytes textLike(std::size_t size) {
    Bytes out;
    out.reserve(size + 80);
    std::mt19937 rng(7);
    const char* words[] = {"session", "frame", "lane", "sent", "bytes", "host", "viewer", "ok", "retry", "tile"};
    while (out.size() < size) {
        std::string line = std::to_string(rng() % 100000) + " ";
        for (int i = 0; i < 6; ++i) line += std::string(words[rng() % 10]) + (i == 5 ? "\n" : " ");
        out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(size);
    return out;
}

inline Bytes randomBytes(std::size_t size) {
    Bytes out(size);
    std::mt19937 rng(11);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

}  // namespace kn::compress::test
