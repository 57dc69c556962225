// Housekeeping: the line that sums up every 10 seconds what the codec did, and the upkeep of the
// segmentation's scratch so that one burst of large changes does not hold its memory for good.

#include <algorithm>

#include <fmt/format.h>

#include "picture/coders/piece_encoder.h"

namespace kn {

void PieceEncoder::logStatistics(Time t) {
    if (t - log_.since < 10) return;
    const double e = t - log_.since;
    const std::int64_t f = std::max<std::int64_t>(1, log_.frames);
    std::string suffix;
    if (log_.videoFrames > 0) {
        suffix = fmt::format("; the moving area as a video: {} frames ({} left out by the encoder), {:.0f} kbit/s (asked for {} now), "
                             "along with {} scrolls",
                             log_.videoFrames, log_.videoLeft, double(log_.videoBytes) * 8 / e / 1000, moving_.bits / 1000, moving_.moved);
    }
    log(fmt::format("Kestrelon host: text codec {:.0f} s: {} frames, {:.0f} kbit/s ({} KB, {} before packing), {} pieces "
                    "({} new, {} of them learned from the picture; {} cut off as known ones; dictionary {}), {} scrolls "
                    "({} rows of columns from the scroll-back memory), {} photo blocks ({} coarse, {} of them moving, {} "
                    "made fine; {} captures held for moving ones), {:.1f} ms a frame (most {:.0f}), {}x{}{}",
                    e, log_.frames, double(log_.bytes) * 8 / e / 1000, log_.bytes / 1024, log_.raw / 1024, log_.pieces,
                    log_.newPieces, log_.learned, log_.partial, dict_.nextID, log_.scrolls, log_.recalled, log_.images,
                    log_.coarse, log_.moving, log_.refined, log_.held, log_.work / double(f) * 1000, log_.most * 1000,
                    width_, height_, suffix));
    if (log_.underKept + log_.underPut > 0) {
        log(fmt::format("Kestrelon host: text codec: what was there before – {} blocks kept, {} rectangles put back",
                        log_.underKept, log_.underPut));
    }
    log_ = Log{};
    log_.since = t;
    moving_.moved = 0;
}

void PieceEncoder::noteCut() {
    const Time t = now();
    const auto& s = scratch_.segmenter;
    const Scratch::Need n{s.neededRuns, s.neededPart, s.neededBoxes};
    auto most = [](Scratch::Need a, Scratch::Need b) {
        return Scratch::Need{std::max(a.runs, b.runs), std::max(a.part, b.part), std::max(a.boxes, b.boxes)};
    };
    scratch_.lastCutAt = t;
    if (t - scratch_.cutNeedSince >= 10) {
        const auto need = most(most(scratch_.cutNeed, scratch_.cutNeedBefore), n);
        scratch_.cutNeedBefore = scratch_.cutNeed;
        scratch_.cutNeed = {};
        scratch_.cutNeedSince = t;
        trimScratch(need, false);
    }
    scratch_.cutNeed = most(scratch_.cutNeed, n);
    if (!scratch_.trimWaits) {
        scratch_.trimWaits = true;
        later(12, [](PieceEncoder& e) { e.idleTrimCheck(); });
    }
}

void PieceEncoder::idleTrimCheck() {
    const Time t = now();
    if (t - scratch_.lastCutAt < 12) {
        later(12 - (t - scratch_.lastCutAt), [](PieceEncoder& e) { e.idleTrimCheck(); });
        return;
    }
    scratch_.trimWaits = false;
    scratch_.cutNeed = scratch_.cutNeedBefore = {};
    trimScratch({}, true);
}

void PieceEncoder::trimScratch(Scratch::Need need, bool all) {
    const std::size_t letGo = scratch_.segmenter.trim(need.runs, need.part, need.boxes);
    if (letGo < 1'048'576) return;
    const std::size_t mb = letGo / 1'048'576;
    if (all) {
        log(fmt::format("Kestrelon host: text codec's scratch let go, {} MB (nothing cut for 12 s)", mb), true);
    } else {
        log(fmt::format("Kestrelon host: text codec's scratch trimmed, {} MB let go (the frames of the last 10–20 s "
                        "needed {} runs, {} boxes)",
                        mb, need.runs, need.boxes),
            true);
    }
}

}  // namespace kn
