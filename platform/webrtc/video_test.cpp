#include "platform/webrtc/video.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/webrtc/test_pair.h"
#include "platform/webrtc/video_codec.h"
#include "testing/main_loop.h"

namespace kn::webrtc {
namespace {

using namespace std::chrono_literals;
using namespace kn::webrtc::test;
using kn::testing::runUntil;

// Pushes pictures until `enough` holds (or a deadline of about ten seconds passes).
template <class F>
bool feedUntil(VideoSource& source, int width, int height, F enough) {
    for (int n = 0; n < 300; ++n) {
        if (enough()) return true;
        EXPECT_TRUE(source.push(testFrame(width, height, n)));
        kn::testing::runFor(33ms);
    }
    return enough();
}

std::vector<Codec> codecsNamed(Factory& factory, const std::string& name) {
    std::vector<Codec> found;
    for (const auto& codec : factory.videoCodecs())
        if (codec.name == name) found.push_back(codec);
    return found;
}

class VideoPair : public LoopbackPair, public ::testing::WithParamInterface<const char*> {};

TEST_P(VideoPair, FramesMadeHereArriveDecodedThere) {
    const std::string codecName = GetParam();
    auto source = std::make_shared<VideoSource>();
    auto sending = a.pc->addVideoTransceiver(TransceiverDirection::sendOnly, source);
    ASSERT_TRUE(sending) << sending.error().message;
    std::vector<Codec> wanted;
    for (const auto& codec : a.factory->videoCodecs())
        if (codec.name == codecName) wanted.push_back(codec);
    ASSERT_FALSE(wanted.empty()) << codecName;
    ASSERT_TRUE((*sending)->setCodecPreferences(wanted));

    std::shared_ptr<VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);
    EXPECT_EQ((*sending)->currentDirection(), TransceiverDirection::sendOnly);
    EXPECT_EQ(receiving->currentDirection(), TransceiverDirection::recvOnly);
    EXPECT_EQ(receiving->mid(), (*sending)->mid());
    // Only the preferred codec was offered.
    auto sdp = a.pc->localDescription()->sdp;
    EXPECT_NE(sdp.find(" " + codecName + "/90000"), std::string::npos);
    for (const char* other : {"VP8", "VP9", "H264", "AV1"}) {
        if (other != codecName) {
            EXPECT_EQ(sdp.find(std::string(" ") + other + "/90000"), std::string::npos) << other;
        }
    }

    // A renderer takes the same frames on the library's rendering thread, told the size first.
    struct Recorder : VideoRenderer {
        std::mutex lock;
        std::vector<std::string> events;
        bool offMain = true;
        void setSize(double w, double h) override {
            std::lock_guard guard(lock);
            events.push_back("size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
        }
        void renderFrame(const VideoFrame& f) override {
            std::lock_guard guard(lock);
            offMain = offMain && !dispatch::mainQueue().isCurrent();
            if (events.size() < 3) events.push_back("frame " + std::to_string(f.width));
        }
    };
    auto recorder = std::make_shared<Recorder>();
    receiving->addRenderer(recorder);
    receiving->addRenderer(recorder);
    EXPECT_TRUE(receiving->hasRenderer(recorder));

    std::vector<VideoFrame> arrived;
    receiving->onFrame = [&](const VideoFrame& f) { arrived.push_back(f); };
    ASSERT_TRUE(feedUntil(*source, 320, 240, [&] { return arrived.size() >= 5; }));
    receiving->removeRenderer(recorder);
    EXPECT_FALSE(receiving->hasRenderer(recorder));
    {
        std::lock_guard guard(recorder->lock);
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"size 320x240", "frame 320", "frame 320"}));
        EXPECT_TRUE(recorder->offMain);
    }
    const VideoFrame& last = arrived.back();
    ASSERT_EQ(last.width, 320);
    ASSERT_EQ(last.height, 240);
    ASSERT_EQ(last.i420.size(), 320u * 240 * 3 / 2);
    // Lossy, but the picture is the one sent: the decoded luma follows the gradient of some sent frame.
    double best = 1e9;
    for (int n = 0; n < 300; ++n) {
        auto sent = testFrame(320, 240, n);
        double diff = 0;
        for (int i = 0; i < 320 * 240; i += 7) diff += std::abs(int(sent.i420[i]) - int(last.i420[i]));
        best = std::min(best, diff / (320 * 240 / 7));
    }
    EXPECT_LT(best, 12.0);

    std::optional<StatsReport> report;
    b.pc->getStats([&](StatsReport r) { report = std::move(r); });
    auto stats = await(report);
    auto inbound = std::ranges::find_if(stats.entries, [](auto& e) { return e.type == "inbound-rtp"; });
    ASSERT_NE(inbound, stats.entries.end());
    EXPECT_GE(inbound->number("framesDecoded").value_or(0), 1);
}

