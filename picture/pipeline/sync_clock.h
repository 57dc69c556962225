#pragma once
// Lip sync of the remote picture with the remote sound.
//
// The host writes the capture time of every video frame into the coded frame (a sync stamp: an SEI
// message of unregistered user data); its sound carries capture times on the same clock. On the viewer,
// the audio player reports when each sound packet will be heard; a SyncClock turns those reports into the
// offset between the clocks, the decoders file each frame's stamp under its RTP timestamp, and the video
// view asks when a frame is due.
//
// Times are seconds of the media clock (the dispatch clock), read through mediaNow().

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kn {

class SyncClock {
public:
    explicit SyncClock(std::string label);

    static double mediaNow();

    // Host side: stamping.
    static void setStamping(bool on);
    static bool stamping();
    static void noteCapture(std::int64_t timestampNs, double captureTime);
    static double captureTime(std::int64_t timestampNs);
    static std::vector<std::uint8_t> stampNAL(bool hevc, double time);
    // The 16 bytes that identify a stamp.
    static const std::uint8_t* stampID();

    // Viewer side: the process-wide registry of frame times.
    static void retainShared();
    static void releaseShared();
    static int users();
    static void noteFrameTime(std::uint32_t rtpTimestamp, double time);
    static std::optional<double> frameTime(std::uint32_t rtpTimestamp);
    // The capture time an Annex B access unit carries, or none (no stamp before the first slice, or a
    // stamp that fails its checks).
    static std::optional<double> readStamp(std::span<const std::uint8_t> bytes, bool hevc);

    // The audio player's report of one sound packet.
    void noteSound(double sentAt, double heardAt, double outputDelay);
    // When a frame captured at sentAt should reach the display; none before any sound, or after 2 s of
    // silence.
    std::optional<double> presentationTime(double sentAt, double displayLatency);
    // The view's report of one presented frame: hold = due time minus now (negative: late).
    void noteFrame(double hold, bool untimed);
    std::optional<double> slackValue() const;

    // Told on the main queue: the first sound report; a change of the output's delay by 0.02 s or more.
    // Set them right after creation.
    std::function<void()> onSound;
    std::function<void(double)> onOutputDelay;

    // For tests and the viewer's statistics.
    std::optional<double> offset() const;
    std::optional<double> applied() const;

private:
    mutable std::mutex lock_;
    std::vector<double> samples_;
    std::optional<double> offset_, applied_;
    double lastSound_ = 0;
    int held_ = 0;
    double heldTotal_ = 0;
    int late_ = 0;
    double lateMost_ = 0;
    int untimed_ = 0;
    int quietFrames_ = 0;
    double logged_ = 0;
    std::optional<double> loggedOffset_;
    bool quietFrame_ = false;
    std::optional<double> slackValue_;
    std::string label_;
    double outputDelay_ = 0;
};

}  // namespace kn
