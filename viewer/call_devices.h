#pragma once
// The technician's call video on the connection: tracks that are WebRTC sources the program pushes
// pictures into, the senders of the answer's transceivers found by the offer's "a=msid" lines, the
// camera (platform/camera) and the share of the screen or one window (platform/capture), which paints
// the technician's own windows black before a picture leaves.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/audio/microphone.h"
#include "platform/audio/voice_encoder.h"
#include "platform/camera/camera.h"
#include "platform/capture/source.h"
#include "platform/webrtc/peer_connection.h"
#include "platform/webrtc/video.h"
#include "viewer/viewer_services.h"

namespace kn {

// A track of this side: the source its pictures go into.
class SourceVideoTrack final : public OutgoingVideo {
public:
    explicit SourceVideoTrack(std::string id) : id_(std::move(id)) {}
    std::string id() const override { return id_; }
    const std::shared_ptr<webrtc::VideoSource>& source() const { return source_; }

private:
    std::string id_;
    std::shared_ptr<webrtc::VideoSource> source_ = std::make_shared<webrtc::VideoSource>();
};

// The "a=mid:" value of the first media section that also has a line "a=msid:" followed by the stream
// and a blank; none when no section matches.
std::optional<std::string> mediaSectionMid(std::string_view stream, std::string_view description);

// The send half of one video transceiver. Any thread.
class RtcCallSender final : public CallSender {
public:
    explicit RtcCallSender(std::shared_ptr<webrtc::VideoTransceiver> transceiver) : transceiver_(std::move(transceiver)) {}
    void prepare(const std::string& stream) override;
    std::shared_ptr<OutgoingVideo> track() const override;
    void setTrack(std::shared_ptr<OutgoingVideo> track) override;
    void limit(std::optional<std::int64_t> bitrate, std::optional<int> fps) override;
    const std::shared_ptr<webrtc::VideoTransceiver>& transceiver() const { return transceiver_; }

private:
    std::shared_ptr<webrtc::VideoTransceiver> transceiver_;
    mutable std::mutex lock_;
    std::shared_ptr<OutgoingVideo> track_;  // under lock_
};

// The transceivers of one connection.
class RtcCallMedia final : public CallMedia {
public:
    explicit RtcCallMedia(std::weak_ptr<webrtc::PeerConnection> pc) : pc_(std::move(pc)) {}
    std::shared_ptr<CallSender> senderFor(const std::string& offer, const std::string& stream) override;

private:
    std::weak_ptr<webrtc::PeerConnection> pc_;
};

// The technician's camera: the device's pictures on its own track, and a copy scaled down for a small
// view of it. Pictures arrive on the device's thread.
class TechnicianCamera final : public CallCamera {
public:
    using Opener = std::function<std::unique_ptr<camera::FrameSource>(const std::optional<std::string>& device)>;
    // The first capture device (or the one named by its path) at 1280 x 720, 30 frames per second.
    static Opener devices();
    TechnicianCamera(std::string trackID, Opener open);
    ~TechnicianCamera() override;

    std::shared_ptr<OutgoingVideo> track() override { return own_; }
    std::shared_ptr<OutgoingVideo> trackForWidth(std::optional<int> width) override;
    void start(const std::optional<std::string>& device, std::function<void(std::optional<std::string>)> done) override;
    void stop() override;
    std::int64_t picturesSent() const { return sent_->load(); }

    static constexpr int kScaledMax = 960;
    static constexpr char kNoCamera[] = "This computer has no camera.";

private:
    struct Shared {
        std::shared_ptr<SourceVideoTrack> own, small;
        std::atomic<int> smallWidth{0};  // 0: no copy wanted
    };
    Opener open_;
    std::shared_ptr<SourceVideoTrack> own_, small_;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<camera::FrameSource> source_;
    std::shared_ptr<std::atomic<std::int64_t>> sent_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// A share of the whole screen or of one window, read at a steady rate on a thread of its own. The
// windows the exclusion hook names are painted black in every picture of the screen.
class TechnicianShare final : public CallShare {
public:
    using Opener = std::function<Result<std::unique_ptr<capture::Source>>()>;
    // Without an opener: $DISPLAY's screen.
    explicit TechnicianShare(Opener open = nullptr, int framesPerSecond = 15);
    ~TechnicianShare() override;

    // `done` runs on the share's thread before the first picture goes out; `excluded` is asked there
    // once a second.
    void start(const ShareCandidate& candidate, std::function<std::set<std::uint64_t>()> excluded,
               std::function<void(std::optional<std::string>)> ended,
               std::function<void(std::optional<std::string>)> done) override;
    std::shared_ptr<OutgoingVideo> track() override { return track_; }
    void stop() override;
    void configureSender(CallSender& sender) override;
    std::int64_t picturesSent() const { return sent_.load(); }

    // Paints the rectangles (screen pixels) black in a BGRX picture of the area.
    static void paintBlack(capture::Image& image, const capture::Rect& area, const std::vector<capture::Rect>& rects);
    // An I420 picture of a BGRX image (even size: an odd last row or column is left out).
    static webrtc::VideoFrame toI420(const capture::Image& image);

    static constexpr std::int64_t kMaxBitrate = 4'000'000;
    static constexpr int kMaxFps = 30;

private:
    void run(ShareCandidate candidate, std::function<std::set<std::uint64_t>()> excluded,
             std::function<void(std::optional<std::string>)> ended, std::function<void(std::optional<std::string>)> done);

    Opener open_;
    int fps_;
    std::shared_ptr<SourceVideoTrack> track_ = std::make_shared<SourceVideoTrack>("share");
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> sent_{0};
    std::thread thread_;
};

// The technician's microphone: the sound server's default input in 20-ms blocks, coded by the voice
// encoder on the capture thread, through the hooks the session gave. No voice processing exists here.
class TechnicianMicrophone final : public Microphone {
public:
    TechnicianMicrophone();
    ~TechnicianMicrophone() override;
    bool running() const override { return capture_.running(); }
    bool processing() const override { return false; }
    bool muted() const override { return muted_.load(); }
    void setMuted(bool muted) override { muted_ = muted; }
    void setProcessingWanted(bool wanted) override { processingWanted_ = wanted; }
    std::optional<std::string> start() override;
    void stop() override;
    void deliver(const std::vector<float>& samples, int rate) override;
    void setHooks(Hooks hooks) override;
    void setOpus(int kbps, std::uint32_t frames) override;
    void setExpectedLoss(int percent) override { encoder_.setLoss(percent); }
    bool isQuiet(double seconds) const override;
    // The input to read (empty: the default one); tests name the null source they made.
    std::string source;

private:
    void captured(std::span<const std::int16_t> samples);
    std::shared_ptr<const Hooks> hooks() const;

    audio::MicrophoneCapture capture_;
    audio::VoiceEncoder encoder_{32, 960};
    std::mutex encoderLock_;  // the capture thread and deliver() take turns
    mutable std::mutex hooksLock_;
    std::shared_ptr<const Hooks> hooks_ = std::make_shared<Hooks>();  // under hooksLock_
    std::atomic<bool> muted_{false};
    std::atomic<double> heldAt_{0};  // when a block was last held back, seconds of the steady clock
    std::pair<int, std::uint32_t> opus_{32, 960};  // main thread
    bool processingWanted_ = false;
};

// The program's camera (the first capture device) and share (the X screen) for a session's services.
void fillCallDevices(ViewerServices& services);

}  // namespace kn
