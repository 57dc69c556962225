#include "picture/coders/av1_obu.h"

#include <limits>

namespace kn {

namespace AV1OBU {

std::optional<std::uint32_t> BitReader::read(int n) {
    if (n < 0 || n > 32 || bytes_.size() * 8 - position_ < static_cast<std::size_t>(n)) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < n; ++i, ++position_)
        value = value << 1 | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> BitReader::uvlc() {
    int zeros = 0;
    for (;;) {
        auto bit = read(1);
        if (!bit) return std::nullopt;
        if (*bit) break;
        if (++zeros >= 32) return std::numeric_limits<std::uint32_t>::max();
    }
    auto rest = read(zeros);
    if (!rest) return std::nullopt;
    return static_cast<std::uint32_t>(*rest + ((std::uint64_t{1} << zeros) - 1));
}

bool BitReader::skip(std::int64_t n) {
    if (n < 0 || static_cast<std::uint64_t>(bytes_.size()) * 8 - position_ < static_cast<std::uint64_t>(n)) return false;
    position_ += static_cast<std::size_t>(n);
    return true;
}

std::optional<std::vector<Unit>> units(std::span<const std::uint8_t> bytes) {
    std::vector<Unit> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::uint8_t header = bytes[at];
        if ((header & 0x80) || !(header & 0x02)) return std::nullopt;
        std::size_t p = at + ((header & 0x04) ? 2 : 1);
        if (p > bytes.size()) return std::nullopt;
        std::uint64_t size = 0;
        bool done = false;
        for (int i = 0; i < 8; ++i) {
            if (p >= bytes.size()) return std::nullopt;
            const std::uint8_t b = bytes[p++];
            size |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) {
                done = true;
                break;
            }
        }
        if (!done || size > bytes.size() - p) return std::nullopt;
        const std::size_t end = p + static_cast<std::size_t>(size);
        out.push_back(Unit{header >> 3 & 0x0F, at, end, p, end});
        at = end;
    }
    return out;
}

