#pragma once
// Compression sessions: one picture size, one codec, frames in and coded samples out.
//
// A session answers the way the program's coders read their output: the parameter sets apart, the
// picture's units each behind a 4-byte big-endian length, and a sync flag per sample. The bytes on the
// wire are assembled by the program from these pieces, so they do not depend on the coder behind them.
//
// Each session encodes on its own worker thread; `encode` returns at once and the output handler runs
// there, in submission order. Nothing here is hardware: the backend seam is the factory function.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/base/error.h"

namespace kn::video {

enum class CodecType { h264, hevc };

enum class Profile { constrainedBaseline, main, constrainedHigh };

// Which software coder serves the codec: H.264 on x264 (standard) or OpenH264; HEVC always on x265.
enum class Coder { standard, openH264 };

struct SessionSettings {
    CodecType codec = CodecType::h264;
    int width = 0;
    int height = 0;
    Profile profile = Profile::constrainedBaseline;
    // Low-latency shape: no reordering, no frames held back, no look-ahead.
    bool realTime = true;
    bool allowFrameReordering = false;
    int maxFrameDelayCount = 0;  // negative: the coder's own choice
    int maxKeyFrameInterval = 7200;
    double maxKeyFrameIntervalSeconds = 240;
    bool cabac = true;  // H.264 only; ignored where the profile has no CABAC
    bool displayP3 = false;  // colour primaries: Display P3 when set, else BT.709 (always full range)
    // A fixed quantiser for every picture in place of rate control; rates set later are then ignored.
    std::optional<int> fixedQuantiser{};
    Coder coder = Coder::standard;
};

struct RateSettings {
    std::uint32_t averageBitrate = 0;          // bit/s
    std::optional<std::int64_t> dataRateLimit{};  // bytes per one second, when a ceiling is wanted
    std::uint32_t expectedFrameRate = 60;
};

// One coded picture.
struct Sample {
    std::vector<std::vector<std::uint8_t>> parameterSets{};  // VPS (HEVC), SPS, PPS in index order
    std::vector<std::uint8_t> data{};                        // units, each behind a 4-byte length
    bool notSync = false;                                   // true for a picture that is not a key frame
    int nalLengthSize = 4;
};

// An I420 picture of the session's size (rows without padding).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> i420;
};

// Status values of the output handler and of encode.
inline constexpr int statusOK = 0;
inline constexpr int statusInvalidSession = -12903;
inline constexpr int statusBadPicture = -12902;
inline constexpr int statusEncodeFailed = -12900;

// status, sample (absent when the coder dropped the picture or failed)
using OutputHandler = std::move_only_function<void(int, std::optional<Sample>)>;

class CompressionSession {
public:
    virtual ~CompressionSession() = default;
    // Queues the picture with its presentation time (in units of 1/timescale s). Answers the status
    // of the submission; the handler runs later on the session's thread, once.
    virtual int encode(Picture picture, std::int64_t pts, int timescale, bool forceKeyFrame,
                       OutputHandler handler) = 0;
    virtual Result<void> setRates(const RateSettings& rates) = 0;
    // Returns when every picture submitted so far has reached its handler.
    virtual void completeFrames() = 0;
    // Ends the session: later encodes answer statusInvalidSession. Pending pictures still complete.
    virtual void invalidate() = 0;
    virtual std::optional<bool> usingHardwareEncoder() const = 0;
};

// Makes a session with the software coder of the codec: x264 or OpenH264 for H.264, x265 for HEVC.
Result<std::unique_ptr<CompressionSession>> makeCompressionSession(const SessionSettings& settings,
                                                                     const RateSettings& rates);

}  // namespace kn::video
