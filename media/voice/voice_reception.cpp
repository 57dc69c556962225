#include "media/voice/voice_reception.h"

#include <utility>

namespace kn {

void VoiceReception::add(const Counts& counts) {
    std::lock_guard guard(lock_);
    counts_.got += counts.got;
    counts_.lost += counts.lost;
    counts_.late += counts.late;
    counts_.ranOut += counts.ranOut;
}

VoiceReception::Counts VoiceReception::take() {
    std::lock_guard guard(lock_);
    return std::exchange(counts_, Counts{});
}

}  // namespace kn
