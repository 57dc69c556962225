#pragma once
// Tests only: libavcodec's H.264 and HEVC decoders as the outside judge of what our sessions and encoders make.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace kn::video::testing {

struct DecodedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> i420;  // tightly packed
    bool keyFrame = false;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
};

class ReferenceDecoder {
public:
    explicit ReferenceDecoder(AVCodecID id = AV_CODEC_ID_H264) {
        const AVCodec* codec = avcodec_find_decoder(id);
        context_ = avcodec_alloc_context3(codec);
        context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        avcodec_open2(context_, codec, nullptr);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~ReferenceDecoder() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    ReferenceDecoder(const ReferenceDecoder&) = delete;
    ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

    // One access unit in Annex B; the pictures it gives (none when the decoder refused it).
    std::vector<DecodedPicture> decode(const std::vector<std::uint8_t>& annexB) {
        std::vector<std::uint8_t> padded(annexB);
        padded.resize(annexB.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet_->data = padded.data();
        packet_->size = static_cast<int>(annexB.size());
        std::vector<DecodedPicture> out;
        if (avcodec_send_packet(context_, packet_) < 0) return out;
        while (avcodec_receive_frame(context_, frame_) == 0) {
            DecodedPicture picture{frame_->width, frame_->height, {}, frame_->key_frame != 0,
                                   frame_->color_range, frame_->colorspace, frame_->color_primaries};
            for (int plane = 0; plane < 3; ++plane) {
                int w = plane ? (frame_->width + 1) / 2 : frame_->width;
                int h = plane ? (frame_->height + 1) / 2 : frame_->height;
                for (int y = 0; y < h; ++y) {
                    const std::uint8_t* row = frame_->data[plane] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[plane];
                    picture.i420.insert(picture.i420.end(), row, row + w);
                }
            }
            out.push_back(std::move(picture));
            av_frame_unref(frame_);
        }
        return out;
    }

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// Peak signal-to-noise ratio of the luma planes (the first width × height bytes).
inline double lumaPSNR(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width, int height) {
    double sum = 0;
    const std::size_t n = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < n; ++i) {
        double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// A test picture: a gradient with a bright square that moves with `step`.
inline std::vector<std::uint8_t> movingPicture(int width, int height, int step) {
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<std::uint8_t> p(static_cast<std::size_t>(width) * height + 2 * cw * ch);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            bool square = x >= step * 4 && x < step * 4 + 32 && y >= 16 && y < 48;
            p[static_cast<std::size_t>(y) * width + x] = square ? 235 : static_cast<std::uint8_t>((x + 2 * y) & 0xFF);
        }
    for (std::size_t i = static_cast<std::size_t>(width) * height; i < p.size(); ++i) p[i] = 128;
    return p;
}

}  // namespace kn::video::testing
