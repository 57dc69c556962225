// The sound and voice coders, with FFmpeg's own Opus and AAC decoders as the outside reference.

#include "platform/audio/audio_encoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cmath>
#include <numbers>

#include "platform/audio/voice_encoder.h"

namespace kn::audio {
namespace {

// Decodes packets (without their audio head) with FFmpeg's decoder; answers the first channel.
class Reference {
public:
    Reference(AVCodecID id, int channels, std::vector<std::uint8_t> config = {}) {
        context_ = avcodec_alloc_context3(avcodec_find_decoder(id));
        context_->sample_rate = 48000;
        av_channel_layout_default(&context_->ch_layout, channels);
        if (!config.empty()) {
            context_->extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(config.begin(), config.end(), context_->extradata);
            context_->extradata_size = static_cast<int>(config.size());
        }
        EXPECT_EQ(avcodec_open2(context_, nullptr, nullptr), 0);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }
    ~Reference() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    void decode(const std::string& payload) {
        av_new_packet(packet_, static_cast<int>(payload.size()));
        std::copy(payload.begin(), payload.end(), packet_->data);
        ASSERT_EQ(avcodec_send_packet(context_, packet_), 0);
        av_packet_unref(packet_);
        while (avcodec_receive_frame(context_, frame_) == 0) {
            channels = frame_->ch_layout.nb_channels;
            auto* data = reinterpret_cast<const float*>(frame_->data[0]);
            ASSERT_EQ(frame_->format, AV_SAMPLE_FMT_FLTP);
            samples.insert(samples.end(), data, data + frame_->nb_samples);
        }
    }
    std::vector<float> samples;
    int channels = 0;

private:
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

std::uint32_t head(const std::string& packet) {
    std::uint32_t h = 0;
    for (int i = 0; i < 4; ++i) h = h << 8 | static_cast<std::uint8_t>(packet[static_cast<std::size_t>(i)]);
    return h;
}

// A tone of `frequency` Hz, `frames` long, in `channels` channels, from sample `start` on.
std::vector<std::int16_t> tone(double frequency, std::size_t frames, int channels, std::size_t start = 0, int rate = 48000) {
    std::vector<std::int16_t> out;
    for (std::size_t f = 0; f < frames; ++f) {
        const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(start + f) / rate));
        for (int c = 0; c < channels; ++c) out.push_back(v);
    }
    return out;
}

// The tone's frequency read back by counting rising zero crossings over the steady middle.
double frequencyOf(const std::vector<float>& s) {
    const std::size_t from = s.size() / 4, to = s.size() * 3 / 4;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
    return crossings * 48000.0 / static_cast<double>(to - from);
}

double level(const std::vector<float>& s) {
    double sum = 0;
    for (float v : s) sum += static_cast<double>(v) * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

TEST(AudioPacket, HeadWordsAndNumbers) {
    const std::uint8_t payload[] = {7};
    EXPECT_EQ(head(makePacket(Codec::aac, 0x4000'0001u, payload)), 0x4000'0001u);
    EXPECT_EQ(head(makePacket(Codec::opus, 0x4000'0001u, payload)), 0x8000'0001u);
    EXPECT_EQ(makePacket(Codec::opus, 1, payload).size(), 5u);
    PacketNumbers numbers;
    EXPECT_EQ(numbers.next(), 1u);
    numbers.setLast(0x7FFF'FFFEu);
    EXPECT_EQ(numbers.next(), 0x7FFF'FFFFu);
    EXPECT_EQ(numbers.next(), 0u);
}

TEST(AudioEncoder, OpusCutsPacketsThatTheReferenceDecodes) {
    // 64 kbit/s: one channel, the stereo capture averaged into it.
    AudioEncoder encoder(Codec::opus, 64, 1, 480);
    ASSERT_TRUE(encoder.works());
    Reference reference(AV_CODEC_ID_OPUS, 1);
    std::vector<std::string> packets;
    std::vector<double> times;
    encoder.onPacket = [&](const std::string& p) {
        packets.push_back(p);
        times.push_back(encoder.packetTime);
        reference.decode(p.substr(4));
    };
    auto first = tone(440, 1024, 2);
    encoder.encode(Pcm{48000, 2, first, 10.0});
    EXPECT_EQ(packets.size(), 2u);
    EXPECT_EQ(encoder.waitingSamples(), 64u);
    for (int i = 1; i < 15; ++i) {
        auto more = tone(440, 1024, 2, 1024 * static_cast<std::size_t>(i));
        encoder.encode(Pcm{48000, 2, more, 10.0 + i * 1024 / 48000.0});
    }
    ASSERT_EQ(packets.size(), 32u);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(head(packets[i]), 0x8000'0000u | static_cast<std::uint32_t>(i + 1));
        EXPECT_NEAR(times[i], 10.0 + i * 0.01, 1e-9);
    }
    EXPECT_EQ(reference.channels, 1);
    EXPECT_NEAR(frequencyOf(reference.samples), 440, 10);
    EXPECT_GT(level(reference.samples), 0.1);
}

TEST(AudioEncoder, TimesReanchorOnlyBeyondTenMilliseconds) {
    AudioEncoder encoder(Codec::opus, 96, 2, 960);
    auto block = tone(440, 500, 2);
    encoder.encode(Pcm{48000, 2, block, 1.0});
    ASSERT_TRUE(encoder.waitingStart());
    EXPECT_DOUBLE_EQ(*encoder.waitingStart(), 1.0);
    // 5 ms of jitter leaves the anchor; 20 ms moves it back by what waits.
    encoder.encode(Pcm{48000, 2, std::span(block).first(200), 1.0 + 500 / 48000.0 + 0.005});
    EXPECT_DOUBLE_EQ(*encoder.waitingStart(), 1.0);
    encoder.encode(Pcm{48000, 2, std::span(block).first(200), 1.0 + 600 / 48000.0 + 0.020});
    EXPECT_NEAR(*encoder.waitingStart(), 1.020, 1e-9);
}

TEST(AudioEncoder, LongSilenceIsDroppedAfterItsFirst200Ms) {
    AudioEncoder encoder(Codec::opus, 64, 1, 480);
    encoder.skipsSilence = true;
    int packets = 0;
    encoder.onPacket = [&](const std::string&) { ++packets; };
    auto sound = tone(440, 480, 2);
    std::vector<std::int16_t> quiet(480 * 2, 0);
    encoder.encode(Pcm{48000, 2, sound, std::nullopt});
    EXPECT_EQ(packets, 1);
    // 9600 frames of silence still go (20 buffers of 480), the 21st is dropped, and so on.
    for (int i = 0; i < 20; ++i) encoder.encode(Pcm{48000, 2, quiet, std::nullopt});
    EXPECT_EQ(packets, 21);
    for (int i = 0; i < 5; ++i) encoder.encode(Pcm{48000, 2, quiet, std::nullopt});
    EXPECT_EQ(packets, 21);
    encoder.encode(Pcm{48000, 2, sound, std::nullopt});
    encoder.encode(Pcm{48000, 2, quiet, std::nullopt});
    EXPECT_EQ(packets, 23);
}

TEST(AudioEncoder, MonoCaptureOnTwoChannelsAnd44kConverted) {
    AudioEncoder encoder(Codec::opus, 128, 2, 960);
    Reference reference(AV_CODEC_ID_OPUS, 2);
    encoder.onPacket = [&](const std::string& p) { reference.decode(p.substr(4)); };
    for (int i = 0; i < 20; ++i) {
        auto block = tone(1000, 441, 1, 441 * static_cast<std::size_t>(i), 44100);
        encoder.encode(Pcm{44100, 1, block, std::nullopt});
    }
    EXPECT_EQ(reference.channels, 2);
    EXPECT_NEAR(frequencyOf(reference.samples), 1000, 15);
}

TEST(AudioEncoder, AacAccessUnitsDecodeWithTheReference) {
    EXPECT_EQ(AudioEncoder::aacKbps(32), 64);
    EXPECT_EQ(AudioEncoder::aacKbps(500), 320);
    AudioEncoder encoder(Codec::aac, 128, 2);
    ASSERT_TRUE(encoder.works());
    // AAC-LC, 48 kHz, two channels.
    Reference reference(AV_CODEC_ID_AAC, 2, {0x11, 0x90});
    std::vector<std::uint32_t> heads;
    encoder.onPacket = [&](const std::string& p) {
        heads.push_back(head(p));
        EXPECT_EQ(encoder.packetTime, 0);
        reference.decode(p.substr(4));
    };
    for (int i = 0; i < 40; ++i) {
        auto block = tone(660, 480, 2, 480 * static_cast<std::size_t>(i));
        encoder.encode(Pcm{48000, 2, block, 1.0});
    }
    ASSERT_GE(heads.size(), 15u);
    EXPECT_EQ(heads[0], 1u);
    EXPECT_EQ(heads[1], 2u);
    EXPECT_NEAR(frequencyOf(reference.samples), 660, 15);
}

TEST(VoiceEncoder, SettingsReachTheCoderAtTheNextPacket) {
    VoiceEncoder encoder(32, 960);
    ASSERT_TRUE(encoder.works());
    Reference reference(AV_CODEC_ID_OPUS, 1);
    std::vector<std::uint32_t> heads;
    encoder.onPacket = [&](const std::string& p) {
        heads.push_back(head(p));
        reference.decode(p.substr(4));
    };
    std::vector<float> voice(960 * 10);
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * i / 48000.0));
    encoder.encode(voice);
    EXPECT_EQ(heads.size(), 10u);
    EXPECT_EQ(heads.front(), 0x8000'0001u);
    EXPECT_EQ(encoder.appliedBitRate(), 32000);
    EXPECT_EQ(encoder.appliedComplexity(), 7);
    EXPECT_NEAR(frequencyOf(reference.samples), 300, 10);

    struct Case {
        int bitRate, complexity, loss;
    };
    for (auto c : {Case{96000, 10, 5}, Case{95999, 7, 0}, Case{16000, 7, 30}}) {
        encoder.setBitRate(c.bitRate);
        encoder.setLoss(c.loss);
        encoder.encode(std::span(voice).first(960));
        EXPECT_EQ(encoder.appliedBitRate(), c.bitRate);
        EXPECT_EQ(encoder.appliedComplexity(), c.complexity);
        EXPECT_EQ(encoder.appliedLoss(), c.loss);
    }
    encoder.setLoss(45);
    EXPECT_EQ(encoder.wanted().loss, 30);
    // 60-ms packets from the next frame on.
    encoder.setFrames(2880);
    const auto before = heads.size();
    encoder.encode(std::span(voice).first(2880));
    EXPECT_EQ(heads.size(), before + 1);
}

TEST(VoiceEncoder, OnlySpeechSendsASignOfLifeAndTheLeadIn) {
    VoiceEncoder encoder(24, 960);
    encoder.setOnlySpeech(true);
    int packets = 0;
    encoder.onPacket = [&](const std::string&) { ++packets; };
    std::vector<float> quiet(960, 0.0f);
    // A second of quiet: held back, one frame each 0.5 s.
    for (int i = 0; i < 50; ++i) encoder.encode(quiet);
    EXPECT_EQ(packets, 2);
    EXPECT_GT(encoder.pausedAt(), 0);
    // A word: the two frames before it go first.
    std::vector<float> word(960);
    for (std::size_t i = 0; i < word.size(); ++i) word[i] = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 300 * i / 48000.0));
    for (int i = 0; i < 3; ++i) encoder.encode(quiet);
    encoder.encode(word);
    EXPECT_EQ(packets, 2 + 3);
    // Without only-speech everything goes.
    encoder.setOnlySpeech(false);
    for (int i = 0; i < 30; ++i) encoder.encode(quiet);
    EXPECT_EQ(packets, 5 + 30);
}

}  // namespace
}  // namespace kn::audio
