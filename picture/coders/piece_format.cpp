#include "picture/coders/piece_format.h"

#include <algorithm>
#include <cstring>

#include "picture/codec/jpeg_coder.h"
#include "picture/codec/webp_coder.h"

namespace kn::piece {

namespace {

using ScreenCodec::Reader;

constexpr std::uint32_t kOpaqueBlack = 0xFF000000;

std::optional<std::uint32_t> readColour(Reader& r) {
    auto bytes = r.slice(3);
    if (!bytes) return std::nullopt;
    return 0xFF000000u | std::uint32_t((*bytes)[2]) << 16 | std::uint32_t((*bytes)[1]) << 8 | (*bytes)[0];
}

std::optional<Rect> readRect(Reader& r) {
    auto x = r.u16(), y = r.u16(), w = r.u16(), h = r.u16();
    if (!x || !y || !w || !h) return std::nullopt;
    return Rect{*x, *y, *w, *h};
}

// The frame being applied: the canvas, the frame's flags and the entries the last scroll returned.
class Applier {
public:
    Applier(Canvas& canvas, CodecView frame, bool* freshStarted) : c_(canvas), r_(frame), freshStarted_(freshStarted) {}

    std::optional<FrameResult> run() {
        auto version = r_.u8(), flags = r_.u8();
        auto width = r_.u16(), height = r_.u16();
        if (!version || !flags || !width || !height || *version != 1 || *width == 0 || *height == 0) return std::nullopt;
        if (*flags & kFrameFresh) {
            if (*width > kMaxCanvasSide || *height > kMaxCanvasSide) return std::nullopt;
            c_.width = *width;
            c_.height = *height;
            c_.pixels.assign(std::size_t(*width) * *height, kOpaqueBlack);
            c_.wide = *flags & kFrameWide;
            c_.scrollBack.reset();
            result_.fresh = true;
            if (freshStarted_) *freshStarted_ = true;
        } else if (!c_.exists() || c_.width != *width || c_.height != *height) {
            return std::nullopt;
        }
        if (*flags & kFrameResetDictionary) c_.clearDictionary();
        scrollBack_ = *flags & kFrameScrollBack;

        for (;;) {
            auto op = r_.u8();
            if (!op) return std::nullopt;  // the frame ended without op 0
            bool ok = false;
            switch (*op) {
            case 0: return std::move(result_);
            case 1: ok = scroll(); break;
            case 2: ok = rows(); break;
            case 3: ok = pieces(); break;
            case 4: ok = image(); break;
            case 5: ok = recall(); break;
            case 6: ok = under(); break;
            default: return std::nullopt;
            }
            if (!ok) return std::nullopt;
        }
    }

private:
    bool inside(const Rect& rect) const {
        return std::int64_t(rect.x) + rect.w <= c_.width && std::int64_t(rect.y) + rect.h <= c_.height;
    }
    std::uint32_t* row(int y) { return c_.pixels.data() + std::size_t(y) * c_.width; }
    void changed(const Rect& rect) { result_.changed.push_back(rect); }

    bool scroll() {
        auto rect = readRect(r_);
        auto shiftBits = r_.u16();
        if (!rect || !shiftBits) return false;
        int shift = static_cast<std::int16_t>(*shiftBits);
        int size = shift < 0 ? -shift : shift;
        if (!inside(*rect) || rect->w < 1 || shift == 0 || size >= rect->h) return false;
        const int x = rect->x, y = rect->y, w = rect->w, h = rect->h;
        came_.clear();
        if (scrollBack_) {
            int from = shift > 0 ? y : y + size, to = shift > 0 ? y + shift : y;
            came_ = c_.scrollBack.noteScroll(x, w, from, to, h - size, kScrollColumn,
                                             [this](ScrollBackPixels& stack, std::int64_t x0, std::int64_t x1, std::int64_t row) {
                                                 auto* p = this->row(static_cast<int>(row));
                                                 stack.append(std::span<const std::uint32_t>(p + x0, p + x1), true);
                                             });
        }
        const std::size_t bytes = std::size_t(w) * 4;
        if (shift > 0) {
            for (int r = y + h - 1; r >= y + shift; --r) std::memmove(row(r) + x, row(r - shift) + x, bytes);
        } else {
            for (int r = y; r <= y + h - 1 - size; ++r) std::memmove(row(r) + x, row(r + size) + x, bytes);
        }
        changed(*rect);
        return true;
    }

