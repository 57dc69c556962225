#pragma once
// The H.264/HEVC encoder the program gives the WebRTC layer for the video path: a few frames in flight,
// one waiting slot where a newer frame replaces an older one, key frames when the picture needs them,
// and a rate ceiling that switches itself on and off with hysteresis.
//
// Threads: the library calls offer, setRate, start and release on its coding thread. Every touch of a
// session (making, rates, submission, tear-down) runs on the submit queue; completions and delivery
// run on the sessions' threads; `mutex_` guards what those threads share and is never held while a
// session encodes or the callback runs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "picture/coders/encoder_rates.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"
#include "platform/video/compression_session.h"
#include "platform/webrtc/video_codec.h"

namespace kn {

// What the encoder reads of the rest of the process. `standard()` is the real one; tests build their
// own to reach other processors, flags and sessions.
struct EncoderEnvironment {
    bool isAppleSilicon = false;
    // 4 for an " Ultra" processor, 2 for a " Max" one, else 1: the media engines that strips can use.
    int processorTier = 1;
    int defaultInFlightLimit = 3;  // "encMaxInFlight", else 2 on Apple silicon and 3 elsewhere
    bool inFlightFixed = false;    // "encMaxInFlight" present: the limit never adapts
    // Debug settings read once per process.
    bool crossAtOnce = false;  // "encCrossAtOnce"
    bool skipBusy = false;     // "encSkipBusy"
    bool least300 = false;     // "encLeast300"
    std::atomic<int> frameLogBudget{0};  // "encFrameLog": frames that still get frame-log lines
    // Debug settings read on every use ("encCeiling", "encNoRefresh", "encMsPTS", "encExpectedFps" ...).
    std::function<std::optional<Json>(const std::string&)> setting;
    std::function<bool()> dataLimit;
    std::function<bool()> detailedLogging;
    std::function<std::int64_t()> capturedFrames;
    // The sync marker for a capture time while the sync clock is on; empty bytes while it is off.
    std::function<std::vector<std::uint8_t>(bool hevc, std::int64_t captureNs)> syncMarker;
    // The marker in front of each strip of a picture coded in strips.
    std::function<std::vector<std::uint8_t>(int index, int width, int height, int stripHeight, const std::vector<int>& tops)>
        stripMarker;
    std::function<Result<std::unique_ptr<video::CompressionSession>>(const video::SessionSettings&,
                                                                       const video::RateSettings&)>
        makeSession;

    static std::shared_ptr<EncoderEnvironment> standard();
    // Where the standard environment's sync markers come from: the sync clock installs its stamps
    // once some session asks for lip sync; until then frames carry none.
    static void setSyncMarkerSource(std::function<std::vector<std::uint8_t>(bool hevc, std::int64_t captureNs)> source);
};

class LowLatencyEncoder : public std::enable_shared_from_this<LowLatencyEncoder> {
public:
    LowLatencyEncoder(webrtc::Codec codecInfo, std::shared_ptr<EncoderEnvironment> environment);
    ~LowLatencyEncoder();
    LowLatencyEncoder(const LowLatencyEncoder&) = delete;
    LowLatencyEncoder& operator=(const LowLatencyEncoder&) = delete;

    using Callback = std::function<void(webrtc::EncodedImage)>;
    void setCallback(Callback callback);
    void start(const webrtc::EncoderSettings& settings);
    void release();
    void offer(const webrtc::VideoFrame& frame, bool keyWanted);
    void setRate(std::uint32_t kbit);
    // Returns when the work handed to the submit queue so far has run and its sessions have completed
    // (tear-down and tests).
    void flush();

    std::string implementationName() const;
    std::string sharingKey() const;
    bool isHEVC() const { return isHEVC_; }

    // Frames replaced while busy, over every encoder of the process.
    static std::int64_t replacedWhileBusy();

    // For tests and statistics.
    struct Counters {
        int inFlight, inFlightLimit, windowWaited, offered, replaced;
        bool waiting, waitingKey, ceiling;
        std::uint32_t bitrateKbit, appliedKbit;
        std::int64_t lastKeyForcedMs;
        int stripHeight;
        double upperShare, appliedShare;
    };
    Counters counters() const;

