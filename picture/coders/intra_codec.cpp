#include "picture/coders/intra_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/compress/compress.h"
#include "platform/dispatch/dispatch.h"
#include "platform/video/compression_session.h"
#include "platform/video/decompression_session.h"

namespace kn::IntraCodec {

namespace {

constexpr int kCell = 64;
constexpr int kMaxBandHeight = 512;
constexpr int kFixedQuantiser = 32;
// The most pixels a picture from a peer may make us allocate (8192 x 8192).
constexpr std::int64_t kMaxPicturePixels = std::int64_t(1) << 26;

int even(int v) { return (v + 1) & ~1; }
int ceilDiv(int a, int b) { return (a + b - 1) / b; }
std::uint8_t clampByte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

struct CellGrid {
    int w, h, cols, rows;
    CellGrid(int width, int height) : w(width), h(height), cols(ceilDiv(width, kCell)), rows(ceilDiv(height, kCell)) {}
    int cellWidth(int c) const { return std::min(kCell, w - kCell * c); }
    int cellHeight(int r) const { return std::min(kCell, h - kCell * r); }
    std::size_t maskBytes() const { return std::size_t(ceilDiv(rows * cols, 8)); }
    bool marked(std::span<const std::uint8_t> mask, int i) const { return mask[std::size_t(i / 8)] >> (i % 8) & 1; }
    std::size_t pixelBytes(std::span<const std::uint8_t> mask) const {
        std::size_t n = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                if (marked(mask, r * cols + c)) n += std::size_t(cellWidth(c)) * cellHeight(r) * 3;
        return n;
    }
};

// The top-left w x h of an I420 picture as opaque B, G, R, A pixels (BT.709, full range).
std::vector<std::uint32_t> toBGRA(const video::DecodedFrame& frame, int w, int h) {
    std::vector<std::uint32_t> out(std::size_t(w) * h);
    const std::uint8_t* yPlane = frame.i420.data();
    const int cw = (frame.width + 1) / 2, ch = (frame.height + 1) / 2;
    const std::uint8_t* uPlane = yPlane + std::size_t(frame.width) * frame.height;
    const std::uint8_t* vPlane = uPlane + std::size_t(cw) * ch;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double luma = yPlane[std::size_t(y) * frame.width + x];
            double cb = uPlane[std::size_t(y / 2) * cw + x / 2] - 128.0, cr = vPlane[std::size_t(y / 2) * cw + x / 2] - 128.0;
            std::uint32_t r = clampByte(luma + 1.5748 * cr), g = clampByte(luma - 0.187324 * cb - 0.468124 * cr),
                          b = clampByte(luma + 1.8556 * cb);
            out[std::size_t(y) * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return out;
}

// The sets and the length-prefixed units of a sample as one Annex B access unit; none when a unit's
// length runs past the sample.
std::optional<std::vector<std::uint8_t>> annexB(const ScreenCodec::IntraPicture& picture) {
    static constexpr std::uint8_t start[] = {0, 0, 0, 1};
    std::vector<std::uint8_t> unit;
    for (auto set : picture.sets) {
        unit.insert(unit.end(), start, start + 4);
        unit.insert(unit.end(), set.begin(), set.end());
    }
    const std::size_t n = picture.nalLength;
    if (n < 1 || n > 4) return std::nullopt;
    for (std::size_t at = 0; at < picture.sample.size();) {
        if (picture.sample.size() - at < n) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t k = 0; k < n; ++k) length = length << 8 | picture.sample[at + k];
        at += n;
        if (length == 0 || length > picture.sample.size() - at) return std::nullopt;
        unit.insert(unit.end(), start, start + 4);
        unit.insert(unit.end(), picture.sample.begin() + std::ptrdiff_t(at), picture.sample.begin() + std::ptrdiff_t(at + length));
        at += length;
    }
    return unit;
}

}  // namespace

std::vector<std::uint8_t> toI420(const std::uint32_t* pixels, std::size_t stride, int w, int h) {
    // Weights of the BT.709 matrix in 16-bit fixed point; each row sums to 65536 (luma) or 0 (chroma).
    constexpr std::int32_t yr = 13933, yg = 46871, yb = 4732;
    constexpr std::int32_t ur = -7509, ug = -25259, ub = 32768;
    constexpr std::int32_t vr = 32768, vg = -29763, vb = -3005;
    const int ew = even(w), eh = even(h);
    std::vector<std::uint8_t> out(std::size_t(ew) * eh * 3 / 2);
    std::uint8_t* yPlane = out.data();
    std::uint8_t* uPlane = yPlane + std::size_t(ew) * eh;
    std::uint8_t* vPlane = uPlane + std::size_t(ew / 2) * (eh / 2);
    // The odd last row and column repeat the one before them.
    auto at = [&](int x, int y) { return pixels[std::size_t(std::min(y, h - 1)) * stride + std::size_t(std::min(x, w - 1))]; };
    auto clamp8 = [](std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
    for (int y = 0; y < eh; ++y) {
        std::uint8_t* row = yPlane + std::size_t(y) * ew;
        for (int x = 0; x < ew; ++x) {
            const std::uint32_t p = at(x, y);
            const std::int32_t b = p & 0xff, g = p >> 8 & 0xff, r = p >> 16 & 0xff;
            row[x] = clamp8((yr * r + yg * g + yb * b + 32768) >> 16);
        }
    }
    for (int y = 0; y < eh / 2; ++y)
        for (int x = 0; x < ew / 2; ++x) {
            std::int32_t r = 0, g = 0, b = 0;  // sums of the 2 x 2 block
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t p = at(2 * x + k % 2, 2 * y + k / 2);
                b += p & 0xff, g += p >> 8 & 0xff, r += p >> 16 & 0xff;
            }
            constexpr std::int32_t offset = (128 << 18) + (1 << 17);
            uPlane[std::size_t(y) * (ew / 2) + x] = clamp8((ur * r + ug * g + ub * b + offset) >> 18);
            vPlane[std::size_t(y) * (ew / 2) + x] = clamp8((vr * r + vg * g + vb * b + offset) >> 18);
        }
    return out;
}

int bandWidth(int width, Kind kind) {
    const int limit = kind == Kind::hevc ? 8192 : 4096;
    const int n = ceilDiv(std::max(width, 1), limit);
    const int q = ceilDiv(std::max(width, 1), n);
    return ceilDiv(q, 64) * 64;
}

std::vector<std::pair<int, int>> bandSizes(int width, int height, Kind kind) {
    std::vector<std::pair<int, int>> sizes;
    if (width <= 0 || height <= 0) return sizes;
    const int d = bandWidth(width, kind);
    std::vector<int> widths{std::min(d, width)}, heights{std::min(height, kMaxBandHeight)};
    if (d < width && width % d) widths.push_back(width % d);
    if (height > kMaxBandHeight && height % kMaxBandHeight) heights.push_back(height % kMaxBandHeight);
    for (int w : widths)
        for (int h : heights)
            if (std::find(sizes.begin(), sizes.end(), std::pair(even(w), even(h))) == sizes.end()) sizes.emplace_back(even(w), even(h));
    return sizes;
}

std::optional<CodedIntraPicture> encodeLZMA(const std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int w, int h,
                                            std::span<const ScreenCodec::Rect> tiles) {
    if (w <= 0 || h <= 0) return std::nullopt;
    CellGrid grid(w, h);
    std::vector<std::uint8_t> sample(grid.maskBytes(), 0);
    for (const auto& t : tiles) {
        if (t.x < x || t.y < y) continue;
        const std::int64_t c = (t.x - x) / kCell, r = (t.y - y) / kCell;
        if (c < grid.cols && r < grid.rows) sample[std::size_t((r * grid.cols + c) / 8)] |= std::uint8_t(1 << ((r * grid.cols + c) % 8));
    }
    const std::size_t count = grid.pixelBytes(sample);
    if (count == 0) return std::nullopt;
    std::vector<std::uint8_t> raw;
    raw.reserve(count);
    for (int r = 0; r < grid.rows; ++r)
        for (int py = 0; py < grid.cellHeight(r); ++py)
            for (int c = 0; c < grid.cols; ++c) {
                if (!grid.marked(sample, r * grid.cols + c)) continue;
                const std::uint8_t* row = pixels + std::size_t(y + kCell * r + py) * bytesPerRow + std::size_t(x + kCell * c) * 4;
                for (int px = 0; px < grid.cellWidth(c); ++px) raw.insert(raw.end(), row + 4 * px, row + 4 * px + 3);
            }
    auto packed = compress::lzmaCompress(raw);
    if (!packed || packed->size() > count + 4096) return std::nullopt;
    sample.insert(sample.end(), packed->begin(), packed->end());
    CodedIntraPicture picture;
    picture.kind = Kind::lzma;
    picture.x = x, picture.y = y, picture.w = w, picture.h = h;
    picture.nalLength = 0;
    picture.sample = std::move(sample);
    return picture;
}

std::optional<IntraDecoder::Picture> decodeLZMA(const ScreenCodec::IntraPicture& picture) {
    if (picture.w <= 0 || picture.h <= 0 || picture.w * picture.h > kMaxPicturePixels) return std::nullopt;
    CellGrid grid(int(picture.w), int(picture.h));
    if (picture.sample.size() <= grid.maskBytes()) return std::nullopt;
    auto mask = picture.sample.first(grid.maskBytes());
    const std::size_t count = grid.pixelBytes(mask);
    if (count == 0) return std::nullopt;
    auto raw = compress::lzmaDecompress(picture.sample.subspan(grid.maskBytes()), count);
    if (!raw || raw->size() != count) return std::nullopt;
    IntraDecoder::Picture out{std::vector<std::uint32_t>(std::size_t(grid.w) * grid.h, 0), grid.w};
    std::size_t at = 0;
    for (int r = 0; r < grid.rows; ++r)
        for (int py = 0; py < grid.cellHeight(r); ++py)
            for (int c = 0; c < grid.cols; ++c) {
                if (!grid.marked(mask, r * grid.cols + c)) continue;
                std::uint32_t* row = out.pixels.data() + std::size_t(kCell * r + py) * grid.w + std::size_t(kCell * c);
                for (int px = 0; px < grid.cellWidth(c); ++px, at += 3)
                    row[px] = std::uint32_t((*raw)[at]) | std::uint32_t((*raw)[at + 1]) << 8 | std::uint32_t((*raw)[at + 2]) << 16 | 0xFF000000u;
            }
    return out;
}

std::vector<std::string> decodableKinds() {
    static const std::vector<std::string> kinds = [] {
        std::vector<std::string> k;
        if (video::DecompressionSession::available(video::DecodedCodec::hevc)) k.push_back("hevc");
        if (video::DecompressionSession::available(video::DecodedCodec::h264)) k.push_back("h264");
        return k;
    }();
    return kinds;
}

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

std::optional<IntraDecoder::Picture> Decoder::decode(const ScreenCodec::IntraPicture& picture) {
    if (picture.kind == Kind::lzma) return decodeLZMA(picture);
    const int w = even(int(std::clamp<std::int64_t>(picture.w, 0, 1 << 20))), h = even(int(std::clamp<std::int64_t>(picture.h, 0, 1 << 20)));
    if (w <= 0 || h <= 0 || std::int64_t(w) * h > kMaxPicturePixels) return std::nullopt;

    // The session of this stream format: kind, NAL length and every set with its length.
    std::string key{char(picture.kind), char(picture.nalLength)};
    for (auto set : picture.sets) {
        key += std::to_string(set.size()) + ":";
        key.append(set.begin(), set.end());
    }
    auto found = sessions_.find(key);
    if (found == sessions_.end()) {
        if (sessions_.size() >= kMaxSessions) sessions_.clear();
        auto session = video::DecompressionSession::open(picture.kind == Kind::hevc ? video::DecodedCodec::hevc : video::DecodedCodec::h264);
        if (!session) return std::nullopt;
        found = sessions_.emplace(key, std::move(session)).first;
    }
    auto unit = annexB(picture);
    if (!unit) return std::nullopt;
    auto frames = found->second->decode(*unit);
    if (!frames) {
        sessions_.erase(found);  // a decoder that failed starts afresh with the next picture
        return std::nullopt;
    }
    if (frames->empty()) return std::nullopt;
    const auto& frame = frames->back();
    if (frame.width < w || frame.height < h) return std::nullopt;
    return Picture{toBGRA(frame, w, h), w};
}

Encoder::Encoder(Kind kind) : kind_(kind) {}

Encoder::~Encoder() {
    for (auto& [key, entry] : sessions_) entry->session->invalidate();
}

std::size_t Encoder::sessionCount() const {
    std::lock_guard guard(lock_);
    return sessions_.size();
}

std::shared_ptr<Encoder::Entry> Encoder::sessionForSize(int evenWidth, int evenHeight) {
    const std::string key = std::to_string(evenWidth) + "x" + std::to_string(evenHeight);
    if (auto it = sessions_.find(key); it != sessions_.end()) return it->second;
    if (sessions_.size() > 3) {  // the whole pool goes, not the oldest entry
        for (auto& [k, entry] : sessions_) entry->session->invalidate();
        sessions_.clear();
    }
    video::SessionSettings settings;
    settings.codec = kind_ == Kind::hevc ? video::CodecType::hevc : video::CodecType::h264;
    settings.width = evenWidth;
    settings.height = evenHeight;
    settings.profile = video::Profile::constrainedHigh;
    settings.realTime = true;
    settings.allowFrameReordering = false;
    settings.maxKeyFrameInterval = 1;
    settings.cabac = true;
    settings.fixedQuantiser = kFixedQuantiser;
    video::RateSettings rates;
    rates.averageBitrate = 100000;
    auto session = video::makeCompressionSession(settings, rates);
    if (!session) return nullptr;
    auto entry = std::make_shared<Entry>(Entry{std::move(*session), 0});
    sessions_[key] = entry;
    return entry;
}

int Encoder::warmUp(int width, int height) {
    std::lock_guard guard(lock_);
    int made = 0;
    std::vector<std::pair<std::shared_ptr<Entry>, video::Picture>> primed;
    for (auto [w, h] : bandSizes(width, height, kind_)) {
        if (sessions_.contains(std::to_string(w) + "x" + std::to_string(h))) continue;
        auto entry = sessionForSize(w, h);
        if (!entry) continue;
        ++made;
        primed.push_back({entry, video::Picture{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 3 / 2, 128)}});
    }
    for (auto& [entry, picture] : primed) entry->session->encode(std::move(picture), 0, 30, true, [](int, std::optional<video::Sample>) {});
    for (auto& [entry, picture] : primed) entry->session->completeFrames();
    return made;
}