    bool rows() {
        auto rect = readRect(r_);
        if (!rect || !inside(*rect) || rect->w < 1) return false;
        for (int i = 0; i < rect->h; ++i) {
            auto kind = r_.u8();
            if (!kind) return false;
            std::uint32_t* out = row(rect->y + i) + rect->x;
            if (*kind == 0) {
                if (i == 0) return false;
                std::memcpy(out, row(rect->y + i - 1) + rect->x, std::size_t(rect->w) * 4);
                continue;
            }
            std::int64_t covered = 0;
            while (covered < rect->w) {
                auto v = readVarint(r_);
                if (!v) return false;
                std::uint64_t n = *v >> 1;
                if (n < 1 || n > std::uint64_t(rect->w - covered)) return false;
                if (*v & 1) {
                    auto colour = readColour(r_);
                    if (!colour) return false;
                    std::fill_n(out + covered, n, *colour);
                } else {
                    for (std::uint64_t k = 0; k < n; ++k) {
                        auto colour = readColour(r_);
                        if (!colour) return false;
                        out[covered + std::int64_t(k)] = *colour;
                    }
                }
                covered += std::int64_t(n);
            }
        }
        changed(*rect);
        result_.changedArea += std::uint64_t(rect->w) * rect->h;
        return true;
    }

    bool addPiece(Piece piece) {
        std::uint64_t size = std::uint64_t(piece.w) * piece.h;
        if (c_.dictionary.size() >= kMaxDictionaryPieces || c_.dictionaryPixels + size > kMaxDictionaryPixels) return false;
        c_.dictionaryPixels += size;
        c_.dictionary.push_back(std::move(piece));
        return true;
    }

    void draw(const Piece& piece, int x, int y, int firstRow, int count) {
        for (int i = 0; i < count; ++i)
            std::copy_n(piece.pixels.data() + std::size_t(firstRow + i) * piece.w, piece.w, row(y + i) + x);
    }

    bool pieces() {
        auto count = r_.u32();
        if (!count) return false;
        for (std::uint32_t n = 0; n < *count; ++n) {
            auto x = r_.u16(), y = r_.u16();
            auto tag = readVarint(r_);
            if (!x || !y || !tag) return false;
            if (*tag % 2 == 0) {
                std::uint64_t id = *tag >> 1;
                if (id >= c_.dictionary.size()) return false;
                const Piece& piece = c_.dictionary[id];
                Rect rect{*x, *y, piece.w, piece.h};
                if (!inside(rect)) return false;
                draw(piece, *x, *y, 0, piece.h);
                changed(rect);
            } else if (*tag == 1 || *tag == 3) {
                auto w = r_.u16();
                auto h = r_.u8();
                if (!w || !h || *w < 1 || *h < 1) return false;
                Rect rect{*x, *y, *w, *h};
                Piece piece{*w, *h, {}};
                std::size_t size = std::size_t(*w) * *h;
                if (*tag == 1) {
                    if (r_.remaining() < std::int64_t(size) * 3) return false;  // before anything is allocated
                    piece.pixels.resize(size);
                    for (auto& p : piece.pixels) p = *readColour(r_);
                    if (!addPiece(piece)) return false;
                    if (!inside(rect)) return false;  // added, then the frame is damaged
                    draw(piece, *x, *y, 0, *h);
                    changed(rect);
                } else {
                    if (!inside(rect)) return false;
                    piece.pixels.resize(size);
                    for (int i = 0; i < *h; ++i) std::copy_n(row(*y + i) + *x, *w, piece.pixels.data() + std::size_t(i) * *w);
                    if (!addPiece(std::move(piece))) return false;
                }
            } else if (*tag == 5) {
                auto id = readVarint(r_);
                auto first = r_.u8(), rows = r_.u8();
                if (!id || !first || !rows || *rows < 1 || *id >= c_.dictionary.size()) return false;
                const Piece& piece = c_.dictionary[*id];
                if (*first + *rows > piece.h) return false;
                Rect rect{*x, *y, piece.w, *rows};
                if (!inside(rect)) return false;
                draw(piece, *x, *y, *first, *rows);
                changed(rect);
            } else {
                return false;
            }
        }
        return true;
    }

    bool image() {
        auto rect = readRect(r_);
        auto length = r_.u32();
        if (!rect || !length || !inside(*rect)) return false;
        auto bytes = r_.slice(*length);
        if (!bytes) return false;
        bool webp = bytes->size() > 11 && std::memcmp(bytes->data(), "RIFF", 4) == 0;
        auto pixels = webp ? decodeWebP(*bytes, rect->w, rect->h) : decodeJPEG(*bytes, rect->w, rect->h);
        if (!pixels) return !webp;  // another image that does not decode leaves its rectangle as it was
        for (int i = 0; i < rect->h; ++i) {
            auto* out = row(rect->y + i) + rect->x;
            const auto* in = pixels->data() + std::size_t(i) * rect->w;
            for (int k = 0; k < rect->w; ++k) out[k] = in[k] | 0xFF000000u;
        }
        changed(*rect);
        result_.changedArea += std::uint64_t(rect->w) * rect->h;
        return true;
    }

