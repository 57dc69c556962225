// The refinement pass: tiles the viewer holds coarse, and fine tiles that moved content landed on,
// are coded again exactly once the picture has settled.
#include <algorithm>
#include <unordered_set>

#include "picture/codec/codec_records.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/palette_coding.h"
#include "picture/codec/pixel_routines.h"

namespace kn {

using ScreenCodec::Op;

void ScreenCodecEncoder::setTileQuality(std::int64_t tile, std::uint8_t quality) {
    auto& q = s_.lossy[static_cast<std::size_t>(tile)];
    if (q == 2 && quality != 2) --s_.coarseCount;
    if (q != 2 && quality == 2) {
        ++s_.coarseCount;
        s_.coarseAt[static_cast<std::size_t>(tile)] = now();
        s_.lastCoarseAt = now();
    }
    q = quality;
}

void ScreenCodecEncoder::setMovedFine(std::int64_t tile, bool on) {
    if (tile < 0 || tile >= static_cast<std::int64_t>(s_.movedFine.size())) return;
    const auto t = static_cast<std::size_t>(tile);
    if (s_.movedFine[t] == on) return;
    s_.movedFine[t] = on;
    s_.movedFineCount += on ? 1 : -1;
}

std::uint64_t ScreenCodecEncoder::knownTileHash(std::int64_t tile) {
    auto& sent = s_.lastSent[static_cast<std::size_t>(tile)];
    if (sent == 1 && !s_.mirror.empty()) {
        const std::int64_t x = (tile % s_.cols) * 64, y = (tile / s_.cols) * 64;
        sent = s_.hashSalt ^ hashPixels(reinterpret_cast<const std::uint8_t*>(s_.mirror.data()),
                                        static_cast<std::size_t>(s_.width) * 4, x, y,
                                        std::min<std::int64_t>(64, s_.width - x), std::min<std::int64_t>(64, s_.height - y));
    }
    return sent;
}

std::int64_t ScreenCodecEncoder::refinePass(const std::uint8_t* pixels, std::size_t bytesPerRow, CodecBytes& body,
                                            std::uint32_t frameNumber, bool movedDue, double t) {
    const std::size_t limit = s_.lowTiles ? 24 : 64;
    const std::int64_t n = s_.cols * s_.rows;
    if (n < 1) return 0;
    struct Entry {
        std::int64_t tile;
        std::uint64_t hash;
        bool moved;
    };
    std::vector<Entry> text, photo;
    std::int64_t k = 0, movedSeen = 0;
    for (k = 1; k <= n; ++k) {
        const std::int64_t tile = (s_.refineCursor + k - 1) % n;
        const auto i = static_cast<std::size_t>(tile);
        const bool moved = movedDue && s_.movedFine[i] && s_.lossy[i] == 1;
        if ((s_.lossy[i] == 2 || moved) && !s_.pending[i]) {
            bool keep = true;
            if (moved) {
                if (++movedSeen > 256) {
                    arm(movedWork_, 0.005);
                    break;
                }
                const std::int64_t x = (tile % s_.cols) * 64, y = (tile / s_.cols) * 64;
                const int w = static_cast<int>(std::min<std::int64_t>(64, s_.width - x));
                const int h = static_cast<int>(std::min<std::int64_t>(64, s_.height - y));
                PaletteTables tables;
                std::array<std::uint8_t, 64 * 64> indices;
                const int colors = paletteIndices(pixels, bytesPerRow, static_cast<int>(x), static_cast<int>(y), w, h,
                                                  tables, indices);
                keep = colors >= 1 && (colors < 17 || s_.lan ||
                                       hasSharpEdges(pixels, bytesPerRow, static_cast<int>(x), static_cast<int>(y), w, h, 8, 24));
                if (!keep) setMovedFine(tile, false);
            }
            if (keep && s_.lowTiles && s_.coarseAt[i] > t - 1.2) keep = false;
            if (keep) {
                const Entry entry{tile, knownTileHash(tile), moved};
                if (s_.photoTile[i]) {
                    if (photo.size() < limit) photo.push_back(entry);
                } else {
                    text.push_back(entry);
                }
            }
        }
        if (k == n || text.size() >= limit) break;
    }
    for (std::size_t i = 0; text.size() < limit && i < photo.size(); ++i) text.push_back(photo[i]);
    s_.refineCursor = (s_.refineCursor + std::min(k, n)) % std::max<std::int64_t>(1, n);
    if (text.empty()) return 0;

    TileCodingOptions options = tileCodingOptions();
    options.coarseAllowed = false;
    if (!s_.lan && !s_.busy && s_.rate > 0 && s_.rate < 2'500'000) {
        options.losslessCoder = 2;
        options.photoPalette = false;
    }
    const std::int64_t budget = frameAllowance();

    std::vector<bool> wanted(text.size());
    std::unordered_set<std::uint64_t> seen;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto code = s_.cache.peek(text[i].hash);
        if (text[i].moved) wanted[i] = !(code && *code == 0);
        else wanted[i] = seen.insert(text[i].hash).second && (!code || *code >= 2);
    }
    std::vector<CodecBytes> bytes(text.size());
    std::vector<std::uint8_t> quality(text.size());
    std::vector<char> valid(text.size());
    auto job = [&](std::size_t i) {
        const std::int64_t tile = text[i].tile;
        const std::int64_t x = (tile % s_.cols) * 64, y = (tile / s_.cols) * 64;
        const int w = static_cast<int>(std::min<std::int64_t>(64, s_.width - x));
        const int h = static_cast<int>(std::min<std::int64_t>(64, s_.height - y));
        if ((s_.hashSalt ^ hashPixels(pixels, bytesPerRow, x, y, w, h)) != text[i].hash) return;
        valid[i] = 1;
        if (!wanted[i]) return;
        quality[i] = encodeTileContent(pixels, bytesPerRow, static_cast<int>(x), static_cast<int>(y), w, h, text[i].hash,
                                       true, options, bytes[i])
                         .quality;
    };
    if (text.size() > 3) dispatch::concurrentPerform(text.size(), job);
    else for (std::size_t i = 0; i < text.size(); ++i) job(i);

    std::int64_t written = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::int64_t tile = text[i].tile;
        const auto ti = static_cast<std::size_t>(tile);
        if (!valid[i]) {
            if (!s_.pending[ti]) {
                s_.pending[ti] = true;
                ++s_.pendingCount;
            }
            continue;
        }
        s_.pendingKeep.erase(tile);
        setMovedFine(tile, false);
        const std::size_t at = body.size();
        if (wanted[i]) {
            appendUInt16LE(static_cast<std::uint16_t>(tile), body);
            body.push_back(static_cast<std::uint8_t>(Op::refine));
            appendUInt64LE(text[i].hash, body);
            body.insert(body.end(), bytes[i].begin(), bytes[i].end());
            setTileQuality(tile, quality[i]);
            s_.cache.set(text[i].hash, quality[i]);
            noteKept(body, at + 2, tile, text[i].hash, quality[i]);
        } else if (auto code = s_.cache.peek(text[i].hash); code && *code <= 1) {
            appendUInt16LE(static_cast<std::uint16_t>(tile), body);
            body.push_back(static_cast<std::uint8_t>(Op::cached));
            appendUInt64LE(text[i].hash, body);
            s_.cache.get(text[i].hash);
            setTileQuality(tile, *code);
        } else {
            continue;
        }
        ++written;
        if (body.size() > (s_.blocks ? 511'999u : 23'999u)) flushPart(body, frameNumber, false);
        if (s_.frameBytes + packedEstimate(body.size()) >= budget) break;
    }
    return written;
}

}  // namespace kn
