#include "picture/coders/av1_obu.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kn {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bits most significant first, for headers written by hand.
struct BitWriter {
    Bytes bytes;
    std::size_t bits = 0;
    BitWriter& put(std::uint64_t value, int n) {
        for (int i = n - 1; i >= 0; --i, ++bits) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= std::uint8_t(0x80 >> (bits % 8));
        }
        return *this;
    }
};

Bytes obu(int type, const Bytes& payload) {
    Bytes out{std::uint8_t(type << 3 | 0x02)};
    std::size_t size = payload.size();
    do {
        out.push_back(std::uint8_t((size & 0x7F) | (size > 0x7F ? 0x80 : 0)));
        size >>= 7;
    } while (size);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Profile 0, level 8, 8-bit 4:2:0, 1920 x 1080, chroma sample position 0.
Bytes fullSequenceHeader() {
    BitWriter w;
    w.put(0, 3).put(0, 1).put(0, 1);                 // profile, still picture, reduced
    w.put(0, 1).put(0, 1).put(0, 5);                 // timing info, initial display delay, one operating point
    w.put(0, 12).put(8, 5).put(0, 1);                // idc, level 8, tier
    w.put(10, 4).put(10, 4).put(1919, 11).put(1079, 11);
    w.put(0, 1).put(0, 3).put(0, 4);                 // frame ids, three flags, four flags
    w.put(1, 1).put(0, 2);                           // order hints
    w.put(1, 1).put(1, 1);                           // screen content tools chosen, integer mv chosen
    w.put(6, 3).put(0, 3);                           // order hint bits, superres/cdef/restoration
    w.put(0, 1).put(0, 1).put(0, 1).put(0, 1).put(0, 2);  // 8 bits, not mono, no description, range, position
    return w.bytes;
}

TEST(AV1OBU, SplitsTemporalUnitsAndRefusesMalformedOnes) {
    const Bytes header = fullSequenceHeader();
    Bytes unit{0x12, 0x00};
    const Bytes sequence = obu(1, header);
    unit.insert(unit.end(), sequence.begin(), sequence.end());
    const Bytes frame = obu(6, Bytes(200, 7));
    EXPECT_EQ(frame[1], 0xC8);
    EXPECT_EQ(frame[2], 0x01);
    unit.insert(unit.end(), frame.begin(), frame.end());
    auto units = AV1OBU::units(unit);
    ASSERT_TRUE(units);
    ASSERT_EQ(units->size(), 3u);
    EXPECT_EQ((*units)[0], (AV1OBU::Unit{2, 0, 2, 2, 2}));
    EXPECT_EQ((*units)[1].type, 1);
    EXPECT_EQ((*units)[2].type, 6);
    EXPECT_EQ((*units)[2].payloadEnd - (*units)[2].payloadBegin, 200u);
    EXPECT_EQ((*units)[2].end, unit.size());
    EXPECT_TRUE(AV1OBU::units({})->empty());
    // The extension flag: a 2-byte header before the size.
    auto extended = AV1OBU::units(Bytes{0x36, 0x10, 0x01, 0xAA});
    ASSERT_TRUE(extended);
    EXPECT_EQ((*extended)[0], (AV1OBU::Unit{6, 0, 4, 3, 4}));
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"forbidden bit", {0x92, 0x00}},
        {"no size field, even last", {0x12, 0x00, 0x30}},
        {"size bytes run out", {0x32, 0x80}},
        {"continuation on the eighth size byte", {0x32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
        {"payload past the end", {0x32, 0x05, 1, 2}},
        {"extension header cut", {0x36}},
    };
    for (const auto& [what, bytes] : refused) EXPECT_FALSE(AV1OBU::units(bytes)) << what;
}

TEST(AV1OBU, BitReaderAndSequenceHeaders) {
    const Bytes bits{0b10110000, 0x01};
    AV1OBU::BitReader r(bits);
    EXPECT_FALSE(r.read(33));
    EXPECT_EQ(r.read(1), 1u);
    EXPECT_EQ(r.uvlc(), 2u);  // 011: one zero, then 1
    EXPECT_FALSE(r.read(13));  // 12 bits left; the position stays
    EXPECT_EQ(r.read(12), 1u);
    EXPECT_FALSE(AV1OBU::BitReader(Bytes{0x00}).uvlc());

    const Bytes header = fullSequenceHeader();
    auto info = AV1OBU::sequenceInfo(header);
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (AV1OBU::SequenceInfo{0, 8, 0, 8, 1920, 1080, false, 1, 1, 0}));
    const Bytes sequence = obu(1, header);
    auto description = av1FormatDescription(*info, sequence);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->width, 1920);
    Bytes expected{0x81, 0x08, 0x0C, 0x00};
    expected.insert(expected.end(), sequence.begin(), sequence.end());
    EXPECT_EQ(description->av1C, expected);
    for (std::size_t cut = 0; cut + 1 < header.size(); ++cut)
        EXPECT_FALSE(AV1OBU::sequenceInfo(std::span(header).first(cut))) << cut;

    // A reduced still-picture header reads its level directly.
    BitWriter w;
    w.put(0, 3).put(1, 1).put(1, 1).put(3, 5);
    w.put(7, 4).put(7, 4).put(99, 8).put(49, 8);
    w.put(0, 3).put(0, 3);
    w.put(0, 1).put(0, 1).put(0, 1).put(1, 1).put(2, 2);
    auto still = AV1OBU::sequenceInfo(w.bytes);
    ASSERT_TRUE(still);
    EXPECT_EQ(*still, (AV1OBU::SequenceInfo{0, 3, 0, 8, 100, 50, false, 1, 1, 2}));
}

