#pragma once
// Video coders the program plugs into the library: its own encoders and decoders for the formats it
// serves, the library's own for every other.
//
// A factory is handed to Factory::create (FactoryOptions) and serves every connection of that factory.
// Unlike the rest of this layer, coders are driven on the library's coding threads, never on the main
// queue: a hop per frame would put the main loop into the path of every picture. The library makes one
// call at a time on a coder; the factories may be asked from any of its threads at once.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/webrtc/video.h"

namespace kn::webrtc {

// One coded picture. H.264 and H.265 pictures are Annex B byte streams (start codes before every NAL
// unit); the library cuts them into packets itself.
struct EncodedImage {
    std::vector<std::uint8_t> data;
    bool keyFrame = false;
    int width = 0;
    int height = 0;
    std::uint32_t rtpTimestamp = 0;  // the picture's, copied from the frame it was made of
    std::optional<int> qp;           // the quantiser, where the encoder knows it
};

struct EncoderSettings {
    Codec codec;  // as negotiated, with its format parameters
    int width = 0;
    int height = 0;
    int startBitrateKbps = 0;
    int minBitrateKbps = 0;
    int maxBitrateKbps = 0;
    int maxFramerate = 0;
    bool screenContent = false;
    int cores = 1;
    std::size_t maxPayloadSize = 0;  // of one RTP packet
};

// What the bandwidth estimate allows now; 0 bit/s asks the encoder to pause.
struct RateSettings {
    std::uint32_t bitrateBps = 0;
    double framerate = 0;
};

using EncodedSink = std::function<void(EncodedImage)>;
using DecodedSink = std::function<void(VideoFrame)>;

class VideoEncoder {
public:
    virtual ~VideoEncoder() = default;
    // Called again whenever the settings change (a new size, for example). `deliver` takes every coded
    // picture from then on, from any thread, until release; pictures delivered later are dropped.
    virtual Result<void> init(const EncoderSettings& settings, EncodedSink deliver) = 0;
    // Encodes one picture (its rtpTimestamp is set), as a key frame when asked. The coded picture may
    // follow later, or never (a dropped frame).
    virtual Result<void> encode(const VideoFrame& frame, bool keyFrame) = 0;
    virtual void setRates(const RateSettings& rates) = 0;
    virtual void release() = 0;
};

struct DecoderSettings {
    Codec codec;
    int cores = 1;
    // The largest picture the decoder will be given, or 0 × 0 when unknown.
    int maxWidth = 0;
    int maxHeight = 0;
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;
    // `deliver` takes every decoded picture (with the rtpTimestamp of its encoded image), from any
    // thread, until release.
    virtual Result<void> init(const DecoderSettings& settings, DecodedSink deliver) = 0;
    virtual Result<void> decode(const EncodedImage& image) = 0;
    virtual void release() = 0;
};

// The program's encoders. The factory's connections offer the library's own codecs followed by
// `extraCodecs`; for a codec the program does not serve, `createEncoder` answers none and the library's
// own encoder takes the codec.
class VideoEncoderFactory {
public:
    virtual ~VideoEncoderFactory() = default;
    virtual std::vector<Codec> extraCodecs() const { return {}; }
    virtual std::unique_ptr<VideoEncoder> createEncoder(const Codec& codec) = 0;
};

// The codecs the library decodes by itself, in its order (what a program factory's base offers).
std::vector<Codec> builtinDecoderCodecs();

class VideoDecoderFactory {
public:
    virtual ~VideoDecoderFactory() = default;
    virtual std::vector<Codec> extraCodecs() const { return {}; }
    virtual std::unique_ptr<VideoDecoder> createDecoder(const Codec& codec) = 0;
};

}  // namespace kn::webrtc