std::optional<SequenceInfo> sequenceInfo(std::span<const std::uint8_t> payload) {
    BitReader r(payload);
    SequenceInfo info;
    auto flag = [&]() -> std::optional<bool> {
        auto v = r.read(1);
        return v ? std::optional<bool>(*v != 0) : std::nullopt;
    };
#define KN_READ(var, expr) \
    auto var = (expr);     \
    if (!var) return std::nullopt
    KN_READ(profile, r.read(3));
    KN_READ(stillPicture, flag());
    KN_READ(reduced, flag());
    (void)stillPicture;
    info.profile = static_cast<int>(*profile);
    if (*reduced) {
        KN_READ(level, r.read(5));
        info.level = static_cast<int>(*level);
    } else {
        KN_READ(timing, flag());
        bool decoderModel = false;
        std::uint32_t bufferDelayLength = 0;
        if (*timing) {
            if (!r.skip(64)) return std::nullopt;
            KN_READ(equal, flag());
            if (*equal && !r.uvlc()) return std::nullopt;
            KN_READ(model, flag());
            decoderModel = *model;
            if (decoderModel) {
                KN_READ(length, r.read(5));
                bufferDelayLength = *length + 1;
                if (!r.skip(42)) return std::nullopt;
            }
        }
        KN_READ(displayDelay, flag());
        KN_READ(points, r.read(5));
        for (std::uint32_t i = 0; i <= *points; ++i) {
            KN_READ(idc, r.read(12));
            KN_READ(level, r.read(5));
            std::uint32_t tier = 0;
            if (*level > 7) {
                KN_READ(t, r.read(1));
                tier = *t;
            }
            if (i == 0) {
                info.level = static_cast<int>(*level);
                info.tier = static_cast<int>(tier);
            }
            if (decoderModel) {
                KN_READ(present, flag());
                if (*present && !r.skip(2 * std::int64_t{bufferDelayLength} + 1)) return std::nullopt;
            }
            if (*displayDelay) {
                KN_READ(present, flag());
                if (*present && !r.skip(4)) return std::nullopt;
            }
        }
    }
    KN_READ(widthBits, r.read(4));
    KN_READ(heightBits, r.read(4));
    KN_READ(maxWidth, r.read(static_cast<int>(*widthBits) + 1));
    KN_READ(maxHeight, r.read(static_cast<int>(*heightBits) + 1));
    info.maxWidth = std::int64_t{*maxWidth} + 1;
    info.maxHeight = std::int64_t{*maxHeight} + 1;
    if (!*reduced) {
        KN_READ(frameIDs, flag());
        if (*frameIDs && !r.skip(7)) return std::nullopt;
    }
    if (!r.skip(3)) return std::nullopt;  // 128x128 superblocks, filter intra, intra edge filter
    if (!*reduced) {
        if (!r.skip(4)) return std::nullopt;  // interintra, masked compound, warped motion, dual filter
        KN_READ(orderHint, flag());
        if (*orderHint && !r.skip(2)) return std::nullopt;
        KN_READ(chooseTools, flag());
        std::uint32_t screenTools = 2;
        if (!*chooseTools) {
            KN_READ(force, r.read(1));
            screenTools = *force;
        }
        if (screenTools > 0) {
            KN_READ(chooseMV, flag());
            if (!*chooseMV && !r.skip(1)) return std::nullopt;
        }
        if (*orderHint && !r.skip(3)) return std::nullopt;
    }
    if (!r.skip(3)) return std::nullopt;  // superres, cdef, restoration
    KN_READ(highBitDepth, flag());
    info.bitDepth = 8;
    if (info.profile == 2 && *highBitDepth) {
        KN_READ(twelve, flag());
        info.bitDepth = *twelve ? 12 : 10;
    } else if (*highBitDepth) {
        info.bitDepth = 10;
    }
    bool mono = false;
    if (info.profile != 1) {
        KN_READ(m, flag());
        mono = *m;
    }
    info.monochrome = mono;
    KN_READ(described, flag());
    std::uint32_t primaries = 2, transfer = 2, matrix = 2;
    if (*described) {
        KN_READ(p, r.read(8));
        KN_READ(t, r.read(8));
        KN_READ(m, r.read(8));
        primaries = *p, transfer = *t, matrix = *m;
    }
    if (mono) {
        if (!r.skip(1)) return std::nullopt;
        info.subsamplingX = info.subsamplingY = 1;
        info.chromaSamplePosition = 0;
        return info;
    }
    if (primaries == 1 && transfer == 13 && matrix == 0) {
        info.subsamplingX = info.subsamplingY = 0;
        info.chromaSamplePosition = 0;
        return info;
    }
    if (!r.skip(1)) return std::nullopt;  // colour range
    if (info.profile == 0) {
        info.subsamplingX = info.subsamplingY = 1;
    } else if (info.profile == 1) {
        info.subsamplingX = info.subsamplingY = 0;
    } else if (info.bitDepth == 12) {
        KN_READ(x, r.read(1));
        info.subsamplingX = static_cast<int>(*x);
        info.subsamplingY = 0;
        if (*x) {
            KN_READ(y, r.read(1));
            info.subsamplingY = static_cast<int>(*y);
        }
    } else {
        info.subsamplingX = 1;
        info.subsamplingY = 0;
    }
    info.chromaSamplePosition = 0;
    if (info.subsamplingX && info.subsamplingY) {
        KN_READ(position, r.read(2));
        info.chromaSamplePosition = static_cast<int>(*position);
    }
#undef KN_READ
    return info;
}

}  // namespace AV1OBU

std::optional<AV1FormatDescription> av1FormatDescription(const AV1OBU::SequenceInfo& info,
                                                         std::span<const std::uint8_t> sequenceHeaderOBU) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (info.maxWidth <= 0 || info.maxHeight <= 0 || info.maxWidth > kMax || info.maxHeight > kMax) return std::nullopt;
    AV1FormatDescription d;
    d.width = info.maxWidth;
    d.height = info.maxHeight;
    d.av1C = {0x81, static_cast<std::uint8_t>(info.profile << 5 | info.level),
              static_cast<std::uint8_t>(info.tier << 7 | (info.bitDepth > 8) << 6 | (info.bitDepth == 12) << 5 | info.monochrome << 4 |
                                        info.subsamplingX << 3 | info.subsamplingY << 2 | info.chromaSamplePosition),
              0};
    d.av1C.insert(d.av1C.end(), sequenceHeaderOBU.begin(), sequenceHeaderOBU.end());
    return d;
}

}  // namespace kn
