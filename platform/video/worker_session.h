#pragma once
// What every software compression session shares: the pictures go to the session's own serial worker,
// in submission order, and their handlers run there; rate changes and the end take their turn with the
// pictures, so a coder is only ever touched on that worker (or by its owner once the worker is idle).

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>

#include "platform/dispatch/dispatch.h"
#include "platform/video/compression_session.h"

namespace kn::video {

class WorkerSession : public CompressionSession {
public:
    int encode(Picture picture, std::int64_t pts, int timescale, bool forceKeyFrame, OutputHandler handler) override;
    Result<void> setRates(const RateSettings& rates) override;
    void completeFrames() override;
    void invalidate() override;
    std::optional<bool> usingHardwareEncoder() const override { return false; }

protected:
    WorkerSession(int width, int height);
    // The coder's destructor calls this before it closes the coder: no picture runs after it.
    void finish();
    // On the worker: one picture in, its sample out (none when the coder held or dropped it).
    virtual std::pair<int, std::optional<Sample>> encodeNow(const Picture& picture, std::int64_t pts,
                                                           bool forceKey) = 0;
    virtual Result<void> reconfigure(const RateSettings& rates) = 0;

    const int width_;
    const int height_;

private:
    std::mutex mutex_;
    bool invalid_ = false;
    std::shared_ptr<dispatch::Queue> queue_;
};

// Appends one unit behind its 4-byte big-endian length.
void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit);
// The units of an Annex B stream (start codes of 3 or 4 bytes), without their start codes.
std::vector<std::span<const std::uint8_t>> annexBUnits(std::span<const std::uint8_t> stream);

// The coders behind makeCompressionSession.
Result<std::unique_ptr<CompressionSession>> makeX264Session(const SessionSettings& settings, const RateSettings& rates);
Result<std::unique_ptr<CompressionSession>> makeX265Session(const SessionSettings& settings, const RateSettings& rates);
Result<std::unique_ptr<CompressionSession>> makeOpenH264Session(const SessionSettings& settings,
                                                                const RateSettings& rates);

}  // namespace kn::video
