#include "viewer/viewer_screen_codec.h"

#include "picture/coders/intra_codec.h"
#include "picture/coders/piece_decoder.h"
#include "platform/log/trace.h"

namespace kn {

namespace {

// The moving area's pictures of the piece codec, drawn by an intra decoder of their own (one stream:
// its decompression session follows the pictures in order, on the piece decoder's queue).
std::function<std::optional<PieceDecoder::DecodedVideo>(const PieceDecoder::VideoPicture&)> movingAreaDecoding() {
    auto decoder = std::make_shared<IntraCodec::Decoder>();
    return [decoder](const PieceDecoder::VideoPicture& v) -> std::optional<PieceDecoder::DecodedVideo> {
        // The body's codec byte is the kind's wire number (1 HEVC, 2 H.264).
        const auto kind = ScreenCodec::intraKindFromWire(v.codec);
        if (!kind || *kind == ScreenCodec::IntraKind::lzma) return std::nullopt;
        ScreenCodec::IntraPicture picture{*kind, 0, 0, v.w, v.fullHeight, std::uint8_t(v.nalLength), v.parameterSets, v.sample};
        auto out = decoder->decode(picture);
        if (!out) return std::nullopt;
        return PieceDecoder::DecodedVideo{std::move(out->pixels), int(out->stride)};
    };
}

}  // namespace

std::shared_ptr<ViewerScreenCodec> ViewerScreenCodec::make() {
    std::shared_ptr<ViewerScreenCodec> codec(new ViewerScreenCodec());
    std::weak_ptr<ViewerScreenCodec> weak = codec;
    // The lanes hand each message on in the host's order; the decoder reads it on the same thread.
    std::weak_ptr<ScreenCodecDecoder> decoder = codec->decoder_;
    std::weak_ptr<PieceDecoder> pieces = codec->pieces_;
    codec->lanes_->deliver = [decoder, pieces](CodecView message) {
        // Pieces begin with 0x50; everything else, the empty message too, is the screen codec's.
        if (!message.empty() && message[0] == piece::kMagic) {
            if (auto p = pieces.lock()) p->receive(message);
            return;
        }
        if (auto d = decoder.lock()) d->receive(message);
    };
    codec->lanes_->arrival = [decoder](CodecView message, std::int64_t held) {
        if (auto d = decoder.lock()) d->laneArrival(message, held);
    };
    codec->lanes_->send = [weak](CodecBytes bytes) {
        if (auto c = weak.lock()) c->answer(bytes);
    };
    codec->decoder_->send = [weak](CodecBytes bytes) {
        if (auto c = weak.lock()) c->answer(bytes);
    };
    codec->pieces_->send = [weak](CodecBytes bytes) {
        if (auto c = weak.lock()) c->answer(bytes);
    };
    codec->pieces_->decodeVideo = movingAreaDecoding();
    // Pictures the host codes whole (video key frames, exact cells) are drawn by the intra decoder.
    codec->decoder_->makeIntraDecoder = [] { return std::make_unique<IntraCodec::Decoder>(); };
    return codec;
}

std::vector<std::string> ViewerScreenCodec::intraFormats() {
    auto formats = IntraCodec::decodableKinds();
    formats.emplace_back("lzma");
    return formats;
}

ViewerScreenCodec::PieceCounts ViewerScreenCodec::takePieceCounts() {
    const auto counts = pieces_->takeCounts();
    return {counts.frames, counts.bytes};
}

ViewerScreenCodec::ViewerScreenCodec()
    : decoder_(ScreenCodecDecoder::make()), pieces_(PieceDecoder::make()), lanes_(ScreenLanesViewer::make()) {}

ViewerScreenCodec::~ViewerScreenCodec() { end(); }

void ViewerScreenCodec::end() {
    {
        std::lock_guard guard(lock_);
        if (std::exchange(ended_, true)) return;
        channel_.reset();
    }
    decoder_->end();
    lanes_->close();
}

void ViewerScreenCodec::receive(const std::string& bytes, bool binary) {
    if (!binary || bytes.empty()) return;
    if (trace::on()) trace::write("codec-recv " + std::to_string(bytes.size()));
    {
        std::lock_guard guard(lock_);
        if (ended_) return;
    }
    lanes_->receive(CodecView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void ViewerScreenCodec::setChannel(std::shared_ptr<ViewerChannel> screen) {
    std::lock_guard guard(lock_);
    if (!ended_) channel_ = std::move(screen);
}

void ViewerScreenCodec::answer(const CodecBytes& bytes) {
    std::shared_ptr<ViewerChannel> channel;
    {
        std::lock_guard guard(lock_);
        channel = channel_;
    }
    if (channel) channel->send({std::string(bytes.begin(), bytes.end()), true});
}

}  // namespace kn