INSTANTIATE_TEST_SUITE_P(BuiltInCodecs, VideoPair, ::testing::Values("VP8", "H264"));

// A transceiver made without a source starts sending once it is given one, and stops when it is taken.
TEST_F(LoopbackPair, SenderSourceComesAndGoesOnAnAddedTransceiver) {
    auto sending = a.pc->addVideoTransceiver(TransceiverDirection::sendRecv, nullptr, {"camera"});
    ASSERT_TRUE(sending) << sending.error().message;
    std::shared_ptr<VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);
    EXPECT_EQ(receiving->streamIds(), std::vector<std::string>{"camera"});
    int arrived = 0;
    receiving->onFrame = [&](const VideoFrame&) { ++arrived; };
    auto source = std::make_shared<VideoSource>();
    EXPECT_FALSE((*sending)->senderSource());
    ASSERT_TRUE((*sending)->setSenderSource(source));
    ASSERT_TRUE((*sending)->setSenderSource(source));  // the same source again changes nothing
    EXPECT_EQ((*sending)->senderSource(), source);
    ASSERT_TRUE(feedUntil(*source, 160, 120, [&] { return arrived >= 3; }));
    ASSERT_TRUE((*sending)->setSenderSource(nullptr));
    EXPECT_FALSE((*sending)->senderSource());
    kn::testing::runFor(300ms);
    int before = arrived;
    for (int n = 0; n < 10; ++n) {
        EXPECT_TRUE(source->push(testFrame(160, 120, n)));
        kn::testing::runFor(33ms);
    }
    EXPECT_EQ(arrived, before);
}

TEST(WebRTCVideo, SourceRefusesFramesThatDoNotMatchTheirSize) {
    VideoSource source;
    auto frame = testFrame(33, 17, 0);
    EXPECT_TRUE(source.push(frame));
    frame.i420.pop_back();
    EXPECT_FALSE(source.push(frame));
    EXPECT_FALSE(source.push(VideoFrame{}));
}

TEST(WebRTCVideo, SourceTakesCaptureTimeRotationAndColours) {
    VideoSource source;
    auto frame = testFrame(32, 16, 0);
    frame.captureTimeNs = 5'000'000'000;
    frame.colorSpace = ColorSpace{};
    frame.rotation = 180;
    EXPECT_TRUE(source.push(frame));
    frame.rotation = 45;
    EXPECT_FALSE(source.push(frame));
}

// --- header extensions and sender parameters ---

constexpr const char* playoutDelay = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
constexpr const char* layersAllocation = "http://www.webrtc.org/experiments/rtp-hdrext/video-layers-allocation00";

const HeaderExtension* findExtension(const std::vector<HeaderExtension>& list, const std::string& uri) {
    auto found = std::ranges::find_if(list, [&](const HeaderExtension& e) { return e.uri == uri; });
    return found == list.end() ? nullptr : &*found;
}

bool offers(const std::string& sdp, const std::string& uri) { return sdp.find(" " + uri + "\r\n") != std::string::npos; }

bool on(const std::vector<HeaderExtension>& list, const std::string& uri) {
    const HeaderExtension* found = findExtension(list, uri);
    return found && found->direction != TransceiverDirection::stopped;
}

