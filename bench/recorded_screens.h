// Recorded screen content for the codec benchmarks: the sequences that
// picture/testdata/screens/record.py grabbed from a virtual X display (typing in a terminal, a browser
// page scrolled, a desktop of small programs, a clip playing in a region), each frame 1920 x 1080 BGRA
// packed with zstd. A benchmark falls back to synthetic content when the files are missing.

#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/compress/compress.h"

#ifndef KN_RECORDED_SCREENS
#define KN_RECORDED_SCREENS ""
#endif

namespace kn::bench {

struct RecordedSequence {
    std::string name;
    std::int64_t width = 0, height = 0;
    std::size_t stride = 0;
    std::vector<std::vector<std::uint8_t>> frames;  // BGRA rows of `stride` bytes each
};

inline std::optional<std::vector<std::uint8_t>> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every sequence of the manifest, in its order; empty when the files are missing or do not read back
// (a size other than the manifest's, a damaged frame).
inline std::vector<RecordedSequence> loadRecordedScreens(const std::string& folder = KN_RECORDED_SCREENS) {
    constexpr std::int64_t kMaxSide = 8192;
    const auto text = readWholeFile(folder + "/manifest.json");
    if (!text) {
        return {};
    }
    const auto manifest = nlohmann::json::parse(text->begin(), text->end(), nullptr, false);
    if (manifest.is_discarded() || !manifest.contains("sequences")) {
        return {};
    }
    std::vector<RecordedSequence> out;
    for (const auto& entry : manifest["sequences"]) {
        RecordedSequence seq;
        seq.name = entry.value("name", "");
        seq.width = entry.value("width", std::int64_t{0});
        seq.height = entry.value("height", std::int64_t{0});
        seq.stride = entry.value("stride", std::size_t{0});
        if (entry.value("pixel_format", "") != "BGRA8888" || seq.width <= 0 || seq.height <= 0 ||
            seq.width > kMaxSide || seq.height > kMaxSide || seq.stride < static_cast<std::size_t>(seq.width) * 4 ||
            seq.stride > static_cast<std::size_t>(kMaxSide) * 4) {
            return {};
        }
        const std::size_t size = seq.stride * static_cast<std::size_t>(seq.height);
        for (const auto& frame : entry["frames"]) {
            const auto packed = readWholeFile(folder + "/" + frame.value("file", ""));
            if (!packed) {
                return {};
            }
            auto pixels = compress::zstdDecompress(*packed, size);  // the limit refuses a larger frame
            if (!pixels || pixels->size() != size) {
                return {};
            }
            seq.frames.push_back(std::move(*pixels));
        }
        if (!seq.frames.empty()) {
            out.push_back(std::move(seq));
        }
    }
    return out;
}

// Loaded once per benchmark program.
inline const std::vector<RecordedSequence>& recordedScreens() {
    static const auto all = loadRecordedScreens();
    return all;
}

// For a benchmark's label: which content it ran on.
inline const char* contentLabel() { return recordedScreens().empty() ? "synthetic" : "recorded"; }

}  // namespace kn::bench
