#include "platform/video/decompression_session.h"

#include <cstring>

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace kn::video {

namespace {
// An enumeration field read as the integer it holds.
template <typename E>
int codeOf(const E& field) {
    static_assert(sizeof(E) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}
}  // namespace

struct DecompressionSession::Impl {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<std::uint8_t> padded;
    ~Impl() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

namespace {

const AVCodec* findDecoder(DecodedCodec codec) {
    switch (codec) {
    case DecodedCodec::h264: return avcodec_find_decoder(AV_CODEC_ID_H264);
    case DecodedCodec::hevc: return avcodec_find_decoder(AV_CODEC_ID_HEVC);
    case DecodedCodec::av1:
        // dav1d first: libavcodec's own AV1 decoder only drives hardware.
        if (const AVCodec* dav1d = avcodec_find_decoder_by_name("libdav1d")) return dav1d;
        return nullptr;
    }
    return nullptr;
}

}  // namespace

bool DecompressionSession::available(DecodedCodec codec) { return open(codec) != nullptr; }

DecompressionSession::DecompressionSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DecompressionSession::~DecompressionSession() = default;

std::unique_ptr<DecompressionSession> DecompressionSession::open(DecodedCodec codec, int threads) {
    const AVCodec* decoder = findDecoder(codec);
    if (!decoder) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->context = avcodec_alloc_context3(decoder);
    impl->frame = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (!impl->context || !impl->frame || !impl->packet) return nullptr;
    impl->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    impl->context->thread_count = std::max(threads, 0);
    // Slice threads only: frame threads would hold pictures back.
    impl->context->thread_type = FF_THREAD_SLICE;
    if (avcodec_open2(impl->context, decoder, nullptr) < 0) return nullptr;
    return std::unique_ptr<DecompressionSession>(new DecompressionSession(std::move(impl)));
}

Result<std::vector<DecodedFrame>> DecompressionSession::decode(std::span<const std::uint8_t> unit) {
    Impl& d = *impl_;
    if (unit.empty() || unit.size() > (1u << 30)) return failure("an empty or oversized access unit");
    d.padded.assign(unit.begin(), unit.end());
    d.padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    d.packet->data = d.padded.data();
    d.packet->size = static_cast<int>(unit.size());
    int sent = avcodec_send_packet(d.context, d.packet);
    d.packet->data = nullptr;
    d.packet->size = 0;
    if (sent < 0) return failure("the decoder refused the access unit", sent);
    std::vector<DecodedFrame> out;
    while (true) {
        int got = avcodec_receive_frame(d.context, d.frame);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) return failure("the decoder failed on the access unit", got);
        AVFrame* f = d.frame;
        bool planar420 = f->format == AV_PIX_FMT_YUV420P || f->format == AV_PIX_FMT_YUVJ420P;
        if (!planar420 || f->width <= 0 || f->height <= 0 || f->width > 16384 || f->height > 16384) {
            av_frame_unref(f);
            return failure("a decoded picture of a size or format the program does not show");
        }
        DecodedFrame frame;
        frame.width = f->width;
        frame.height = f->height;
        frame.keyFrame = f->key_frame != 0;
        // The stream's codes, which a decoder may pass on outside the values FFmpeg's enumerations name.
        frame.primaries = codeOf(f->color_primaries);
        frame.transfer = codeOf(f->color_trc);
        frame.matrix = codeOf(f->colorspace);
        const int range = codeOf(f->color_range);
        frame.range = f->format == AV_PIX_FMT_YUVJ420P ? 2 : (range == AVCOL_RANGE_JPEG ? 2 : range == AVCOL_RANGE_MPEG ? 1 : 0);
        int cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
        frame.i420.resize(static_cast<std::size_t>(f->width) * f->height + 2 * static_cast<std::size_t>(cw) * ch);
        std::uint8_t* to = frame.i420.data();
        for (int plane = 0; plane < 3; ++plane) {
            int w = plane ? cw : f->width, h = plane ? ch : f->height;
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = f->data[plane] + static_cast<std::ptrdiff_t>(y) * f->linesize[plane];
                std::copy_n(row, w, to);
                to += w;
            }
        }
        av_frame_unref(f);
        out.push_back(std::move(frame));
    }
    return out;
}

}  // namespace kn::video
