#include "platform/ocr/text_recognition.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#if KN_OCR_OPENMP
#include <omp.h>
#endif

#include <memory>

#include "platform/log/log.h"

namespace kn::ocr {

namespace {

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

std::vector<Line> recognizeLines(const std::uint8_t* bgra, int width, int height, int bytesPerLine) {
    std::vector<Line> out;
    if (!bgra || width <= 0 || height <= 0 || bytesPerLine < width * 4) return out;
    // Tesseract reads RGB bytes; the picture is turned into them row by row.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        const auto* row = bgra + static_cast<std::size_t>(y) * bytesPerLine;
        auto* to = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        for (int x = 0; x < width; ++x) {
            to[x * 3] = row[x * 4 + 2];
            to[x * 3 + 1] = row[x * 4 + 1];
            to[x * 3 + 2] = row[x * 4];
        }
    }
    // Tesseract's OpenMP workers spin while they wait for each other: on a busy computer one reading took a
    // hundred times as long as on one thread, which reads a screen's text quickly enough. No active
    // parallel level: every parallel part runs on the calling thread (process-wide; nothing else here uses
    // OpenMP).
#if KN_OCR_OPENMP
    omp_set_max_active_levels(0);
#endif
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "eng") != 0) {
        log::write("ocr", "text recognition has no English language data");
        return out;
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    api.SetImage(rgb.data(), width, height, 3, width * 3);
    if (api.Recognize(nullptr) != 0) return out;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return out;
    do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        auto line = trimmed(text.get());
        int left = 0, top = 0, right = 0, bottom = 0;
        if (line.empty() || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        out.push_back({double(left) / width, 1.0 - double(bottom) / height, double(right - left) / width,
                       double(bottom - top) / height, std::move(line)});
    } while (it->Next(tesseract::RIL_TEXTLINE));
    api.End();
    return out;
}

}  // namespace kn::ocr