    bool recall() {
        auto count = r_.u16();
        if (!count) return false;
        for (int n = 0; n < *count; ++n) {
            auto column = r_.u16(), rows = r_.u16();
            if (!column || !rows) return false;
            auto bits = r_.slice((std::int64_t(*rows) + 7) / 8);
            if (!bits) return false;
            auto entry = std::find_if(came_.begin(), came_.end(), [&](const auto& e) { return e.column == *column; });
            if (entry == came_.end() || entry->rows.count() != *rows || entry->x1 > c_.width || entry->x0 < 0 ||
                entry->x0 >= entry->x1)
                return false;
            for (int i = 0; i < *rows; ++i) {
                if (!((*bits)[i / 8] >> (i % 8) & 1)) continue;
                std::int64_t at = entry->at[i];
                if (at < 0 || at >= c_.height) return false;
                auto source = entry->rows.row(i);
                std::copy(source.begin(), source.end(), row(int(at)) + entry->x0);
            }
        }
        return true;
    }

    bool under() {
        const int across = (c_.width + kCellSize - 1) / kCellSize, down = (c_.height + kCellSize - 1) / kCellSize;
        auto keptCount = r_.u16();
        if (!keptCount) return false;
        std::vector<int> kept;
        for (int i = 0; i < *keptCount; ++i) {
            auto cell = r_.u16();
            if (!cell || *cell >= across * down) return false;
            kept.push_back(*cell);
        }
        auto putCount = r_.u16();
        if (!putCount || *putCount > kMaxUnderRects) return false;
        std::vector<Rect> put;
        for (int i = 0; i < *putCount; ++i) {
            auto rect = readRect(r_);
            if (!rect || rect->w < 1 || rect->h < 1 || !inside(*rect)) return false;
            put.push_back(*rect);
        }
        const std::size_t area = std::size_t(c_.width) * c_.height;
        if (c_.under.size() != area) c_.under.assign(area, kOpaqueBlack);
        auto cellRect = [&](int cell) {
            int x = cell % across * kCellSize, y = cell / across * kCellSize;
            return Rect{x, y, std::min(kCellSize, c_.width - x), std::min(kCellSize, c_.height - y)};
        };
        auto copyRect = [&](const Rect& rect, const std::uint32_t* from, std::uint32_t* to) {
            for (int i = 0; i < rect.h; ++i) {
                std::size_t at = std::size_t(rect.y + i) * c_.width + rect.x;
                std::copy_n(from + at, rect.w, to + at);
            }
        };
        // What the kept cells show now goes under them once the put rectangles came back out.
        std::vector<std::vector<std::uint32_t>> aside;
        for (int cell : kept) {
            Rect rect = cellRect(cell);
            std::vector<std::uint32_t> pixels(std::size_t(rect.w) * rect.h);
            for (int i = 0; i < rect.h; ++i) std::copy_n(row(rect.y + i) + rect.x, rect.w, pixels.data() + std::size_t(i) * rect.w);
            aside.push_back(std::move(pixels));
        }
        for (const Rect& rect : put) {
            copyRect(rect, c_.under.data(), c_.pixels.data());
            changed(rect);
        }
        for (std::size_t k = 0; k < kept.size(); ++k) {
            Rect rect = cellRect(kept[k]);
            for (int i = 0; i < rect.h; ++i)
                std::copy_n(aside[k].data() + std::size_t(i) * rect.w, rect.w,
                            c_.under.data() + std::size_t(rect.y + i) * c_.width + rect.x);
        }
        return true;
    }

