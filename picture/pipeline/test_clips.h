#pragma once
// Tests only: coded pictures made by ffmpeg from its test source, and that source as raw I420.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kn::testclips {

inline std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// ffmpeg's testsrc2 picture of the size, cut to `crop` ("w:h:x:y", optional), as raw I420 and coded by
// `encoder` ("-c:v libx264 ..."; empty: raw only) into a stream of `format`.
struct Clip {
    std::vector<std::uint8_t> raw, coded;
};
inline std::optional<Clip> make(int width, int height, const std::string& crop, const std::string& encoder, const std::string& format) {
    static int serial = 0;
    auto dir = std::filesystem::temp_directory_path() / ("kn_clip_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    std::filesystem::create_directories(dir);
    std::string source = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                         ":rate=25 -frames:v 1 " + (crop.empty() ? "" : "-vf crop=" + crop + " ") + "-pix_fmt yuv420p ";
    auto raw = dir / "raw.yuv", coded = dir / ("coded." + format);
    std::optional<Clip> clip;
    bool ok = std::system((source + "-f rawvideo " + raw.string()).c_str()) == 0;
    if (ok && !encoder.empty()) ok = std::system((source + encoder + " -f " + format + " " + coded.string()).c_str()) == 0;
    if (ok) clip = Clip{readAll(raw), encoder.empty() ? std::vector<std::uint8_t>{} : readAll(coded)};
    std::filesystem::remove_all(dir);
    return clip;
}

inline const char* kX264 = "-c:v libx264 -tune zerolatency";
inline const char* kX265 = "-c:v libx265 -tune zerolatency -x265-params log-level=none";

}  // namespace kn::testclips