std::vector<std::optional<CodedIntraPicture>> Encoder::encodeBands(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                                  const std::vector<IntraBand>& bands) {
    std::lock_guard guard(lock_);
    const std::size_t n = bands.size();
    std::vector<std::shared_ptr<Entry>> entries(n);
    for (std::size_t i = 0; i < n; ++i)
        if (bands[i].w > 0 && bands[i].h > 0) entries[i] = sessionForSize(even(int(bands[i].w)), even(int(bands[i].h)));

    // The band pictures: mid grey, the band's tiles copied in, converted to I420.
    std::vector<std::optional<video::Picture>> pictures(n);
    dispatch::concurrentPerform(n, [&](std::size_t i) {
        if (!entries[i]) return;
        const IntraBand& band = bands[i];
        const int ew = even(int(band.w)), eh = even(int(band.h));
        std::vector<std::uint32_t> scratch(std::size_t(ew) * eh, 0xFF808080u);
        for (const auto& t : band.tiles) {
            const std::int64_t dx = t.x - band.x, dy = t.y - band.y;
            if (dx < 0 || dy < 0 || dx + t.w > band.w || dy + t.h > band.h) continue;
            for (std::int64_t j = 0; j < t.h; ++j)
                std::memcpy(scratch.data() + std::size_t(dy + j) * ew + std::size_t(dx),
                            pixels + std::size_t(t.y + j) * bytesPerRow + std::size_t(t.x) * 4, std::size_t(t.w) * 4);
        }
        pictures[i] = video::Picture{ew, eh, toI420(scratch.data(), std::size_t(ew), ew, eh)};
    });

    struct Results {
        std::mutex lock;
        std::vector<std::optional<video::Sample>> samples;
    };
    auto results = std::make_shared<Results>();
    results->samples.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (!entries[i] || !pictures[i]) continue;
        const std::string key = std::to_string(pictures[i]->width) + "x" + std::to_string(pictures[i]->height);
        const auto& entry = entries[i];
        entry->frames += 1;
        int status = entry->session->encode(std::move(*pictures[i]), entry->frames, 30, true,
                                            [results, i](int status, std::optional<video::Sample> sample) {
                                                if (status != video::statusOK || !sample) return;
                                                std::lock_guard g(results->lock);
                                                results->samples[i] = std::move(sample);
                                            });
        if (status == video::statusInvalidSession) {
            if (auto it = sessions_.find(key); it != sessions_.end() && it->second == entry) sessions_.erase(it);
        }
    }
    // Every band submitted has reached its handler once its session completed its frames.
    for (std::size_t i = 0; i < n; ++i)
        if (entries[i]) entries[i]->session->completeFrames();

    std::vector<std::optional<CodedIntraPicture>> out(n);
    std::lock_guard g(results->lock);
    for (std::size_t i = 0; i < n; ++i) {
        auto& sample = results->samples[i];
        if (!sample || sample->parameterSets.empty() || sample->parameterSets.size() > 7 || sample->data.empty()) continue;
        bool setsFit = std::all_of(sample->parameterSets.begin(), sample->parameterSets.end(),
                                   [](const auto& s) { return !s.empty() && s.size() <= 65535; });
        if (!setsFit) continue;
        CodedIntraPicture picture;
        picture.kind = kind_;
        picture.x = bands[i].x, picture.y = bands[i].y, picture.w = bands[i].w, picture.h = bands[i].h;
        picture.nalLength = std::uint8_t(sample->nalLengthSize);
        picture.sets = std::move(sample->parameterSets);
        picture.sample = std::move(sample->data);
        out[i] = std::move(picture);
    }
    return out;
}

}  // namespace kn::IntraCodec