    Canvas& c_;
    Reader r_;
    bool* freshStarted_;
    FrameResult result_;
    bool scrollBack_ = false;
    std::vector<ScrollBackMemory<ScrollBackPixels>::Came> came_;  // the last scroll's, this frame only
};

}  // namespace

void Canvas::reset() {
    width = height = 0;
    wide = false;
    pixels.clear();
    pixels.shrink_to_fit();
    clearDictionary();
    under.clear();
    under.shrink_to_fit();
    scrollBack.reset();
}

std::optional<ChunkHead> readChunkHead(CodecView message) {
    Reader r(message);
    auto magic = r.u8(), kind = r.u8(), flags = r.u8();
    auto number = r.u32(), length = r.u32();
    if (!magic || !kind || !flags || !number || !length || *magic != kMagic) return std::nullopt;
    if (*kind != kKindFrame && *kind != kKindVideo) return std::nullopt;
    return ChunkHead{*kind, *flags, *number, *length};
}

std::size_t chunkSize(std::optional<double> rateCap) {
    if (!rateCap || !(*rateCap > 0)) return kChunkSize;
    return static_cast<std::size_t>(std::clamp(*rateCap / 4, 2000.0, 16000.0));
}

std::vector<CodecBytes> splitIntoChunks(std::uint8_t kind, std::uint8_t flags, std::uint32_t number, std::uint32_t length,
                                        CodecView body, std::size_t size) {
    std::vector<CodecBytes> messages;
    if (size == 0) size = kChunkSize;
    for (std::size_t at = 0; at < body.size(); at += size) {
        std::size_t n = std::min(size, body.size() - at);
        CodecBytes m{kMagic, kind, static_cast<std::uint8_t>(flags | (at + n == body.size() ? kChunkLast : 0))};
        appendUInt32LE(number, m);
        appendUInt32LE(length, m);
        m.insert(m.end(), body.begin() + std::ptrdiff_t(at), body.begin() + std::ptrdiff_t(at + n));
        messages.push_back(std::move(m));
    }
    return messages;
}

CodecBytes pictureAnewRequest() { return {kMagic, kKindPictureAnew}; }

CodecBytes acknowledgement(std::uint8_t kind, std::uint32_t number) {
    CodecBytes m{kMagic, kKindAcknowledgement, kind};
    appendUInt32LE(number, m);
    return m;
}

std::optional<Feedback> readFeedback(CodecView message) {
    if (message.size() < 2 || message[0] != kMagic) return std::nullopt;
    if (message[1] == kKindPictureAnew) return Feedback{true, false, 0};
    if (message[1] != kKindAcknowledgement || message.size() < 7) return std::nullopt;
    Reader r(message.subspan(3));
    return Feedback{false, message[2] == kKindVideo, *r.u32()};
}

std::optional<std::uint64_t> readVarint(Reader& reader) {
    std::uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        auto byte = reader.u8();
        if (!byte) return std::nullopt;
        value |= std::uint64_t(*byte & 0x7F) << (7 * i);
        if (!(*byte & 0x80)) return value;
    }
    return std::nullopt;
}

std::optional<FrameResult> applyFrame(Canvas& canvas, CodecView frame, bool* freshStarted) {
    if (freshStarted) *freshStarted = false;
    return Applier(canvas, frame, freshStarted).run();
}

std::optional<VideoBody> readVideoBody(CodecView body, std::uint32_t headLength, int canvasWidth, int canvasHeight) {
    if (body.size() != headLength || body.size() < 12) return std::nullopt;
    Reader r(body);
    VideoBody v;
    v.x = *r.u16(), v.y = *r.u16(), v.w = *r.u16(), v.h = *r.u16();
    v.codec = *r.u8();
    std::uint8_t packed = *r.u8();
    std::uint8_t sets = *r.u8();
    v.nalLength = packed & 0x7F;
    v.fullHeight = v.h;
    if (packed & 0x80) {
        auto top = r.u16(), full = r.u16();
        if (!top || !full) return std::nullopt;  // the extended head needs 16 bytes
        v.top = *top, v.fullHeight = *full;
    }
    if (v.codec != 1 && v.codec != 2) return std::nullopt;
    if (v.w < 2 || v.w % 2 || v.h < 1 || v.fullHeight < 2 || v.fullHeight % 2 || v.fullHeight < v.top + v.h) return std::nullopt;
    if (v.x + v.w > canvasWidth || v.y + v.h > canvasHeight) return std::nullopt;
    for (int i = 0; i < sets; ++i) {
        auto length = r.u16();
        if (!length) return std::nullopt;
        auto set = r.slice(*length);
        if (!set) return std::nullopt;
        v.parameterSets.push_back(*set);
    }
    if (r.remaining() < 1) return std::nullopt;
    v.sample = *r.slice(r.remaining());
    return v;
}

CodecBytes writeVideoBody(int x, int y, int w, int h, std::uint8_t codec, std::uint8_t nalLength,
                          const std::vector<std::vector<std::uint8_t>>& parameterSets, CodecView sample,
                          std::optional<std::pair<int, int>> window) {
    CodecBytes body;
    for (int v : {x, y, w, h}) appendUInt16LE(std::uint16_t(v), body);
    body.push_back(codec);
    body.push_back(std::uint8_t(nalLength | (window ? 0x80 : 0)));
    body.push_back(std::uint8_t(parameterSets.size()));
    if (window) {
        appendUInt16LE(std::uint16_t(window->first), body);
        appendUInt16LE(std::uint16_t(window->second), body);
    }
    for (const auto& set : parameterSets) {
        appendUInt16LE(std::uint16_t(set.size()), body);
        body.insert(body.end(), set.begin(), set.end());
    }
    body.insert(body.end(), sample.begin(), sample.end());
    return body;
}

}  // namespace kn::piece