TEST_F(LoopbackPair, HeaderExtensionsChosenHereAreTheOnesNegotiated) {
    auto source = std::make_shared<VideoSource>();
    auto sending = a.pc->addVideoTransceiver(TransceiverDirection::sendOnly, source);
    ASSERT_TRUE(sending);
    auto& transceiver = **sending;
    EXPECT_TRUE(transceiver.negotiatedHeaderExtensions().empty());

    // Swap one the library offers for one it knows but leaves out.
    auto extensions = transceiver.headerExtensionsToNegotiate();
    ASSERT_TRUE(on(extensions, playoutDelay));
    ASSERT_TRUE(findExtension(extensions, layersAllocation));
    ASSERT_FALSE(on(extensions, layersAllocation));
    for (auto& extension : extensions) {
        if (extension.uri == playoutDelay) extension.direction = TransceiverDirection::stopped;
        if (extension.uri == layersAllocation) extension.direction = TransceiverDirection::sendRecv;
    }
    ASSERT_TRUE(transceiver.setHeaderExtensionsToNegotiate(extensions));
    EXPECT_EQ(transceiver.headerExtensionsToNegotiate(), extensions);

    // Refused lists leave the list as it was: an extension the library does not know, or one it must
    // keep (the media id) stopped.
    auto unknown = extensions;
    unknown.push_back({"urn:example:not-an-extension", std::nullopt, TransceiverDirection::sendRecv});
    EXPECT_FALSE(transceiver.setHeaderExtensionsToNegotiate(unknown));
    auto withoutMid = extensions;
    for (auto& extension : withoutMid)
        if (extension.uri == "urn:ietf:params:rtp-hdrext:sdes:mid") extension.direction = TransceiverDirection::stopped;
    EXPECT_FALSE(transceiver.setHeaderExtensionsToNegotiate(withoutMid));
    EXPECT_EQ(transceiver.headerExtensionsToNegotiate(), extensions);

    std::shared_ptr<VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);
    std::string offer = a.pc->localDescription()->sdp;
    EXPECT_FALSE(offers(offer, playoutDelay)) << offer;
    EXPECT_TRUE(offers(offer, layersAllocation)) << offer;
    // Negotiated means both sides wanted it: the answerer's list still leaves the allocation out.
    auto negotiated = transceiver.negotiatedHeaderExtensions();
    EXPECT_TRUE(on(negotiated, "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time"));
    EXPECT_FALSE(on(negotiated, playoutDelay));
    EXPECT_FALSE(on(negotiated, layersAllocation));

    // Once the other side wants it too, the next negotiation settles on it.
    auto theirs = receiving->headerExtensionsToNegotiate();
    for (auto& extension : theirs)
        if (extension.uri == layersAllocation) extension.direction = TransceiverDirection::sendRecv;
    ASSERT_TRUE(receiving->setHeaderExtensionsToNegotiate(theirs));
    negotiate(b, a);
    EXPECT_TRUE(on(transceiver.negotiatedHeaderExtensions(), layersAllocation));
    EXPECT_TRUE(on(receiving->negotiatedHeaderExtensions(), layersAllocation));
}

