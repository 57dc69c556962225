#pragma once
// The viewer's own AV1 decoder for the WebRTC layer: it finds the sequence header in the stream, makes a
// decoding session for it (rebuilt when the header changes), feeds each frame's OBUs and hands the
// pictures back. After three refused frames, or three frames whose output failed, it gives up for good:
// the first decoder of the process to do so logs one line and posts "KestrelonAV1HardwareFailed", and
// from then on AV1 is left to the library's own decoder.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/coders/av1_obu.h"
#include "platform/webrtc/video_codec.h"

namespace kn {

// One decoding session for one sequence header (dav1d here; tests give their own).
class AV1DecodeSession {
public:
    // A decoded picture, or none when the output failed.
    using Output = std::function<void(std::optional<webrtc::VideoFrame>)>;
    virtual ~AV1DecodeSession() = default;
    // 0 when the sample was taken, else the refusal's status. Outputs may come during the call or later.
    virtual int decode(std::span<const std::uint8_t> sample, std::uint32_t rtpTimestamp, const Output& output) = 0;
    // Waits for pictures still being decoded.
    virtual void finish() {}
};

class AV1HardwareDecoder : public webrtc::VideoDecoder {
public:
    // Makes a session for a format; none with the status when it cannot.
    using SessionMaker = std::function<std::pair<std::unique_ptr<AV1DecodeSession>, int>(const AV1FormatDescription&)>;
    static SessionMaker dav1dSessions();
    static constexpr const char* kFailedNotification = "KestrelonAV1HardwareFailed";
    static constexpr const char* kImplementationName = "dav1d AV1";

    explicit AV1HardwareDecoder(SessionMaker maker = dav1dSessions());
    ~AV1HardwareDecoder() override;

    Result<void> init(const webrtc::DecoderSettings& settings, webrtc::DecodedSink deliver) override;
    Result<void> decode(const webrtc::EncodedImage& image) override;
    void release() override;

    // Whether some decoder of this process gave up (never reset).
    static bool gaveUpInProcess();
    static void resetForTest();

    bool failed() const { return failed_; }
    std::pair<std::int64_t, std::int64_t> size() const { return size_; }
    int sessionsMade() const { return sessionsMade_; }

private:
    Result<void> giveUp(const std::string& reason);
    void dropSession();

    SessionMaker maker_;
    std::shared_ptr<webrtc::DecodedSink> callback_ = std::make_shared<webrtc::DecodedSink>();
    std::unique_ptr<AV1DecodeSession> session_;
    std::optional<AV1FormatDescription> format_;
    std::optional<std::vector<std::uint8_t>> sequenceHeader_;
    std::pair<std::int64_t, std::int64_t> size_{0, 0};
    int failures_ = 0;
    bool failed_ = false;
    int sessionsMade_ = 0;
    struct Outputs {
        std::mutex lock;
        int failures = 0;
    };
    std::shared_ptr<Outputs> outputs_ = std::make_shared<Outputs>();
};

// Whether this system's AV1 decoder opens (computed once).
bool av1HardwareDecodeSupported();

}  // namespace kn
