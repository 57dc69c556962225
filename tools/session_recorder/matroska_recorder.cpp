#include "tools/session_recorder/matroska_recorder.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/dispatch/dispatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace kn::tools {

namespace {

constexpr int kSoundRate = 48'000;
constexpr int kSoundChannels = 2;

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

class MatroskaRecorder final : public SessionRecorder, public std::enable_shared_from_this<MatroskaRecorder> {
public:
    explicit MatroskaRecorder(MatroskaSettings settings) : settings_(std::move(settings)) {}
    ~MatroskaRecorder() override { close(); }

    std::expected<void, std::string> start(const std::string& title) override {
        std::error_code error;
        std::filesystem::create_directories(settings_.folder, error);
        path_ = settings_.folder / recordingFileName(title, dispatch::wallNow());
        AVFormatContext* out = nullptr;
        int r = avformat_alloc_output_context2(&out, nullptr, "matroska", path_.c_str());
        if (r < 0 || !out) return std::unexpected("the movie file cannot be made: " + averror(r));
        format_ = out;
        if ((r = avio_open(&format_->pb, path_.c_str(), AVIO_FLAG_WRITE)) < 0) {
            close();
            return std::unexpected(fmt::format("{} cannot be written: {}", path_.string(), averror(r)));
        }
        format_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
        started_ = dispatch::now();
        queue_ = dispatch::makeSerialQueue("kestrelon.recorder");
        return {};
    }

    void addPicture(const webrtc::VideoFrame& frame) override {
        if (!queue_ || frame.width < 2 || frame.height < 2) return;
        auto at = dispatch::now() - started_;
        auto copy = std::make_shared<webrtc::VideoFrame>(frame);
        queue_->async([self = shared_from_this(), copy, at] { self->encodePicture(*copy, at); });
    }

    void addSound(std::span<const std::int16_t> samples, int channels) override {
        if (!queue_ || channels < 1 || channels > 2) return;
        std::vector<std::int16_t> copy(samples.begin(), samples.end());
        queue_->async([self = shared_from_this(), copy = std::move(copy), channels] { self->takeSound(copy, channels); });
    }

    void stop(std::function<void(std::optional<std::filesystem::path>)> completion) override {
        if (!queue_) {
            dispatch::mainQueue().async([completion = std::move(completion)] { completion(std::nullopt); });
            return;
        }
        queue_->async([self = shared_from_this(), completion = std::move(completion)]() mutable {
            bool wrote = self->headerWritten_;
            self->finish();
            std::optional<std::filesystem::path> file;
            if (wrote) file = self->path_;
            else std::filesystem::remove(self->path_);
            dispatch::mainQueue().async([completion = std::move(completion), file] { completion(file); });
        });
    }

private:
    // The streams come with the first picture, whose size the video stream keeps.
    bool open(int width, int height) {
        width &= ~1, height &= ~1;
        auto* h264 = avcodec_find_encoder_by_name("libx264");
        auto* opus = avcodec_find_encoder_by_name("libopus");
        if (!h264) return false;
        video_ = avcodec_alloc_context3(h264);
        video_->width = width;
        video_->height = height;
        video_->pix_fmt = AV_PIX_FMT_YUV420P;
        video_->time_base = {1, 1000};
        video_->gop_size = 120;
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) video_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(video_->priv_data, "preset", settings_.preset.c_str(), 0);
        av_opt_set(video_->priv_data, "crf", std::to_string(settings_.crf).c_str(), 0);
        if (avcodec_open2(video_, h264, nullptr) < 0) return false;
        videoStream_ = avformat_new_stream(format_, nullptr);
        avcodec_parameters_from_context(videoStream_->codecpar, video_);
        videoStream_->time_base = video_->time_base;
        if (opus) {
            sound_ = avcodec_alloc_context3(opus);
            sound_->sample_rate = kSoundRate;
            av_channel_layout_default(&sound_->ch_layout, kSoundChannels);
            sound_->sample_fmt = AV_SAMPLE_FMT_S16;
            sound_->bit_rate = 96'000;
            sound_->time_base = {1, kSoundRate};
            if (format_->oformat->flags & AVFMT_GLOBALHEADER) sound_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
            if (avcodec_open2(sound_, opus, nullptr) == 0) {
                soundStream_ = avformat_new_stream(format_, nullptr);
                avcodec_parameters_from_context(soundStream_->codecpar, sound_);
                soundStream_->time_base = sound_->time_base;
            } else {
                avcodec_free_context(&sound_);
            }
        }
        // Short clusters go to disk as they close: a crash loses at most the last second.
        AVDictionary* options = nullptr;
        av_dict_set(&options, "cluster_time_limit", "1000", 0);
        av_dict_set(&options, "cluster_size_limit", "1048576", 0);
        int written = avformat_write_header(format_, &options);
        av_dict_free(&options);
        if (written < 0) return false;
        headerWritten_ = true;
        picture_ = av_frame_alloc();
        picture_->format = AV_PIX_FMT_YUV420P;
        picture_->width = width;
        picture_->height = height;
        av_frame_get_buffer(picture_, 0);
        return true;
    }