    // The rows of each of the two strips of a frame (0: the frame is coded whole): HEVC pictures the
    // capture marked for strips, at least 256 rows high, when "encStrips" asks for 2 or more or, without
    // it, on a processor of tier 2 or more at 7,400,000 pixels or more.
    int stripRows(const webrtc::VideoFrame& frame) const;

private:
    struct Waiting {
        webrtc::VideoFrame frame;
        bool key;
    };
    struct Context {
        int width, height;
        std::uint32_t rtpTimestamp;
        std::int64_t captureNs, encodeStartMs;
        int stripHeight = 0;  // strip mode: the rows of each strip, whose tops are 0 and height - stripHeight
    };
    struct StripPair;

    static double mediaNow();
    static std::int64_t wallMs();
    void queueEncode(webrtc::VideoFrame frame, bool key);
    void encodeFrame(const webrtc::VideoFrame& frame, bool key);
    void releaseOnQueue();
    bool makeSessions();
    void applyRates();
    void lowerInFlight();
    void complete(int status, std::optional<video::Sample> sample, const Context& context);
    void drainWaiting();
    void adaptInFlight();
    void deliver(std::vector<std::optional<video::Sample>> samples, const Context& context);
    void completeStrips(int status, std::vector<std::optional<video::Sample>> samples, const Context& context);
    void submitStrips(const webrtc::VideoFrame& frame, std::int64_t pts, int timescale, bool forceKey, const Context& context);
    void balanceStrips(const std::vector<std::int64_t>& sizes);
    void noteDelivery(std::int64_t bytes, bool key);
    void frameFailed(int status);
    std::optional<Json> setting(const std::string& key) const;
    bool flag(const std::string& key) const;
    void detailLog(const std::string& sentence) const;
    const char* codecName() const { return isHEVC_ ? "HEVC" : "H264"; }

    const webrtc::Codec codecInfo_;
    const bool isHEVC_;
    const std::shared_ptr<EncoderEnvironment> env_;
    std::shared_ptr<dispatch::Queue> submitQueue_;

    // Submit queue only.
    std::unique_ptr<video::CompressionSession> session_;       // the whole picture, or the upper strip
    std::unique_ptr<video::CompressionSession> lowerSession_;  // the lower strip
    int stripHeight_ = 0;
    int width_ = 0, height_ = 0;
    bool wideColors_ = false;  // the sessions tag their pictures Display P3
    int framerate_ = 60;
    std::uint32_t appliedKbit_ = 0;
    int appliedFps_ = 0;
    CeilingPacer pacer_;
    std::int32_t keyFrameKbit_ = 0;
    double lastKeyFrame_ = -1e9;
    double timeline_ = 0;
    std::optional<double> lastCaptured_;
    std::int64_t msCounter_ = 0;

    mutable std::mutex mutex_;
    Callback callback_;
    std::uint32_t bitrateKbit_ = 8000;  // the target; the queue applies it
    int inFlight_ = 0;
    InFlightAdapter adapter_;
    std::optional<Waiting> waiting_;
    bool keyNext_ = false;
    bool changedSinceKey_ = false;
    double lastChangeOutput_ = -1e9;
    bool ceilingNow_ = true;  // a copy of the pacer's state for the completion threads
    int sessionWidth_ = 0, sessionHeight_ = 0;
    std::uint32_t appliedKbitNow_ = 0;
    int deliveredCount_ = 0, deliveredKeys_ = 0, offeredCount_ = 0, replacedCount_ = 0;
    std::int64_t deliveredBytes_ = 0;
    double lastDeliveryLog_;
    std::int64_t capturedAtLog_;
    double lastFailureLog_ = -1e9;
    int failures_ = 0;
    std::int64_t lastKeyForcedMs_ = -1;
    // The bit rate's split between the strips, following what each strip really uses.
    int stripHeightNow_ = 0;
    double upperShare_ = 0.5, appliedShare_ = 0.5;
    std::int64_t stripBytes_[2] = {0, 0};
    double shareLooked_ = 0;
};

// The program's encoder factory: a low-latency encoder for H.264 and H.265.
class KestrelonEncoderFactory : public webrtc::VideoEncoderFactory {
public:
    explicit KestrelonEncoderFactory(std::shared_ptr<EncoderEnvironment> environment = EncoderEnvironment::standard())
        : env_(std::move(environment)) {}
    std::unique_ptr<webrtc::VideoEncoder> createEncoder(const webrtc::Codec& codec) override;

private:
    std::shared_ptr<EncoderEnvironment> env_;
};

}  // namespace kn
