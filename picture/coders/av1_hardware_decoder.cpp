#include "picture/coders/av1_hardware_decoder.h"

#include <fmt/format.h>

#include "picture/capture/screen_capturer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/notify/notification_center.h"
#include "platform/video/decompression_session.h"

namespace kn {

namespace {

std::atomic<bool> gaveUp{false};

class Dav1dSession : public AV1DecodeSession {
public:
    explicit Dav1dSession(std::unique_ptr<video::DecompressionSession> session) : session_(std::move(session)) {}
    int decode(std::span<const std::uint8_t> sample, std::uint32_t rtpTimestamp, const Output& output) override {
        auto frames = session_->decode(sample);
        if (!frames) return -1;
        for (auto& f : *frames) {
            webrtc::VideoFrame frame;
            frame.width = f.width;
            frame.height = f.height;
            frame.i420 = std::move(f.i420);
            frame.rtpTimestamp = rtpTimestamp;
            output(std::move(frame));
        }
        return 0;
    }

private:
    std::unique_ptr<video::DecompressionSession> session_;
};

}  // namespace

AV1HardwareDecoder::SessionMaker AV1HardwareDecoder::dav1dSessions() {
    return [](const AV1FormatDescription&) -> std::pair<std::unique_ptr<AV1DecodeSession>, int> {
        auto session = video::DecompressionSession::open(video::DecodedCodec::av1);
        if (!session) return {nullptr, -1};
        return {std::make_unique<Dav1dSession>(std::move(session)), 0};
    };
}

bool av1HardwareDecodeSupported() {
    static const bool supported = video::DecompressionSession::available(video::DecodedCodec::av1);
    return supported;
}

bool AV1HardwareDecoder::gaveUpInProcess() { return gaveUp.load(); }
void AV1HardwareDecoder::resetForTest() { gaveUp = false; }

AV1HardwareDecoder::AV1HardwareDecoder(SessionMaker maker) : maker_(std::move(maker)) {}

AV1HardwareDecoder::~AV1HardwareDecoder() { dropSession(); }

Result<void> AV1HardwareDecoder::init(const webrtc::DecoderSettings&, webrtc::DecodedSink deliver) {
    *callback_ = std::move(deliver);
    return {};
}

void AV1HardwareDecoder::release() {
    dropSession();
    *callback_ = nullptr;
}

void AV1HardwareDecoder::dropSession() {
    if (session_) session_->finish();
    session_.reset();
    format_.reset();
    sequenceHeader_.reset();
}

Result<void> AV1HardwareDecoder::giveUp(const std::string& reason) {
    failed_ = true;
    dropSession();
    dispatch::mainQueue().async([reason] {
        if (gaveUp.exchange(true)) return;
        if (detailedLogging) log::write("viewer", fmt::format("AV1 in hardware failed ({}) – dav1d from now on", reason));
        NotificationCenter::shared().post(kFailedNotification);
    });
    return std::unexpected(Error{"Kestrelon", 1, "AV1 decoding gave up: " + reason, 0});
}

Result<void> AV1HardwareDecoder::decode(const webrtc::EncodedImage& image) {
    auto refused = [] { return Result<void>(std::unexpected(Error{"Kestrelon", 1, "the AV1 frame was not decoded", 0})); };
    if (failed_ || image.data.empty()) return refused();
    const std::span<const std::uint8_t> bytes(image.data);
    auto units = AV1OBU::units(bytes);
    if (!units) return giveUp("the frame's OBUs don't parse");
    auto header = std::find_if(units->begin(), units->end(), [](const AV1OBU::Unit& u) { return u.type == AV1OBU::kSequenceHeader; });
    if (header != units->end()) {
        const auto whole = bytes.subspan(header->begin, header->end - header->begin);
        if (!sequenceHeader_ || !std::ranges::equal(*sequenceHeader_, whole)) {
            auto info = AV1OBU::sequenceInfo(bytes.subspan(header->payloadBegin, header->payloadEnd - header->payloadBegin));
            if (!info) return giveUp("its sequence header doesn't parse");
            dropSession();
            sequenceHeader_.emplace(whole.begin(), whole.end());
            size_ = {info->maxWidth, info->maxHeight};
            format_ = av1FormatDescription(*info, whole);
            if (!format_) return giveUp("no format description");
            auto [session, status] = maker_(*format_);
            if (!session) return giveUp(fmt::format("the decoder refused the session ({})", status));
            session_ = std::move(session);
            ++sessionsMade_;
        }
    }
    if (!session_ || !format_) return refused();
    // The sample: every OBU whole, less temporal delimiters, tile lists and padding.
    std::vector<std::uint8_t> sample;
    for (const auto& u : *units)
        if (u.type != AV1OBU::kTemporalDelimiter && u.type != 8 && u.type != 15)
            sample.insert(sample.end(), image.data.begin() + std::ptrdiff_t(u.begin), image.data.begin() + std::ptrdiff_t(u.end));
    {
        std::lock_guard guard(outputs_->lock);
        if (outputs_->failures >= 3) return giveUp("the decoder's output failed 3 frames");
    }
    std::weak_ptr<Outputs> outputs = outputs_;
    std::weak_ptr<webrtc::DecodedSink> callback = callback_;
    const std::uint32_t rtp = image.rtpTimestamp;
    const int status = session_->decode(sample, rtp, [outputs, callback, rtp](std::optional<webrtc::VideoFrame> frame) {
        auto o = outputs.lock();
        if (!o) return;
        if (!frame) {
            std::lock_guard guard(o->lock);
            ++o->failures;
            return;
        }
        {
            std::lock_guard guard(o->lock);
            o->failures = 0;
        }
        frame->rotation = 0;
        frame->rtpTimestamp = rtp;
        if (auto c = callback.lock(); c && *c) (*c)(std::move(*frame));
    });
    if (status != 0) {
        if (++failures_ >= 3) return giveUp(fmt::format("the decoder failed 3 frames ({})", status));
        return refused();
    }
    failures_ = 0;
    return {};
}

}  // namespace kn
