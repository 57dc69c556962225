// An AV1 temporal unit from a peer: the split into OBUs, the parse of every sequence header in it and the
// configuration record built from it. Units must lie inside the input, one after another, and a record
// must hold its 4 bytes and the whole OBU.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture/coders/av1_obu.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    auto units = kn::AV1OBU::units(bytes);
    if (!units) return 0;
    std::size_t at = 0;
    for (const auto& unit : *units) {
        if (unit.begin != at || unit.payloadBegin > unit.payloadEnd || unit.payloadEnd != unit.end || unit.end > size) std::abort();
        at = unit.end;
        if (unit.type != kn::AV1OBU::kSequenceHeader) continue;
        auto info = kn::AV1OBU::sequenceInfo(bytes.subspan(unit.payloadBegin, unit.payloadEnd - unit.payloadBegin));
        if (!info) continue;
        auto description = kn::av1FormatDescription(*info, bytes.subspan(unit.begin, unit.end - unit.begin));
        if (description && description->av1C.size() != 4 + (unit.end - unit.begin)) std::abort();
    }
    if (at != size) std::abort();
    return 0;
}
