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

std::vector<ScreenCodec::RecallGroup> recallGroups(std::span<const HashCame> came, const std::uint8_t* frame,
                                                   std::size_t bytesPerRow) {
    std::vector<ScreenCodec::RecallGroup> groups;
    for (const auto& c : came) {
        std::vector<ScreenCodec::RecallRun> runs;
        for (std::size_t i = 0; i < c.at.size(); ++i) {
            if (c.rows.hashes[i] != hashPixels(frame, bytesPerRow, c.x0, c.at[i], c.x1 - c.x0, 1)) {
                continue;
            }
            const auto index = static_cast<std::int64_t>(i);
            if (!runs.empty() && runs.back().first + runs.back().count == index) {
                ++runs.back().count;
            } else {
                runs.push_back({index, 1});
            }
        }
        if (runs.empty()) {
            continue;
        }
        if (!groups.empty() && groups.back().last + 1 == c.column && groups.back().runs == runs) {
            groups.back().last = c.column;
        } else {
            groups.push_back({c.column, c.column, std::move(runs)});
        }
    }
    return groups;
}

std::vector<RecalledRow> recalledRows(const ScreenCodec::RecallRecord& recall, std::span<const PixelCame> came) {
    std::vector<RecalledRow> rows;
    for (const auto& group : recall.groups) {
        for (std::int64_t column = group.first; column <= group.last; ++column) {
            auto c = std::find_if(came.begin(), came.end(), [&](const PixelCame& e) { return e.column == column; });
            if (c == came.end()) {
                continue;
            }
            const auto available = static_cast<std::int64_t>(c->at.size());
            for (const auto& run : group.runs) {
                if (run.first < 0 || run.count < 1 || run.first + run.count > available) {
                    continue;
                }
                for (std::int64_t i = run.first; i < run.first + run.count; ++i) {
                    rows.push_back({c->x0, c->at[static_cast<std::size_t>(i)], c->rows.row(i),
                                    c->rows.good[static_cast<std::size_t>(i)]});
                }
            }
        }
    }
    return rows;
}

}  // namespace kn
