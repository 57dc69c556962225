#pragma once
// From a session's sample to the Annex B bytes the video path sends.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/video/compression_session.h"

namespace kn {

enum class KeyKind { key, delta, undecided };

// Walks length-prefixed units: a random-access picture (HEVC 16 to 23, H.264 IDR) is key at once;
// otherwise delta when a picture unit was seen, else undecided. A zero length or a unit that runs past
// the end ends the walk.
KeyKind keyKind(std::span<const std::uint8_t> data, int lengthSize, bool hevc);

struct ConvertedSample {
    std::vector<std::uint8_t> parameterSets;  // Annex B
    std::vector<std::uint8_t> pictures;       // Annex B
    bool key = false;
};

std::optional<ConvertedSample> toAnnexB(const video::Sample& sample, bool hevc);

// Appends the four-byte start code and the unit.
void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit);

}  // namespace kn