    void encodePicture(const webrtc::VideoFrame& frame, dispatch::Duration at) {
        if (failed_ || !format_) return;
        if (!video_ && !open(frame.width, frame.height)) {
            failed_ = true;
            return;
        }
        auto pts = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        if (pts <= lastPts_) pts = lastPts_ + 1;
        lastPts_ = pts;
        av_frame_make_writable(picture_);
        const int cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
        const std::uint8_t* planes[3] = {frame.i420.data(), frame.i420.data() + frame.width * frame.height,
                                         frame.i420.data() + frame.width * frame.height + cw * ch};
        const int strides[3] = {frame.width, cw, cw};
        if (frame.i420.size() < std::size_t(frame.width * frame.height + 2 * cw * ch)) return;
        scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, AV_PIX_FMT_YUV420P, picture_->width,
                                       picture_->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        sws_scale(scaler_, planes, strides, 0, frame.height, picture_->data, picture_->linesize);
        picture_->pts = pts;
        encode(video_, videoStream_, picture_);
    }

    void takeSound(const std::vector<std::int16_t>& samples, int channels) {
        if (!sound_ || !headerWritten_) return;
        for (std::size_t i = 0; i < samples.size(); i += channels)
            for (int c = 0; c < kSoundChannels; ++c) pending_.push_back(samples[i + std::min(c, channels - 1)]);
        const int frameSize = sound_->frame_size > 0 ? sound_->frame_size : 960;
        while (pending_.size() >= std::size_t(frameSize * kSoundChannels)) {
            AVFrame* f = av_frame_alloc();
            f->nb_samples = frameSize;
            f->format = AV_SAMPLE_FMT_S16;
            av_channel_layout_copy(&f->ch_layout, &sound_->ch_layout);
            f->sample_rate = kSoundRate;
            av_frame_get_buffer(f, 0);
            std::memcpy(f->data[0], pending_.data(), std::size_t(frameSize * kSoundChannels) * 2);
            pending_.erase(pending_.begin(), pending_.begin() + frameSize * kSoundChannels);
            f->pts = soundPts_;
            soundPts_ += frameSize;
            encode(sound_, soundStream_, f);
            av_frame_free(&f);
        }
    }

    void encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
        if (avcodec_send_frame(codec, frame) < 0) return;
        AVPacket* packet = av_packet_alloc();
        while (avcodec_receive_packet(codec, packet) == 0) {
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            av_interleaved_write_frame(format_, packet);
        }
        av_packet_free(&packet);
    }

    void finish() {
        if (headerWritten_) {
            if (video_) encode(video_, videoStream_, nullptr);
            if (sound_) encode(sound_, soundStream_, nullptr);
            av_write_trailer(format_);
        }
        close();
    }

    void close() {
        if (scaler_) sws_freeContext(scaler_), scaler_ = nullptr;
        if (picture_) av_frame_free(&picture_);
        if (video_) avcodec_free_context(&video_);
        if (sound_) avcodec_free_context(&sound_);
        if (format_) {
            if (format_->pb) avio_closep(&format_->pb);
            avformat_free_context(format_);
            format_ = nullptr;
        }
        headerWritten_ = false;
    }

    MatroskaSettings settings_;
    std::filesystem::path path_;
    std::shared_ptr<dispatch::Queue> queue_;
    dispatch::TimePoint started_{};
    // Everything below belongs to the queue.
    AVFormatContext* format_ = nullptr;
    AVCodecContext* video_ = nullptr;
    AVCodecContext* sound_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* soundStream_ = nullptr;
    AVFrame* picture_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<std::int16_t> pending_;
    std::int64_t lastPts_ = -1, soundPts_ = 0;
    bool headerWritten_ = false, failed_ = false;
};

}  // namespace

std::string recordingFileName(const std::string& title, std::chrono::system_clock::time_point when) {
    std::string name;
    for (char c : title) name += (c == '/' || c == '\\' || c == ':' || c == '\0' || (c > 0 && c < 0x20)) ? '-' : c;
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(name.begin());
    if (name.size() > 150) name.resize(150);  // whole characters are not needed: a cut one is only shown oddly
    if (name.empty()) name = "Session";
    return fmt::format("{} {:%Y-%m-%d %H-%M-%S}.mkv", name, std::chrono::floor<std::chrono::seconds>(when));
}

std::shared_ptr<SessionRecorder> makeMatroskaRecorder(MatroskaSettings settings) {
    return std::make_shared<MatroskaRecorder>(std::move(settings));
}

}  // namespace kn::tools
