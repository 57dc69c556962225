// One run of the encoder: whether it may start (the admission and its holds), the tile pass that turns
// pending tiles into records, and the end of the frame with its bookkeeping.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <unordered_set>

#include "picture/capture/screen_capturer.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/frontmost_app.h"
#include "platform/log/log.h"

namespace kn {

using ScreenCodec::Op;

namespace {

constexpr std::size_t kPartFlushBytes = 24'000;
constexpr std::size_t kBlocksPartFlushBytes = 512'000;
constexpr std::int64_t kQueuedLimit = 2'000'000;

std::uint8_t bit(ScreenCodecEncoder::Hold hold) { return static_cast<std::uint8_t>(1u << static_cast<int>(hold)); }

}  // namespace

std::uint32_t ScreenCodecEncoder::framesWindow() const {
    const double top = s_.width * s_.height <= 4'096'000 ? 60 : 30;
    const double x = std::min(32.0, s_.pacer.smallestRoundTrip().value_or(0) * top + 4);
    return static_cast<std::uint32_t>(std::max(6.0, std::floor(x)));
}

std::int64_t ScreenCodecEncoder::inFlightLimit() const {
    const std::int64_t base = s_.pacer.active ? s_.pacer.window : 2 * s_.frameBudget;
    if (s_.paceRate > 0) {
        const std::int64_t extra = blockBurstAllowed().first ? static_cast<std::int64_t>(s_.packRatio * 128'000) : 0;
        const double rt = s_.pacer.smallestRoundTrip() ? *s_.pacer.smallestRoundTrip() + 0.05 : 0.15;
        return std::max(base, 2 * extra + static_cast<std::int64_t>(sendingRate() * rt));
    }
    return base;
}

std::int64_t ScreenCodecEncoder::frameAllowance() const {
    std::int64_t allowance = s_.frameBudget;
    if (s_.pacer.active) {
        const std::int64_t c =
            !s_.pacer.rates.empty()
                ? std::max(s_.frameBudget, static_cast<std::int64_t>(std::min(0.4 * s_.pacer.largestRate(), 8'000'000.0)))
                : s_.frameBudget;
        const std::int64_t share = s_.ownConnection ? s_.pacer.window / 2 : s_.pacer.window / 4;
        allowance = std::min(c, std::max<std::int64_t>(share, 16'000));
    }
    if (s_.rateCap > 0) allowance = std::min(allowance, std::max<std::int64_t>(static_cast<std::int64_t>(0.4 * s_.rateCap), 8'000));
    if (s_.paceRate > 0)
        allowance = std::min(allowance, std::max<std::int64_t>(static_cast<std::int64_t>(0.05 * sendingRate()), 8'000));
    return allowance;
}

std::int64_t ScreenCodecEncoder::packedEstimate(std::size_t bodyBytes) const {
    return s_.blocks ? static_cast<std::int64_t>(static_cast<double>(bodyBytes) * s_.packRatio) : 0;
}

TileCodingOptions ScreenCodecEncoder::tileCodingOptions() const {
    const bool slowLink = !s_.lan && s_.rate > 0 && s_.rate < 2'500'000 && s_.linkBound > 0.3;
    const bool coarseMode = s_.coarseFirst || s_.coarseChange;
    TileCodingOptions o;
    o.losslessCoder = slowLink && !s_.busy ? 2 : 1;
    // A picture starts coarse only for a viewer that takes intra pictures (hardware pictures or exact
    // bands); otherwise coarse tiles wait for a viewer that asks for the low mode.
    o.coarseAllowed = s_.lowTiles || (coarseMode && (s_.intraEncoder || exactBandsLink()));
    o.photoPalette = !slowLink;
    o.photoPaletteNeedsEdges = true;
    o.coarsePaletteColors = (s_.lan || s_.lowTiles) ? -1 : 8;
    o.textEdgePairs = s_.lowTiles ? 24 : (s_.lan ? 0 : 200);
    // Hardware pictures while coarse coding is allowed and an intra coder exists, never in the low mode.
    o.intraAllowed = coarseMode && s_.intraEncoder && !s_.lowTiles;
    o.halfAllowed = s_.lowTiles;
    o.smoothWebP = !s_.lan;
    o.webpQuality = s_.lan ? 90.f : ((s_.rate > 0 && s_.rate < 625'000) ? 75.f : 90.f);
    o.reducedColors = s_.tileColors;
    o.qoiEdgePairs = 0;
    o.intraExactAllowed = !s_.lowTiles && exactBandsLink();
    return o;
}

bool ScreenCodecEncoder::admit(double t) {
    lastHolds_ = 0;
    auto hold = [&](Hold reason) {
        lastHolds_ |= bit(reason);
        if (s_.diagOn) s_.heldBits |= bit(reason);
        return false;
    };
    if (s_.movedFineCount >= 1 && t - s_.lastMovedAt < 0.25)
        arm(movedWork_, std::max(0.01, 0.25 - (t - s_.lastMovedAt) + 0.005));
    if (s_.paceRate >= 1'500'000 && s_.pendingCount == 0 && s_.coarseCount == 0 && s_.outboxBytes == 0)
        stopPacing("the picture is out");
    if (s_.hidden || s_.paused) return false;
    if (s_.pendingCount <= 0 && s_.coarseCount <= 0) {
        const bool movedDue = s_.movedFineCount >= 1 && t - s_.lastMovedAt >= 0.25;
        if (!movedDue && !keepDue(t)) return false;
    }
    if (!s_.latest || s_.width < 1) return false;
    if (!s_.firstPictureNoted) {
        if (!s_.firstPicture) s_.firstPicture = FirstPicture{t, s_.pendingCount, 0, 0, 0, 0, 1};
        else if (s_.firstPicture->tiles == 0) s_.firstPicture->tiles = s_.pendingCount;
    }
    if (hooks.sendProbe) {
        const double gap = (s_.pacer.windowBound || s_.paceRamping) ? 0.025 : 0.1;
        if (t - s_.lastProbe >= gap) {
            s_.lastProbe = t;
            hooks.sendProbe(t);
        }
    }
    if (s_.trainWaitUntil > 0) {
        if (s_.trainWaitUntil > t) {
            std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
            queue_->asyncAfter(timerDelay(std::min(0.03, s_.trainWaitUntil - t)),
                               [weak] {
                                   if (auto self = weak.lock()) self->sendIfReady();
                               });
            return false;
        }
        s_.trainWaitUntil = 0;
    }
    std::int64_t inFlight = 0;
    for (const auto& entry : s_.inFlight) inFlight += entry.bytes;
    std::int64_t queued = hooks.buffered ? hooks.buffered() : 0;
    {
        std::lock_guard lock(aside_->lock);
        queued += aside_->bytes;
    }
    const std::int64_t limit = inFlightLimit();
    // On a fast link a big first frame is partly out already: what the rate carried since it left no
    // longer holds the next run back.
    if (s_.paceRate == 0 && s_.rate >= 1'250'000 && !s_.inFlight.empty() &&
        s_.inFlight.front().bytes > s_.pacer.window / 2) {
        const InFlight& first = s_.inFlight.front();
        const std::int64_t gone = std::min(first.bytes, static_cast<std::int64_t>(s_.rate * 0.9 * (t - first.sentAt)));
        inFlight -= gone;
        if (inFlight >= limit && s_.pendingCount >= 1 && gone < first.bytes)
            arm(frameGoneWork_, std::min(0.05, static_cast<double>(inFlight - limit + 1) / (s_.rate * 0.9)));
    }
    if (s_.diagOn) s_.diag.mostInFlight = std::max(s_.diag.mostInFlight, static_cast<std::uint32_t>(s_.frame - s_.acked));
    const bool framesFull = static_cast<std::uint32_t>(s_.frame - s_.acked) >= framesWindow();
    if (framesFull || inFlight >= limit || queued >= kQueuedLimit) {
        hold(framesFull ? Hold::frames : (inFlight < limit ? Hold::buffer : Hold::bytes));
        if (s_.pendingCount >= 1) s_.waitedForLink = true;
        if (inFlight >= limit || queued >= kQueuedLimit) s_.linkLimited = true;
        if (inFlight >= limit && (s_.pendingCount >= 1 || s_.ownConnection)) s_.pacer.windowBound = true;
        return false;
    }
    if (s_.rateCap > 0) {
        s_.capTokens = std::min(s_.rateCap * 0.5, s_.capTokens + s_.rateCap * (t - s_.capRefill));
        s_.capRefill = t;
        if (s_.capTokens <= 0) {
            arm(capWork_, std::min(1.0, 0.005 - s_.capTokens / s_.rateCap));
            return hold(Hold::limit);
        }
    }
    if (s_.paceRate > 0) {
        if (s_.lan) stopPacing("LAN");
        else if (!s_.pacer.active && t - s_.paceStartedAt > 1) stopPacing("the viewer doesn't answer probes");
    }
    if (s_.paceRate > 0) {
        const std::int64_t burst = blockBurstAllowed().first ? static_cast<std::int64_t>(s_.packRatio * 128'000) : 0;
        const std::int64_t allowance = std::max({std::int64_t{4'000}, static_cast<std::int64_t>(s_.paceRate * 0.05), burst});
        if (allowance < s_.outboxBytes) {
            if (!s_.paceRamping) s_.linkLimited = true;
            return hold(Hold::pace);
        }
    }
    const double minimumGap = std::min(0.1, std::max(1.0 / 60, s_.workAverage / 0.05));
    if (s_.quietFrames >= 3 && s_.coarseCount == 0 && t - s_.lastViewerInputAt > 1 &&
        t - s_.lastProcessed < minimumGap) {
        arm(quietWork_, s_.lastProcessed + minimumGap - t);
        return hold(Hold::quiet);
    }
    double& fps = s_.runFPS;
    if (s_.rateCap > 0) {
        fps = 30;
    } else {
        const double top = s_.width * s_.height <= 4'096'000 ? 60 : 30;
        fps = s_.workAverage > 0 ? std::min(top, std::max(30.0, 0.66 / s_.workAverage)) : top;
    }
    if (!s_.continuing && s_.lastProcessed > 0) {
        s_.rateInterval = 1 / fps;
        const double next = s_.rateSlot + s_.rateInterval;
        if (next - 0.002 > t) {
            arm(rateWork_, next - t);
            return hold(Hold::rate);
        }
    }
    return true;
}

std::optional<ScreenCodec::Rect> ScreenCodecEncoder::changedRect(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                                 int x, int y, int w, int h) const {
    auto now = [&](int row) {
        return reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(row) * bytesPerRow) + x;
    };
    auto old = [&](int row) { return s_.mirror.data() + static_cast<std::int64_t>(row) * s_.width + x; };
    auto differs = [&](int row) { return !std::equal(now(row), now(row) + w, old(row)); };
    int top = y, bottom = y + h - 1;
    while (top <= bottom && !differs(top)) ++top;
    if (top > bottom) return std::nullopt;
    while (!differs(bottom)) --bottom;
    int left = w, right = -1;
    for (int row = top; row <= bottom; ++row) {
        const std::uint32_t *a = now(row), *b = old(row);
        for (int i = 0; i < left; ++i)
            if (a[i] != b[i]) {
                left = i;
                break;
            }
        for (int i = w - 1; i > right; --i)
            if (a[i] != b[i]) {
                right = i;
                break;
            }
    }
    return ScreenCodec::Rect{x + left, top, right - left + 1, bottom - top + 1};
}

void ScreenCodecEncoder::sendIfReady() {
    const double start = now();
    if (!admit(start)) return;
    ++s_.passes;
    if (s_.diagOn) {
        s_.runCPU = threadCPUSeconds();
        for (int i = 0; i < kHoldCount; ++i)
            if (s_.heldBits & (1u << i)) ++s_.diag.held[static_cast<std::size_t>(i)];
        ++s_.diag.passes;
        if (s_.runFPS > 30) ++s_.diag.fast;
    }
    s_.heldBits = 0;
    runPass(start);
}

void ScreenCodecEncoder::copyTilesToMirror(const std::vector<std::int64_t>& tiles, const std::uint8_t* pixels,
                                           std::size_t bytesPerRow) {
    if (s_.mirror.empty()) return;
    for (std::int64_t tile : tiles) {
        const std::int64_t x = (tile % s_.cols) * 64, y = (tile / s_.cols) * 64;
        const std::int64_t w = std::min<std::int64_t>(64, s_.width - x), h = std::min<std::int64_t>(64, s_.height - y);
        for (std::int64_t row = y; row < y + h; ++row) {
            const auto* from = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(row) * bytesPerRow) + x;
            std::copy(from, from + w, s_.mirror.data() + row * s_.width + x);
        }
    }
}

void ScreenCodecEncoder::runPass(double start) {
    PictureRef picture = s_.latest;
    const capture::Image& image = picture->image;
    if (!image.data) {
        endPass(start);
        return;
    }
    const bool useReduced = !s_.reduced.empty();
    const std::uint8_t* pixels = useReduced ? reinterpret_cast<const std::uint8_t*>(s_.reduced.data()) : image.data;
    const std::size_t bytesPerRow =
        useReduced ? static_cast<std::size_t>(s_.width) * 4 : static_cast<std::size_t>(image.stride);

    CodecBytes body;
    body.reserve(s_.blocks ? 532'000 : 44'000);
    // Moved windows first: the viewer copies what it already has, and the mirror follows at once so
    // that everything after sees the moved content.
    double found = now();
    const std::vector<Move> moves = findMoves(pixels, bytesPerRow);
    if (s_.diagOn) s_.diag.find += now() - found;
    for (const Move& m : moves) {
        ScreenCodec::appendMove(body, static_cast<std::uint16_t>(m.srcX), static_cast<std::uint16_t>(m.srcY),
                                static_cast<std::uint16_t>(m.w), static_cast<std::uint16_t>(m.h),
                                static_cast<std::uint16_t>(m.dstX), static_cast<std::uint16_t>(m.dstY));
        applyMove(m);
    }
    found = now();
    const std::vector<motion::Scroll> scrolls = findScrolls(pixels, bytesPerRow, moves);
    if (s_.diagOn) s_.diag.scrollFind += now() - found;
    for (std::size_t k = 0; k < scrolls.size(); ++k) {
        const motion::Scroll& sc = scrolls[k];
        ScreenCodec::appendScroll(body, static_cast<std::uint16_t>(sc.x), static_cast<std::uint16_t>(sc.w),
                                  static_cast<std::uint16_t>(sc.srcY), static_cast<std::uint16_t>(sc.dstY),
                                  static_cast<std::uint16_t>(sc.h));
        // The memory takes the rows this scroll pushes out before the mirror moves.
        std::vector<HashCame> offers;
        if (s_.scrollBackOn)
            offers = s_.scrollBack.noteScroll(sc.x, sc.w, sc.srcY, sc.dstY, sc.h, 64,
                                              [this](ScrollBackHashes& stack, std::int64_t x0, std::int64_t x1,
                                                     std::int64_t y) { noteScrolledRow(stack, x0, x1, y); });
        applyMove(Move{sc.x, sc.srcY, sc.x, sc.dstY, sc.w, sc.h}, sc.blend ? 0 : 1);
        if (!offers.empty() && !motion::scrollsOverlapAny(scrolls, k)) writeRecall(offers, pixels, bytesPerRow, body);
    }
    if (!moves.empty() || !scrolls.empty()) s_.lastMotionAt = start;
    s_.scrollFilled = scrolls.empty() ? std::vector<bool>{} : scrollCoveredTiles(scrolls);
    // Tiles close to a blended scroll stay as the viewer's whole-row scroll left them for now.
    const bool anyBlend = std::any_of(scrolls.begin(), scrolls.end(), [](const motion::Scroll& sc) { return sc.blend.has_value(); });
    std::set<std::int64_t> close;
    if (anyBlend || (!scrolls.empty() && !s_.approxTiles.empty())) close = closeBlendedTiles(scrolls, pixels, bytesPerRow);
    if (!close.empty()) {
        const std::string app = ScreenCodec::frontmostAppName();
        for (const motion::Scroll& sc : scrolls) {
            if (!sc.blend) continue;
            ++s_.approxLog.scrolls;
            ++s_.fractionLog[app][static_cast<std::int64_t>(std::round(sc.blend->f * 10))];
        }
        s_.approxAt = start;
        if (!s_.approxTimer) {
            s_.approxTimer = true;
            std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
            queue_->asyncAfter(timerDelay(0.15), [weak] {
                if (auto self = weak.lock()) self->resendCloseTiles();
            });
        }
        for (std::int64_t tile : close) {
            const auto t = static_cast<std::size_t>(tile);
            if (s_.pending[t]) {
                s_.pending[t] = false;
                --s_.pendingCount;
            }
            s_.approxTiles.insert(tile);
            ++s_.approxLog.close;
        }
    }
    // Tiles wholly inside a whole-pixel scroll's destination: when one changes all the same, it is counted.
    std::vector<bool> insideScroll;
    for (const motion::Scroll& sc : scrolls) {
        if (sc.blend) continue;
        for (std::int64_t row = (sc.dstY + 63) / 64; row * 64 + 64 <= sc.dstY + sc.h && row < s_.rows; ++row)
            for (std::int64_t col = (sc.x + 63) / 64; col * 64 + 64 <= sc.x + sc.w && col < s_.cols; ++col) {
                if (insideScroll.empty()) insideScroll.assign(static_cast<std::size_t>(s_.cols * s_.rows), false);
                insideScroll[static_cast<std::size_t>(row * s_.cols + col)] = true;
            }
    }
    s_.dirtyRects.clear();
    s_.frameBytes = 0;
    const std::uint32_t frameNumber = s_.frame + 1;

    // The tile list: every pending tile, from the cursor round.
    std::vector<std::int64_t> list;
    const auto tiles = static_cast<std::int64_t>(s_.pending.size());
    for (std::int64_t k = 0; k < tiles; ++k) {
        const std::int64_t tile = (s_.cursor + k) % tiles;
        if (s_.pending[static_cast<std::size_t>(tile)]) list.push_back(tile);
    }
    if (!moves.empty()) {
        auto underMove = [&](std::int64_t tile) {
            const std::int64_t row = tile / s_.cols, col = tile % s_.cols;
            return std::any_of(moves.begin(), moves.end(), [&](const Move& m) {
                return row >= std::max<std::int64_t>(0, m.dstY / 64) && row <= std::min(s_.rows - 1, (m.dstY + m.h - 1) / 64) &&
                       col >= std::max<std::int64_t>(0, m.dstX / 64) && col <= std::min(s_.cols - 1, (m.dstX + m.w - 1) / 64);
            });
        };
        std::stable_partition(list.begin(), list.end(), underMove);
    }
    const std::int64_t budget = frameAllowance();
    const std::size_t batch = static_cast<std::size_t>(std::max<std::int64_t>(32, std::min<std::int64_t>(1024, budget / 1500)));
    const TileCodingOptions options = tileCodingOptions();
    const std::size_t lookAhead = std::max<std::size_t>(256, batch * 4);
    std::vector<std::uint64_t> hashes(list.size(), 0);
    std::size_t hashed = 0;
    std::int64_t considered = 0, changed = 0, emitted = 0;
    bool cut = false;

    for (std::size_t chunkStart = 0; chunkStart < list.size();) {
        const std::size_t chunk = options.intraExactAllowed ? list.size() : options.intraAllowed ? 1024 : batch;
        const std::size_t chunkEnd = std::min(list.size(), chunkStart + chunk);
        if (hashed < chunkEnd) {
            const std::size_t until = std::min(list.size(), std::max(chunkEnd, hashed + lookAhead));
            hashListedTiles(list, hashed, until, hashes, pixels, bytesPerRow);
            hashed = until;
        }
        // Classification against what the viewer holds.
        struct Reference {
            std::int64_t tile;
            std::uint64_t hash;
            int kind;  // -1 cached, -2 stored exact, -3 stored fine, else index into toCode
        };
        std::vector<Reference> references;
        std::vector<std::pair<std::int64_t, std::uint64_t>> toCode;
        std::vector<bool> recode;
        // The viewer's summary names this chunk's new tiles only when it holds enough of them (at least 4,
        // and one in sixteen): a Bloom filter's false hits would otherwise cost a round trip each.
        bool useSummary = false;
        if (s_.storing && s_.storedSummary) {
            std::unordered_set<std::uint64_t> seen;
            std::int64_t candidates = 0, found = 0;
            for (std::size_t p = chunkStart; p < chunkEnd; ++p) {
                const std::uint64_t hash = hashes[p];
                if (hash == s_.lastSent[static_cast<std::size_t>(list[p])] || s_.cache.peek(hash) || !seen.insert(hash).second) continue;
                ++candidates;
                found += storedQuality(hash, true).has_value();
            }
            useSummary = found >= 4 && found * 16 >= candidates;
        }
        for (std::size_t p = chunkStart; p < chunkEnd; ++p) {
            const std::int64_t tile = list[p];
            const std::uint64_t hash = hashes[p];
            const auto t = static_cast<std::size_t>(tile);
            s_.pending[t] = false;
            --s_.pendingCount;
            ++considered;
            if (hash != s_.lastSent[t]) ++changed;
            if (hash == s_.lastSent[t]) continue;
            if (!insideScroll.empty() && insideScroll[t]) noteMovedChange(tile, s_.cache.peek(hash).has_value(), pixels, bytesPerRow);
            s_.lastSent[t] = hash;
            if (auto value = s_.cache.get(hash)) {
                if (*value <= 2) {
                    references.push_back({tile, hash, -1});
                    continue;
                }
                references.push_back({tile, hash, static_cast<int>(toCode.size())});
                toCode.emplace_back(tile, hash);
                recode.push_back(true);
                continue;
            }
            if (auto quality = storedQuality(hash, useSummary)) {
                if (!s_.storedHere.contains(hash)) s_.storedHere[hash] = *quality;
                s_.storedUsed.insert(hash);
                ++s_.storedRefs;
                s_.cache.insert(hash, *quality);
                references.push_back({tile, hash, *quality == 1 ? -3 : -2});
                continue;
            }
            s_.cache.insert(hash, 0);
            references.push_back({tile, hash, static_cast<int>(toCode.size())});
            toCode.emplace_back(tile, hash);
            recode.push_back(false);
        }

        // Coding, one job a tile; each job writes only its own slots.
        std::vector<CodecBytes> records(toCode.size());
        std::vector<TileCodingResult> results(toCode.size());
        std::vector<char> partial(toCode.size());
        std::vector<std::array<std::uint64_t, 4>> quarterHashes(toCode.size());
        std::vector<char> haveQuarters(toCode.size());
        // Hashes this chunk put into the cache: the viewer does not hold them yet where a record of the
        // chunk would refer to one of their quarters.
        std::unordered_set<std::uint64_t> touched;
        for (const auto& [tile, hash] : toCode) touched.insert(hash);
        // Four quarters, each left as the viewer has it, taken from a quarter of a tile it holds, or coded
        // anew; kept only when one quarter is a reference and the record is smaller.
        auto tryQuarters = [&](std::size_t i, int x, int y, std::uint64_t hash) {
            std::array<std::uint8_t, 4> codes{};
            std::array<std::pair<std::uint64_t, std::uint8_t>, 4> sources{};
            std::uint8_t quality = 0;
            bool reference = false, unchanged = false;
            for (int q = 0; q < 4; ++q) {
                const int qx = x + (q & 1) * 32, qy = y + (q >> 1) * 32;
                quarterHashes[i][static_cast<std::size_t>(q)] = s_.hashSalt ^ hashPixels(pixels, bytesPerRow, qx, qy, 32, 32);
                bool same = true;
                for (int row = qy; row < qy + 32 && same; ++row) {
                    const auto* a = reinterpret_cast<const std::uint32_t*>(pixels + static_cast<std::size_t>(row) * bytesPerRow) + qx;
                    same = std::equal(a, a + 32, s_.mirror.data() + static_cast<std::int64_t>(row) * s_.width + qx);
                }
                if (same) {
                    unchanged = true;
                    continue;
                }
                codes[static_cast<std::size_t>(q)] = 2;
                if (auto place = s_.quarterIndex.peek(quarterHashes[i][static_cast<std::size_t>(q)]);
                    place && !touched.contains(place->first)) {
                    if (auto code = s_.cache.peek(place->first); code && *code != 3) {
                        codes[static_cast<std::size_t>(q)] = 1;
                        sources[static_cast<std::size_t>(q)] = *place;
                        quality = std::max(quality, *code);
                        reference = true;
                    }
                }
            }
            haveQuarters[i] = 1;
            if (!reference) return;
            CodecBytes record;
            record.push_back(static_cast<std::uint8_t>(Op::quarters));
            appendUInt64LE(hash, record);
            record.push_back(static_cast<std::uint8_t>(codes[0] | codes[1] << 2 | codes[2] << 4 | codes[3] << 6));
            TileCodingOptions inner = options;
            inner.intraAllowed = false;
            inner.intraExactAllowed = false;
            for (int q = 0; q < 4 && record.size() < records[i].size(); ++q) {
                const auto k = static_cast<std::size_t>(q);
                if (codes[k] == 1) {
                    appendUInt64LE(sources[k].first, record);
                    record.push_back(sources[k].second);
                } else if (codes[k] == 2) {
                    const auto coded = encodeTileContent(pixels, bytesPerRow, x + (q & 1) * 32, y + (q >> 1) * 32, 32, 32,
                                                         hash, true, inner, record);
                    quality = std::max(quality, coded.quality);
                }
            }
            if (record.size() >= records[i].size()) return;
            records[i] = std::move(record);
            results[i] = TileCodingResult{static_cast<std::uint8_t>(Op::quarters), quality, false};
            partial[i] = unchanged ? 1 : 0;
        };
        auto code = [&](std::size_t i) {
            const auto [tile, hash] = toCode[i];
            const int x = static_cast<int>((tile % s_.cols) * 64), y = static_cast<int>((tile / s_.cols) * 64);
            const int w = static_cast<int>(std::min<std::int64_t>(64, s_.width - x));
            const int h = static_cast<int>(std::min<std::int64_t>(64, s_.height - y));
            records[i].reserve(256);
            // Only the changed part when it is under 3/4 of the tile: the rest stays as the viewer has it.
            if (!recode[i] && !s_.mirror.empty()) {
                if (auto r = changedRect(pixels, bytesPerRow, x, y, w, h);
                    r && r->w * r->h * 4 < static_cast<std::int64_t>(w) * h * 3) {
                    records[i].push_back(static_cast<std::uint8_t>(Op::patch));
                    appendUInt64LE(hash, records[i]);
                    records[i].insert(records[i].end(),
                                      {static_cast<std::uint8_t>(r->x - x), static_cast<std::uint8_t>(r->y - y),
                                       static_cast<std::uint8_t>(r->w - 1), static_cast<std::uint8_t>(r->h - 1)});
                    TileCodingOptions inner = options;
                    inner.intraAllowed = false;
                    inner.intraExactAllowed = false;
                    results[i] = encodeTileContent(pixels, bytesPerRow, static_cast<int>(r->x), static_cast<int>(r->y),
                                                   static_cast<int>(r->w), static_cast<int>(r->h), hash, true, inner, records[i]);
                    partial[i] = 1;
                    return;
                }
            }
            results[i] = encodeTileContent(pixels, bytesPerRow, x, y, w, h, hash, recode[i], options, records[i]);
            if (s_.quarters && !recode[i] && w == 64 && h == 64 && !s_.mirror.empty() &&
                results[i].op != static_cast<std::uint8_t>(Op::intra) &&
                results[i].op != static_cast<std::uint8_t>(Op::intraExact))
                tryQuarters(i, x, y, hash);
        };
        if (toCode.size() > 3) dispatch::concurrentPerform(toCode.size(), code);
        else for (std::size_t i = 0; i < toCode.size(); ++i) code(i);

        std::vector<std::int64_t> written;
        auto flushIfFull = [&] {
            if (body.size() >= (s_.blocks ? kBlocksPartFlushBytes : kPartFlushBytes)) flushPart(body, frameNumber, false);
        };
        // A tile coded as a record of its own: after `refine` and its hash when it was re-coded.
        auto writeCoded = [&](std::int64_t tile, std::uint64_t hash, bool recoded, const CodecBytes& record,
                              const TileCodingResult& result, bool patch) {
            const std::size_t at = body.size();
            const auto t = static_cast<std::size_t>(tile);
            appendUInt16LE(static_cast<std::uint16_t>(tile), body);
            s_.pendingKeep.erase(tile);
            if (!patch) setMovedFine(tile, false);
            if (recoded) {
                body.push_back(static_cast<std::uint8_t>(Op::refine));
                appendUInt64LE(hash, body);
            }
            body.insert(body.end(), record.begin(), record.end());
            // A patch leaves the rest of the tile as it was: the worse of both qualities.
            const std::uint8_t quality = patch ? std::max(result.quality, s_.lossy[t]) : result.quality;
            setTileQuality(tile, quality);
            if (!patch) s_.photoTile[t] = result.photo;
            s_.cache.update(hash, quality);
            if (patch || result.op != static_cast<std::uint8_t>(Op::solid)) noteKept(body, at + 2, tile, hash, quality);
            ++emitted;
            written.push_back(tile);
            flushIfFull();
        };
        // Tiles the coder left to hardware pictures (coarse) or exact bands: their records wait for the
        // picture records that carry them.
        std::vector<std::int64_t> toPictures, toBands;
        std::vector<CodecBytes> pictureRecords, bandRecords;
        std::map<std::int64_t, std::pair<std::uint64_t, TileCodingResult>> leftOver;
        for (const Reference& ref : references) {
            const auto t = static_cast<std::size_t>(ref.tile);
            if (ref.kind >= 0) {
                const auto i = static_cast<std::size_t>(ref.kind);
                const TileCodingResult& result = results[i];
                const bool toPicture = result.op == static_cast<std::uint8_t>(Op::intra);
                if (toPicture || result.op == static_cast<std::uint8_t>(Op::intraExact)) {
                    CodecBytes record;
                    appendUInt16LE(static_cast<std::uint16_t>(ref.tile), record);
                    record.insert(record.end(), records[i].begin(), records[i].end());
                    (toPicture ? toPictures : toBands).push_back(ref.tile);
                    (toPicture ? pictureRecords : bandRecords).push_back(std::move(record));
                    leftOver[ref.tile] = {ref.hash, result};
                    continue;
                }
                writeCoded(ref.tile, ref.hash, recode[i], records[i], result, partial[i] != 0);
                if (haveQuarters[i])
                    for (std::uint8_t q = 0; q < 4; ++q) s_.quarterIndex.insert(quarterHashes[i][q], {ref.hash, q});
                continue;
            }
            appendUInt16LE(static_cast<std::uint16_t>(ref.tile), body);
            s_.pendingKeep.erase(ref.tile);
            setMovedFine(ref.tile, false);
            if (ref.kind == -1) {
                body.push_back(static_cast<std::uint8_t>(Op::cached));
                appendUInt64LE(ref.hash, body);
                setTileQuality(ref.tile, s_.cache.peek(ref.hash).value_or(0));
            } else {
                const bool fine = ref.kind == -3;
                body.push_back(ScreenCodec::storedOpByte(fine));
                appendUInt64LE(ref.hash, body);
                setTileQuality(ref.tile, fine ? 1 : 0);
                s_.photoTile[t] = fine;
            }
            ++emitted;
            written.push_back(ref.tile);
            flushIfFull();
        }
        if (!toPictures.empty() || !toBands.empty()) {
            std::vector<std::int64_t> fallback;
            std::vector<std::int64_t> carried = codeExactBands(pixels, bytesPerRow, toBands, bandRecords, body, frameNumber, fallback);
            const auto pictured = codeHardwarePictures(pixels, bytesPerRow, toPictures, pictureRecords, body, fallback);
            carried.insert(carried.end(), pictured.begin(), pictured.end());
            for (std::int64_t tile : carried) {
                const auto& [hash, result] = leftOver[tile];
                s_.pendingKeep.erase(tile);
                setMovedFine(tile, false);
                setTileQuality(tile, result.quality);
                s_.photoTile[static_cast<std::size_t>(tile)] = result.photo;
                s_.cache.update(hash, result.quality);
                ++emitted;
                written.push_back(tile);
            }
            flushIfFull();
            // What no picture or band took is coded as tiles, every one of them.
            s_.intraLog.fallback += static_cast<std::int64_t>(fallback.size());
            TileCodingOptions plain = options;
            plain.intraAllowed = false;
            plain.intraExactAllowed = false;
            std::vector<CodecBytes> fallbackRecords(fallback.size());
            std::vector<TileCodingResult> fallbackResults(fallback.size());
            auto codeFallback = [&](std::size_t i) {
                const std::int64_t tile = fallback[i];
                const int x = static_cast<int>((tile % s_.cols) * 64), y = static_cast<int>((tile / s_.cols) * 64);
                const int w = static_cast<int>(std::min<std::int64_t>(64, s_.width - x));
                const int h = static_cast<int>(std::min<std::int64_t>(64, s_.height - y));
                fallbackResults[i] = encodeTileContent(pixels, bytesPerRow, x, y, w, h, leftOver[tile].first, false, plain,
                                                       fallbackRecords[i]);
            };
            if (fallback.size() > 3) dispatch::concurrentPerform(fallback.size(), codeFallback);
            else for (std::size_t i = 0; i < fallback.size(); ++i) codeFallback(i);
            for (std::size_t i = 0; i < fallback.size(); ++i)
                writeCoded(fallback[i], leftOver[fallback[i]].first, false, fallbackRecords[i], fallbackResults[i], false);
        }
        copyTilesToMirror(written, pixels, bytesPerRow);

        if (s_.frameBytes + packedEstimate(body.size()) >= budget && chunkEnd < list.size()) {
            s_.cursor = list[chunkEnd];
            cut = true;
            break;
        }
        chunkStart = chunkEnd;
    }
    if (emitted >= 1) {
        const std::int64_t cost = (s_.frameBytes + packedEstimate(body.size())) / emitted;
        s_.tileBytes = cost > s_.tileBytes ? cost : static_cast<std::int64_t>(0.8 * s_.tileBytes + 0.2 * cost);
    }

    // The end of the frame: refinement once the picture settles, the keeps, the last part.
    bool refineAgain = false;
    std::int64_t refined = 0;
    if (!cut) {
        bool forbid = false;
        if (s_.lowTiles && s_.coarseCount >= 1) {
            if (start - s_.lastRefineAt < 0.12) {
                forbid = true;
                arm(lowWork_, 0.12 - (start - s_.lastRefineAt));
            } else if (start - s_.lastCoarseAt < 1.2) {
                arm(lowWork_, 1.2 - (start - s_.lastCoarseAt) + 0.02);
            }
        }
        s_.cursor = 0;
        s_.coarseFirst = false;
        s_.coarseChange = false;
        const bool movedDue = s_.movedFineCount >= 1 && start - s_.lastMovedAt >= 0.25;
        const bool settled = start - s_.lastMotionAt >= 0.3;
        if (!movedDue && s_.coarseCount >= 1 && !settled) arm(movedWork_, 0.3 - (start - s_.lastMotionAt) + 0.01);
        if ((movedDue || (s_.coarseCount >= 1 && settled)) && emitted < 64 && !forbid)
            refined = refinePass(pixels, bytesPerRow, body, frameNumber, movedDue, start);
        if (refined > 0 && s_.coarseCount == 0 && (s_.intraLog.bands > 0 || s_.intraLog.fallback > 0)) {
            const auto& l = s_.intraLog;
            if (detailedLogging.load())
                log::write("host", fmt::format("coarse pass, {} tiles in {} hardware pictures, {} KB ({:.0f} bytes a tile), "
                                               "{:.0f} ms; {} as tiles",
                                               l.tiles, l.bands, l.bytes / 1024,
                                               static_cast<double>(l.bytes) / static_cast<double>(std::max<std::int64_t>(1, l.tiles)),
                                               l.time * 1000, l.fallback));
            s_.intraLog = {};
        }
        if (refined > 0) {
            if (s_.lowTiles) s_.lastRefineAt = start;
            refineAgain = s_.coarseCount >= 1 || s_.movedFineCount >= 1;
        }
    }
    const bool keeps = flushKeeps(body, start);
    if (!keeps && emitted == 0 && refined == 0 && moves.empty() && scrolls.empty()) {
        endPass(start);
        return;
    }
    flushPart(body, frameNumber, true);
    s_.frame = frameNumber;
    s_.inFlight.push_back({frameNumber, s_.frameBytes, start, s_.pacer.deliveryMark()});
    if (s_.diagOn) {
        s_.diagSent.emplace_back(frameNumber, start);
        if (s_.diagSent.size() > 64) s_.diagSent.erase(s_.diagSent.begin());
    }
    if (s_.rateCap > 0) s_.capTokens -= static_cast<double>(s_.frameBytes);
    if (s_.firstPicture && s_.firstPicture->lastFrame == 0) {
        s_.firstPicture->bytes += s_.frameBytes;
        s_.firstPicture->frames += 1;
        if (s_.pendingCount == 0) {
            s_.firstPicture->sentAt = start;
            s_.firstPicture->lastFrame = frameNumber;
        }
    }
    s_.linkBound = 0.8 * s_.linkBound + (s_.waitedForLink ? 0.2 : 0);
    if (s_.waitedForLink) {
        std::lock_guard lock(lagLock_);
        ++lagWaited_;
    }
    s_.waitedForLink = false;
    s_.continuing = cut || refineAgain;
    if (cut) hop();
    else if (refineAgain) {
        if (s_.lowTiles) arm(lowWork_, 0.12);
        else hop();
    }
    if (considered > 0) {
        if (moves.empty() && scrolls.empty() && considered >= 400 && changed * 25 < considered) ++s_.quietFrames;
        else s_.quietFrames = 0;
        s_.lastProcessed = start;
        s_.rateSlot = std::max(std::min(s_.rateSlot + s_.rateInterval, start), start - s_.rateInterval * 0.5);
    }
    logStatistics(emitted + refined, static_cast<std::int64_t>(moves.size()), static_cast<std::int64_t>(scrolls.size()),
                  now() - start);
    endPass(start);
}

void ScreenCodecEncoder::endPass(double start) {
    const double wall = now() - start;
    double aside = 0;
    {
        std::lock_guard lock(aside_->lock);
        aside = std::exchange(aside_->seconds, 0.0);
    }
    // Compression beside the queue counts as this run's work when it took longer than the run.
    const double work = std::max(wall, aside);
    s_.workAverage += (std::min(0.022, work) - s_.workAverage) * 0.25;
    reportWork(work);
    if (s_.diagOn) {
        s_.diag.wall += wall;
        s_.diag.aside += aside;
        s_.diag.mostWork = std::max(s_.diag.mostWork, work);
        s_.diag.cpu += std::max(0.0, threadCPUSeconds() - s_.runCPU);
    }
}

void ScreenCodecEncoder::reportWork(double x) {
    if (x > 0) {
        std::lock_guard lock(lagLock_);
        lagBusy_ += x;
    }
    const auto change = s_.load.reportWork(x, now());
    s_.busy = s_.load.busy;
    if (change == LoadMeter::Change::calm) {
        busyTimer_.cancel();
        if (detailedLogging.load()) log::write("host", "codec keeps up again: all pixels");
        if (auto hook = hooks.onBusy) dispatch::mainQueue().async([hook] { hook(false); });
    } else if (change == LoadMeter::Change::busy) {
        if (detailedLogging.load())
            log::write("host", fmt::format("codec can't keep up on this computer: fewer pixels (for {} s of calm at least)",
                                           3 * s_.load.calmNeeded));
        std::weak_ptr<ScreenCodecEncoder> weak = weak_from_this();
        // While busy the windows keep closing without passes, so a quiet screen ends the period.
        busyTimer_ = dispatch::RepeatingTimer(*queue_, std::chrono::seconds(1), [weak] {
            if (auto self = weak.lock()) self->reportWork(0);
        });
        if (auto hook = hooks.onBusy) dispatch::mainQueue().async([hook] { hook(true); });
    }
}

std::pair<std::int64_t, double> ScreenCodecEncoder::takeLag() {
    const double t = now();
    std::lock_guard lock(lagLock_);
    const std::int64_t waited = lagWaited_;
    const double busy = std::min(1.0, lagBusy_ / std::max(t - lagSince_, 0.1));
    lagWaited_ = 0;
    lagBusy_ = 0;
    lagSince_ = t;
    return {waited, busy};
}

}  // namespace kn