TEST_F(LoopbackPair, SenderParametersReadBackAndScaleThePicture) {
    auto source = std::make_shared<VideoSource>();
    auto sending = a.pc->addVideoTransceiver(TransceiverDirection::sendOnly, source);
    ASSERT_TRUE(sending);
    auto& transceiver = **sending;
    ASSERT_TRUE(transceiver.setCodecPreferences(codecsNamed(*a.factory, "VP8")));
    std::shared_ptr<VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);

    auto parameters = transceiver.senderParameters();
    ASSERT_EQ(parameters.encodings.size(), 1u);
    EXPECT_TRUE(parameters.encodings[0].active);
    parameters.encodings[0] = Encoding{true, 800'000, 100'000, 15.0, 2.0, Priority::high, 4.0};
    parameters.degradationPreference = DegradationPreference::maintainResolution;
    ASSERT_TRUE(transceiver.setSenderParameters(parameters));
    EXPECT_EQ(transceiver.senderParameters(), parameters);

    // Refused values change nothing.
    struct Case {
        const char* what;
        std::function<void(SenderParameters&)> change;
    };
    for (const Case& bad : std::initializer_list<Case>{
             {"no encoding", [](SenderParameters& p) { p.encodings.clear(); }},
             {"a second encoding", [](SenderParameters& p) { p.encodings.push_back({}); }},
             {"a scale below 1", [](SenderParameters& p) { p.encodings[0].scaleResolutionDownBy = 0.5; }},
             {"a minimum above the maximum", [](SenderParameters& p) { p.encodings[0].minBitrateBps = 900'000; }},
         }) {
        auto changed = parameters;
        bad.change(changed);
        EXPECT_FALSE(transceiver.setSenderParameters(changed)) << bad.what;
        EXPECT_EQ(transceiver.senderParameters(), parameters) << bad.what;
    }

    // The scale reaches the encoder: the peer decodes pictures half as wide and high.
    VideoFrame last;
    receiving->onFrame = [&](const VideoFrame& f) { last = f; };
    EXPECT_TRUE(feedUntil(*source, 320, 240, [&] { return last.width == 160 && last.height == 120; }))
        << last.width << "x" << last.height;
}

// --- the program's own coders ---

// A codec of the test's own: the picture's size in four bytes, then its I420 bytes, every picture a
// key frame. Lossless, so the frames that arrive can be compared byte for byte.
constexpr const char* rawName = "KN-RAW";

struct CoderLog {
    std::mutex lock;
    std::vector<std::string> encodersAsked, decodersAsked;
    int inits = 0, encoded = 0, decoded = 0, rates = 0, releases = 0;
    bool keyFrameAsked = false;
    EncoderSettings settings;
};

class RawEncoder : public VideoEncoder {
public:
    explicit RawEncoder(std::shared_ptr<CoderLog> log) : log_(std::move(log)) {}
    Result<void> init(const EncoderSettings& settings, EncodedSink deliver) override {
        std::lock_guard guard(log_->lock);
        ++log_->inits;
        log_->settings = settings;
        deliver_ = std::move(deliver);
        return {};
    }
    Result<void> encode(const VideoFrame& frame, bool keyFrame) override {
        EncodedImage image{{std::uint8_t(frame.width >> 8), std::uint8_t(frame.width), std::uint8_t(frame.height >> 8),
                            std::uint8_t(frame.height)},
                           true, frame.width, frame.height, frame.rtpTimestamp, std::nullopt};
        image.data.insert(image.data.end(), frame.i420.begin(), frame.i420.end());
        {
            std::lock_guard guard(log_->lock);
            ++log_->encoded;
            log_->keyFrameAsked = log_->keyFrameAsked || keyFrame;
        }
        deliver_(std::move(image));
        return {};
    }
    void setRates(const RateSettings&) override {
        std::lock_guard guard(log_->lock);
        ++log_->rates;
    }
    void release() override {
        std::lock_guard guard(log_->lock);
        ++log_->releases;
    }

private:
    std::shared_ptr<CoderLog> log_;
    EncodedSink deliver_;
};

class RawDecoder : public VideoDecoder {
public:
    explicit RawDecoder(std::shared_ptr<CoderLog> log) : log_(std::move(log)) {}
    Result<void> init(const DecoderSettings&, DecodedSink deliver) override {
        deliver_ = std::move(deliver);
        return {};
    }
    Result<void> decode(const EncodedImage& image) override {
        if (image.data.size() < 4) return failure("short raw picture");
        VideoFrame frame{(image.data[0] << 8) | image.data[1], (image.data[2] << 8) | image.data[3],
                         {image.data.begin() + 4, image.data.end()}, 0, image.rtpTimestamp};
        {
            std::lock_guard guard(log_->lock);
            ++log_->decoded;
        }
        deliver_(std::move(frame));
        return {};
    }
    void release() override {}

private:
    std::shared_ptr<CoderLog> log_;
    DecodedSink deliver_;
};

// Serves the raw codec only; every other codec is left to the library.
struct RawCoders : VideoEncoderFactory, VideoDecoderFactory {
    std::shared_ptr<CoderLog> log = std::make_shared<CoderLog>();
    std::vector<Codec> extraCodecs() const override { return {Codec{rawName, 90000, {}}}; }
    std::unique_ptr<VideoEncoder> createEncoder(const Codec& codec) override {
        std::lock_guard guard(log->lock);
        log->encodersAsked.push_back(codec.name);
        return codec.name == rawName ? std::make_unique<RawEncoder>(log) : nullptr;
    }
    std::unique_ptr<VideoDecoder> createDecoder(const Codec& codec) override {
        std::lock_guard guard(log->lock);
        log->decodersAsked.push_back(codec.name);
        return codec.name == rawName ? std::make_unique<RawDecoder>(log) : nullptr;
    }
};

class ProgramCoders : public LoopbackPair, public ::testing::WithParamInterface<const char*> {
protected:
    FactoryOptions factoryOptions() override {
        FactoryOptions options;
        options.loopbackOnly = true;
        options.encoders = coders;
        options.decoders = coders;
        return options;
    }
    // Both sides share one set, as every factory of the program shares its coders.
    std::shared_ptr<RawCoders> coders = std::make_shared<RawCoders>();
};

TEST_P(ProgramCoders, ServeTheirCodecAndLeaveTheOthersToTheLibrary) {
    const std::string codecName = GetParam();
    const bool ours = codecName == rawName;
    // The program's codec comes after the library's own (the library's repair formats, which follow
    // every codec, aside).
    std::vector<std::string> listed;
    for (const auto& codec : a.factory->videoCodecs())
        if (codec.name != "rtx" && codec.name != "red" && codec.name != "ulpfec") listed.push_back(codec.name);
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(listed.front(), "VP8");
    EXPECT_EQ(listed.back(), rawName);

    auto source = std::make_shared<VideoSource>();
    auto sending = a.pc->addVideoTransceiver(TransceiverDirection::sendOnly, source);
    ASSERT_TRUE(sending);
    ASSERT_TRUE((*sending)->setCodecPreferences(codecsNamed(*a.factory, codecName)));
    std::shared_ptr<VideoTransceiver> receiving;
    b.pc->onVideoTransceiver = [&](std::shared_ptr<VideoTransceiver> t) { receiving = std::move(t); };
    connect();
    ASSERT_TRUE(receiving);
    EXPECT_NE(a.pc->localDescription()->sdp.find(" " + codecName + "/90000"), std::string::npos);

    std::vector<VideoFrame> arrived;
    receiving->onFrame = [&](const VideoFrame& f) { arrived.push_back(f); };
    constexpr int width = 64, height = 48;
    ASSERT_TRUE(feedUntil(*source, width, height, [&] { return arrived.size() >= 5; }));

    std::lock_guard guard(coders->log->lock);
    const CoderLog& log = *coders->log;
    EXPECT_NE(std::ranges::find(log.encodersAsked, codecName), log.encodersAsked.end());
    EXPECT_NE(std::ranges::find(log.decodersAsked, codecName), log.decodersAsked.end());
    const VideoFrame& last = arrived.back();
    ASSERT_EQ(last.width, width);
    ASSERT_EQ(last.height, height);
    if (!ours) {
        // The library's own coders did the work.
        EXPECT_EQ(log.encoded, 0);
        EXPECT_EQ(log.decoded, 0);
        return;
    }
    EXPECT_GE(log.inits, 1);
    EXPECT_EQ(log.settings.codec.name, rawName);
    EXPECT_EQ(log.settings.width, width);
    EXPECT_EQ(log.settings.height, height);
    EXPECT_GT(log.settings.maxBitrateKbps, 0);
    EXPECT_GE(log.rates, 1);
    EXPECT_TRUE(log.keyFrameAsked);  // the first picture of a stream
    EXPECT_GE(log.encoded, 5);
    EXPECT_GE(log.decoded, 5);
    // Lossless: the picture that arrived is one of those sent, byte for byte.
    bool found = false;
    for (int n = 0; n < 300 && !found; ++n) found = testFrame(width, height, n).i420 == last.i420;
    EXPECT_TRUE(found);
}

INSTANTIATE_TEST_SUITE_P(OwnAndLibrary, ProgramCoders, ::testing::Values(rawName, "VP8", "H264"),
                         [](const auto& info) { return std::string(info.param) == rawName ? "Own" : info.param; });

}  // namespace
}  // namespace kn::webrtc
