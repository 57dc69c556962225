#pragma once
// What the session tells the own screen coder, in the order it tells it. The coder itself (its own host
// coder or a member of the shared picture) lives with the screen codec; the host controller makes it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/compress/compress.h"

namespace kn {

// The tiles a viewer keeps on its disk, by tile key, with the ledger's stamp of each.
using KeptTiles = std::map<std::uint64_t, std::uint64_t>;

namespace hostside {
// The viewer's filter as the session received it (the picture store has its own working form).
struct TileSummary {
    int k = 11;
    compress::Bytes bytes;
    bool operator==(const TileSummary&) const = default;
};
}  // namespace hostside

struct CodecOptions {
    std::string colorMode = "full";
    bool ownColors = false, quarters = false, scrollBack = false, blocks = false;
    bool timesBursts = false, zstd = false, columns = false, stream = false, laneThreads = false;
    std::vector<std::string> intra;
};

class PictureCodec {
public:
    // The session's hooks: send one part, read the queued bytes, send a screen probe, capture trouble.
    struct Hooks {
        std::function<void(const compress::Bytes&)> send;
        std::function<std::uint64_t()> queuedBytes;
        std::function<void(double ts)> screenProbe;
        std::function<void(bool on)> captureTrouble;
    };
    virtual ~PictureCodec() = default;
    virtual void setSlowLink(bool slow) = 0;
    virtual void setRoundTrip(double seconds) = 0;
    virtual void setLinkRate(double bitsPerSecond) = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual void setLAN(bool lan) = 0;
    virtual void setRelayed(bool relayed) = 0;
    virtual void setLanes(bool lanes) = 0;
    virtual void setOwnLink(bool on) = 0;
    virtual void setOptions(const CodecOptions& options) = 0;
    virtual void setStore(bool store, const std::optional<hostside::TileSummary>& summary) = 0;
    virtual void setKeptTiles(const KeptTiles& tiles) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void setHalf(bool half) = 0;
    virtual void setFrameRate(int fps) = 0;
    virtual void start(std::uint32_t displayID, std::optional<std::pair<std::int64_t, std::int64_t>> viewSize,
                       bool viewSizeReported, double scale) = 0;
    virtual void setRateCap(double bytesPerSecond) = 0;
    // Hands over the kept tiles and the keys used in this session, then stops.
    virtual void stop(std::function<void(KeptTiles tiles, std::set<std::uint64_t> used)> handOver) = 0;
    virtual void receive(const std::string& bytes) = 0;
    virtual std::string diagnosticsLine() = 0;
};

}  // namespace kn