// The record ffmpeg writes into MP4 for libaom's output equals ours from the stream's sequence header.
TEST(AV1OBU, RecordMatchesWhatFfmpegMuxes) {
    const auto dir = std::filesystem::temp_directory_path() / ("kn_av1_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string obuPath = (dir / "a.obu").string(), mp4Path = (dir / "a.mp4").string();
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 3 -pix_fmt yuv420p "
                             "-c:v libaom-av1 -cpu-used 8 -f obu " + obuPath + " && ffmpeg -v error -y -i " + obuPath +
                             " -c copy " + mp4Path;
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "ffmpeg with libaom is not installed";
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    const Bytes stream = read(obuPath), mp4 = read(mp4Path);
    std::filesystem::remove_all(dir);
    auto units = AV1OBU::units(stream);
    ASSERT_TRUE(units);
    auto sequence = std::find_if(units->begin(), units->end(), [](const auto& u) { return u.type == 1; });
    ASSERT_NE(sequence, units->end());
    const std::span<const std::uint8_t> all(stream);
    auto info = AV1OBU::sequenceInfo(all.subspan(sequence->payloadBegin, sequence->payloadEnd - sequence->payloadBegin));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->maxWidth, 320);
    EXPECT_EQ(info->maxHeight, 240);
    auto description = av1FormatDescription(*info, all.subspan(sequence->begin, sequence->end - sequence->begin));
    ASSERT_TRUE(description);
    const std::string tag = "av1C";
    auto at = std::search(mp4.begin(), mp4.end(), tag.begin(), tag.end());
    ASSERT_NE(at, mp4.end());
    const auto box = static_cast<std::size_t>(at - mp4.begin());
    const std::size_t size = std::size_t(mp4[box - 4]) << 24 | std::size_t(mp4[box - 3]) << 16 | std::size_t(mp4[box - 2]) << 8 | mp4[box - 1];
    const Bytes record(mp4.begin() + std::ptrdiff_t(box) + 4, mp4.begin() + std::ptrdiff_t(box) - 4 + std::ptrdiff_t(size));
    EXPECT_EQ(description->av1C, record);
    EXPECT_EQ(record[2], 0x0C);
}

}  // namespace
}  // namespace kn
