#pragma once
// The operations through which a technician connection drives the own screen codec's picture source:
// the private picture of one viewer (ScreenCodecHost) or a viewer's seat in a shared picture
// (ScreenBroadcast::Member). Called on the main thread, except receiveViewerData and probeAcked.
// No operation reports an error; without a picture the queries answer empty values.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "picture/codec/codec_bytes.h"

namespace kn::ScreenCodec {

using ViewSizeArg = std::optional<std::pair<double, double>>;
using StoredTileMap = std::unordered_map<std::uint64_t, std::uint8_t>;
// The viewer's Bloom-filter summary of its stored tiles.
struct TileSummaryBytes {
    int k = 11;
    std::vector<std::uint8_t> bytes;
};
using ColorSampleList = std::vector<std::array<std::uint8_t, 3>>;

class PictureCodec {
public:
    virtual ~PictureCodec() = default;
    virtual void showDisplay(std::uint32_t displayID, ViewSizeArg viewSize, double scale) = 0;
    virtual void stopPicture() = 0;
    virtual void refreshExclusions(std::function<void()> completion) = 0;
    virtual void setViewSize(ViewSizeArg size) = 0;
    virtual std::pair<std::int64_t, double> takeLag() = 0;
    virtual void probeAcked(double timestamp) = 0;
    virtual void receiveViewerData(CodecView message) = 0;
    virtual void noteRoundTrip(double seconds) = 0;
    virtual void setLinkBits(double bitsPerSecond) = 0;
    virtual void setRateCap(double bytesPerSecond) = 0;
    virtual void setSlow(bool slow) = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual void setColorMode(const std::string& mode) = 0;
    virtual void setOwnColors(bool own) = 0;
    virtual void setLAN(bool lan) = 0;
    virtual void setRelayed(bool relayed) = 0;
    virtual void setLanes(bool lanes) = 0;
    virtual void setOwnConnection(bool paces) = 0;
    virtual void setRoundTripSource(std::function<std::optional<std::pair<double, double>>()> source) = 0;
    virtual void setQuarters(bool on) = 0;
    virtual void setScrollBack(bool on) = 0;
    virtual void setLowTiles(bool on) = 0;
    virtual void setBlocks(bool on) = 0;
    virtual void setZstd(bool on) = 0;
    virtual void setColumns(bool on) = 0;
    virtual void setTopFPS(std::int64_t fps) = 0;
    virtual void setStream(bool on) = 0;
    virtual void setLaneThreads(bool on) = 0;
    virtual void setTrains(bool on) = 0;
    virtual void setIntraCodecs(const std::vector<std::string>& codecs) = 0;
    virtual void setStore(bool storing, const std::optional<TileSummaryBytes>& summary) = 0;
    virtual void addStoredTiles(const StoredTileMap& tiles) = 0;
    virtual void storedTiles(std::function<void(StoredTileMap, std::unordered_set<std::uint64_t>)> completion) = 0;
    virtual std::string captureInfo() const = 0;
    virtual void sampleColors(std::vector<std::pair<double, double>> points, int radius,
                              std::function<void(std::optional<ColorSampleList>, std::optional<std::string>)> completion) = 0;
    virtual void displayWokeUp() = 0;
    virtual void diagnostics(std::function<void(std::string)> completion) = 0;
};

}  // namespace kn::ScreenCodec
