#pragma once
// Reads one file of the shared codec vectors (made by make_vectors.py): messages, each after its
// 4-byte little-endian length. Tests that include it define KN_CODEC_VECTORS, the vectors' folder.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "picture/codec/codec_bytes.h"

namespace kn::ScreenCodec {

// The messages of vectors/<name>.bin; `complete`, when given, says whether the file ended after its last
// whole message.
inline std::vector<CodecBytes> loadVectorMessages(const std::string& name, bool* complete = nullptr) {
    std::ifstream file(std::string(KN_CODEC_VECTORS) + "/" + name + ".bin", std::ios::binary);
    const CodecBytes all((std::istreambuf_iterator<char>(file)), {});
    std::vector<CodecBytes> messages;
    Reader r{CodecView(all)};
    while (auto length = r.u32()) {
        auto bytes = r.slice(*length);
        if (!bytes) break;
        messages.emplace_back(bytes->begin(), bytes->end());
    }
    if (complete) *complete = r.atEnd();
    return messages;
}

}  // namespace kn::ScreenCodec
