#pragma once
// Text recognition on a picture (Tesseract with its English data): the lines it reads, each with its box
// in normalised coordinates of the picture (0 … 1, origin bottom left, y upwards) as the copy-text
// assembly expects them. Runs on any thread; one call is one recognition.

#include <cstdint>
#include <string>
#include <vector>

namespace kn::ocr {

struct Line {
    double x = 0, y = 0, width = 0, height = 0;
    std::string text;
};

// Pixels as 32-bit BGRA (the byte order of a little-endian ARGB word); empty when nothing was read,
// the picture is empty or the language data is missing.
std::vector<Line> recognizeLines(const std::uint8_t* bgra, int width, int height, int bytesPerLine);

}  // namespace kn::ocr
