#include "picture/codec/codec_zstd.h"

namespace kn {

std::optional<CodecBytes> zstdPack(CodecView input) {
    if (input.empty()) {
        return CodecBytes{};
    }
    auto packed = compress::zstdCompress(input, 3);
    if (!packed || packed->size() >= input.size()) {
        return std::nullopt;
    }
    return std::move(*packed);
}

namespace {

// The decompressor sizes its first buffer from a size that the frame header declares. A peer's header is
// not a promise, so the first byte goes in on its own (no header can be read from it) and the output
// then grows only as it is produced, never past `limit`.
std::optional<CodecBytes> decodeGrowing(compress::ZstdDecompressStream& stream, CodecView packed, std::size_t limit) {
    if (packed.empty()) {
        return std::nullopt;
    }
    auto head = stream.decompress(packed.first(1), limit);
    if (!head || !head->empty()) {
        return std::nullopt;
    }
    auto out = stream.decompress(packed.subspan(1), limit);
    if (!out) {
        return std::nullopt;
    }
    return std::move(*out);
}

}  // namespace

std::optional<CodecBytes> zstdUnpack(CodecView packed, std::uint32_t rawLength) {
    compress::ZstdDecompressStream stream;
    auto out = decodeGrowing(stream, packed, rawLength);
    if (!out || out->size() != rawLength || !stream.atFrameEnd()) {
        return std::nullopt;
    }
    return out;
}

namespace ScreenCodec {

std::optional<CodecBytes> ZstdStream::pack(CodecView bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    auto flushed = stream_.compress(bytes, compress::Flush::sync);
    if (!flushed) {
        return std::nullopt;
    }
    CodecBytes out;
    out.reserve(flushed->size() + 1);
    out.push_back(count_);
    out.insert(out.end(), flushed->begin(), flushed->end());
    ++count_;
    return out;
}

void ZstdStream::reset() {
    stream_.reset();
    count_ = 0;
}

std::optional<CodecBytes> ZstdUnstream::unpack(CodecView packed, std::uint32_t expected) {
    if (expected < 1 || expected > kMaxRawLength || packed.size() < 2 || packed[0] != count_) {
        return std::nullopt;
    }
    auto out = decodeGrowing(stream_, packed.subspan(1), expected);
    if (!out || out->size() != expected) {
        return std::nullopt;
    }
    ++count_;
    return std::move(*out);
}

void ZstdUnstream::reset() {
    stream_.reset();
    count_ = 0;
}

}  // namespace ScreenCodec
}  // namespace kn
