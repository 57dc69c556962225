#pragma once
// How one received voice stream fares: packets received, missing, too late, and the times playback ran
// out. The decoder and the player add to the counts; the rate control takes them once a second.

#include <cstdint>
#include <mutex>

namespace kn {

class VoiceReception {
public:
    struct Counts {
        std::int64_t got = 0, lost = 0, late = 0, ranOut = 0;
        bool operator==(const Counts&) const = default;
    };
    void add(const Counts& counts);
    // All four, set back to 0.
    Counts take();

private:
    std::mutex lock_;
    Counts counts_;
};

}  // namespace kn
