#pragma once
// Video over a peer connection: transceivers, a source the program feeds with its own frames, and the
// decoded frames of the peer.
//
// As everywhere in this layer, callbacks (onFrame) run on the main queue; set them there. Renderers
// (VideoRenderer) are the exception: they take frames on the library's rendering thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace kn::webrtc {

// The colours of a picture, as the codes of ITU-T H.273 (the numbers the library and the codecs use).
struct ColorSpace {
    enum class Primaries { bt709 = 1, unspecified = 2, smpte432 = 12 };  // smpte432: Display P3 (D65)
    enum class Transfer { bt709 = 1, unspecified = 2, srgb = 13 };       // srgb: IEC 61966-2-1
    enum class Matrix { rgb = 0, bt709 = 1, unspecified = 2 };
    enum class Range { limited = 1, full = 2 };
    Primaries primaries = Primaries::bt709;
    Transfer transfer = Transfer::srgb;
    Matrix matrix = Matrix::bt709;
    Range range = Range::full;
    bool operator==(const ColorSpace&) const = default;
};

// One picture in I420: the Y plane (width × height bytes), then U and V (each ⌈width/2⌉ × ⌈height/2⌉),
// rows without padding.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> i420;
    std::int64_t timestampUs = 0;  // of a received frame: the library's render time
    // The RTP timestamp (90 kHz) of a received frame, and of a frame to or from a program coder, where
    // it ties a picture to its encoded image.
    std::uint32_t rtpTimestamp = 0;
    // Of a frame to push: when it was captured (nanoseconds of the monotonic clock), its rotation in
    // degrees (0, 90, 180, 270) and its colours, which the library hands to the encoder.
    std::optional<std::int64_t> captureTimeNs{};
    int rotation = 0;
    std::optional<ColorSpace> colorSpace{};
    // The name of the picture the frame shows, where several senders send one picture (shared
    // encoding). It travels into the encoders with the frame's own buffer only: a copy the library
    // scales or converts is a new picture without it.
    std::optional<std::string> pictureName{};
    // Marks of the capture that travel the same way: the picture's viewers read video in strips, and
    // the picture repeats the one before it.
    bool videoStrips = false;
    bool repeatedPicture = false;
};

// A video codec as the library lists it: name ("VP8", "H264", "rtx" ...), clock rate and fmtp parameters.
struct Codec {
    std::string name;
    int clockRate = 90000;
    std::map<std::string, std::string> parameters;
    bool operator==(const Codec&) const = default;
};

enum class TransceiverDirection { sendRecv = 0, sendOnly = 1, recvOnly = 2, inactive = 3, stopped = 4 };

// An RTP header extension (RFC 8285) of a transceiver. In the list to negotiate, `stopped` keeps an
// extension out of the next offer or answer; every other direction puts it in.
struct HeaderExtension {
    std::string uri;
    std::optional<int> preferredId;
    TransceiverDirection direction = TransceiverDirection::sendRecv;
    bool operator==(const HeaderExtension&) const = default;
};

// How the encoder gives way when the CPU or the link cannot keep up.
enum class DegradationPreference { disabled = 0, maintainFramerate = 1, maintainResolution = 2, balanced = 3 };
// The library's four steps of network priority (DSCP marking and bandwidth share).
enum class Priority { veryLow = 0, low = 1, medium = 2, high = 3 };

// One encoding (layer) of a video sender. Absent values leave the choice to the library.
struct Encoding {
    bool active = true;
    std::optional<int> maxBitrateBps;
    std::optional<int> minBitrateBps;
    std::optional<double> maxFramerate;
    std::optional<double> scaleResolutionDownBy;
    Priority networkPriority = Priority::low;
    double bitratePriority = 1.0;
    bool operator==(const Encoding&) const = default;
};

struct SenderParameters {
    // One entry per encoding; the sender decides how many there are, so a change keeps the number.
    std::vector<Encoding> encodings;
    std::optional<DegradationPreference> degradationPreference;
    bool operator==(const SenderParameters&) const = default;
};

