#pragma once
// Copy Text's plain rules: turning recognised lines into text (rows top to bottom, words left to
// right), the copy-text window's size for a picture, and the status line after a reading.

#include <optional>
#include <string>
#include <vector>

namespace kn {

// A recognised line: its box in normalised coordinates of the read picture (0 … 1, origin bottom left,
// y upwards) and its text.
struct RecognizedLine {
    double x = 0, y = 0, width = 0, height = 0;
    std::string text;
};

// Rows by vertical centre, highest first; a line joins the first row whose centre is nearer than half
// the smaller of the two heights; words of a row by left edge, joined with a blank; rows with "\n".
std::string assembleText(std::vector<RecognizedLine> lines);

// The copy-text window's content size (points) for a picture of pixels at the screen's scale and
// visible size (none: no screen).
struct PointSize {
    double width = 0, height = 0;
};
PointSize screenTextWindowSize(double pixelsWide, double pixelsHigh, std::optional<double> scale,
                               std::optional<PointSize> visible);

// The status line for a reading's text: "Copied.", "Copied: N lines." or the no-text hint.
std::string screenTextResultHint(const std::string& text);

}  // namespace kn
