#include "picture/codec/scroll_back_memory.h"

namespace kn {

void ScrollBackHashes::dropFirst(std::int64_t n) {
    n = std::clamp<std::int64_t>(n, 0, count());
    hashes.erase(hashes.begin(), hashes.begin() + n);
    marks.erase(marks.begin(), marks.begin() + n);
}

ScrollBackHashes ScrollBackHashes::takeLast(std::int64_t k) {
    k = std::clamp<std::int64_t>(k, 0, count());
    ScrollBackHashes out;
    out.hashes.assign(hashes.rbegin(), hashes.rbegin() + k);
    out.marks.assign(marks.rbegin(), marks.rbegin() + k);
    hashes.resize(hashes.size() - static_cast<std::size_t>(k));
    marks.resize(marks.size() - static_cast<std::size_t>(k));
    return out;
}

void ScrollBackPixels::append(std::span<const std::uint32_t> row, bool trusted) {
    if (width != static_cast<std::int64_t>(row.size())) {
        clear();
        width = static_cast<std::int64_t>(row.size());
    }
    pixels.insert(pixels.end(), row.begin(), row.end());
    good.push_back(trusted);
}

void ScrollBackPixels::dropFirst(std::int64_t n) {
    n = std::clamp<std::int64_t>(n, 0, count());
    pixels.erase(pixels.begin(), pixels.begin() + n * width);
    good.erase(good.begin(), good.begin() + n);
}

ScrollBackPixels ScrollBackPixels::takeLast(std::int64_t k) {
    k = std::clamp<std::int64_t>(k, 0, count());
    ScrollBackPixels out;
    out.width = width;
    out.pixels.reserve(static_cast<std::size_t>(k * width));
    for (std::int64_t i = count() - 1; i >= count() - k; --i) {
        auto r = row(i);
        out.pixels.insert(out.pixels.end(), r.begin(), r.end());
        out.good.push_back(good[static_cast<std::size_t>(i)]);
    }
    pixels.resize(static_cast<std::size_t>((count() - k) * width));
    good.resize(static_cast<std::size_t>(count() - k));
    return out;
}

}  // namespace kn