// A video source that takes the program's frames and hands them to the encoder of every track on it.
class VideoSource {
public:
    struct Impl;
    VideoSource();
    ~VideoSource();
    VideoSource(const VideoSource&) = delete;
    VideoSource& operator=(const VideoSource&) = delete;

    // Any thread. The frame counts as captured at its captureTimeNs, else at the moment of the push (its
    // timestampUs is not read).
    // Fails for a frame whose buffer does not hold its size in I420.
    Result<void> push(const VideoFrame& frame);

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Takes the decoded frames of a received track on the library's rendering thread, for views whose
// timing matters (lip sync): a hop through the main loop would put its delay into every picture.
class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
    // The frame size changed (before the first frame of the new size).
    virtual void setSize(double width, double height) = 0;
    virtual void renderFrame(const VideoFrame& frame) = 0;
};

class VideoTransceiver {
public:
    struct Impl;
    explicit VideoTransceiver(std::unique_ptr<Impl> impl);
    ~VideoTransceiver();
    VideoTransceiver(const VideoTransceiver&) = delete;
    VideoTransceiver& operator=(const VideoTransceiver&) = delete;

    // The media id once a description names it.
    std::optional<std::string> mid() const;
    // The stream ids of its track: those it sends under, or for a received video those the peer sent.
    std::vector<std::string> streamIds() const;
    // The id of the track that receives the peer's video: the "trackIdentifier" of its inbound-rtp
    // statistics.
    std::string receivedTrackId() const;
    TransceiverDirection direction() const;
    // The direction the last negotiation settled on.
    std::optional<TransceiverDirection> currentDirection() const;
    Result<void> setDirection(TransceiverDirection direction);
    // Orders (and limits) the codecs of the next offer or answer; entries come from
    // Factory::videoCodecs(). An empty list returns to the library's own order.
    Result<void> setCodecPreferences(const std::vector<Codec>& codecs);

    // The header extensions the next offer or answer will carry: the library's default list until
    // changed, with the extensions it knows but leaves out marked `stopped`.
    std::vector<HeaderExtension> headerExtensionsToNegotiate() const;
    // Replaces that list. Fails, leaving the list as it was, for an extension the library does not
    // know or one it must keep (the media id, the video orientation) stopped.
    Result<void> setHeaderExtensionsToNegotiate(const std::vector<HeaderExtension>& extensions);
    // The extensions the last negotiation settled on (empty before the first).
    std::vector<HeaderExtension> negotiatedHeaderExtensions() const;

    // The encoding parameters of this transceiver's sender. Setting fails, changing nothing, for values
    // the library refuses (a different number of encodings, a scale below 1, a minimum bitrate above
    // the maximum ...).
    SenderParameters senderParameters() const;
    Result<void> setSenderParameters(const SenderParameters& parameters);

    // What the sender sends: a track of this source (under the track id given), or nothing. Setting the
    // source it already sends changes nothing; the transceiver keeps the source alive while it sends it.
    // Any thread.
    Result<void> setSenderSource(std::shared_ptr<VideoSource> source, const std::string& trackId = "video");
    std::shared_ptr<VideoSource> senderSource() const;
    // The stream ids the sender's track goes under from the next description on.
    Result<void> setSenderStreams(const std::vector<std::string>& streamIds);

    // Decoded frames of the peer's video on this transceiver.
    std::function<void(const VideoFrame&)> onFrame;

    // Any thread. The transceiver keeps each renderer until it is removed, and hands it every frame of
    // the received track from then on; adding one twice adds it once. A frame being handed over while a
    // renderer is removed may still reach it.
    void addRenderer(std::shared_ptr<VideoRenderer> renderer);
    void removeRenderer(const std::shared_ptr<VideoRenderer>& renderer);
    bool hasRenderer(const std::shared_ptr<VideoRenderer>& renderer) const;


private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kn::webrtc
