#include "picture/coders/encoded_output.h"

namespace kn {
namespace {

// Calls each(unit) for every unit until a zero length or one that runs past the end.
template <class F>
void walkUnits(std::span<const std::uint8_t> data, int lengthSize, F&& each) {
    std::size_t at = 0;
    const auto size = static_cast<std::size_t>(lengthSize);
    while (at + size <= data.size()) {
        std::size_t length = 0;
        for (std::size_t i = 0; i < size; ++i) length = (length << 8) | data[at + i];
        if (length == 0 || length > data.size() - at - size) return;
        each(data.subspan(at + size, length));
        at += size + length;
    }
}

}  // namespace

KeyKind keyKind(std::span<const std::uint8_t> data, int lengthSize, bool hevc) {
    bool key = false, deltaSeen = false;
    walkUnits(data, lengthSize, [&](std::span<const std::uint8_t> unit) {
        if (key) return;
        if (hevc) {
            const int type = (unit[0] >> 1) & 0x3F;
            if (type >= 16 && type <= 23) key = true;
            else if (type < 32) deltaSeen = true;
        } else {
            const int type = unit[0] & 0x1F;
            if (type == 5) key = true;
            else if (type == 1) deltaSeen = true;
        }
    });
    if (key) return KeyKind::key;
    return deltaSeen ? KeyKind::delta : KeyKind::undecided;
}

void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    static constexpr std::uint8_t start[] = {0, 0, 0, 1};
    out.insert(out.end(), start, start + 4);
    out.insert(out.end(), unit.begin(), unit.end());
}

std::optional<ConvertedSample> toAnnexB(const video::Sample& sample, bool hevc) {
    const int lengthSize = sample.nalLengthSize > 0 ? sample.nalLengthSize : 4;
    ConvertedSample out;
    const KeyKind kind = keyKind(sample.data, lengthSize, hevc);
    out.key = kind == KeyKind::undecided ? !sample.notSync : kind == KeyKind::key;
    if (out.key)
        for (const auto& set : sample.parameterSets)
            if (!set.empty()) appendUnit(out.parameterSets, set);
    out.pictures.reserve(sample.data.size() + 16);
    walkUnits(sample.data, lengthSize, [&](std::span<const std::uint8_t> unit) { appendUnit(out.pictures, unit); });
    return out;
}

}  // namespace kn
