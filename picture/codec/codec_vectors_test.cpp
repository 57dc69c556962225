// Replays the shared vectors (testdata/make_vectors.py, written apart from this code) through the
// viewer's side of the format: setup reading, gathering, unpacking, record reading and the cache
// operations each record stands for, with a small drawing of the records that need no image decoder.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <type_traits>
#include <nlohmann/json.hpp>

#include "picture/codec/codec_parts.h"
#include "picture/codec/pixel_routines.h"
#include "picture/codec/testdata/vector_messages.h"
#include "picture/codec/tile_lru.h"

namespace kn::ScreenCodec {
namespace {

std::vector<CodecBytes> loadMessages(const std::string& name) {
    bool complete = false;
    auto messages = loadVectorMessages(name, &complete);
    EXPECT_TRUE(complete) << name;
    return messages;
}

nlohmann::json loadExpected(const std::string& name) {
    std::ifstream file(std::string(KN_CODEC_VECTORS) + "/" + name + ".json");
    return nlohmann::json::parse(file);
}

std::string hex(std::uint64_t v) { return fmt::format("{:#018x}", v); }

const char* kOpNames[] = {"cached", "solid", "palette", "jpeg", "scroll", "patch", "move", "webp", "qoi",
                          "refine", "quarters", "stored", "keep", "intra", "intraImage", "half", "intraExact",
                          "recall"};
const char* name(Op op) { return kOpNames[static_cast<int>(op)]; }

// Tile contents as the cache holds them: packed BGRA rows; empty for a missing-mark.
using Pixels = std::vector<std::uint8_t>;

struct Viewer {
    bool setUp = false;
    std::uint8_t generation = 0;
    Grid grid;
    Pixels picture;
    TileLRU<Pixels> cache{16};
    ZstdUnstream unstream;
    bool streamBroken = false;
    PartGatherer gatherer;
    nlohmann::json batches = nlohmann::json::array();
    // The inverse of the column layout (flag 0x20); without it such a batch counts as damaged, so only
    // the vectors without that layout are replayed here.
    std::function<std::optional<CodecBytes>(CodecView, const Grid&)> undoColumns;

    std::uint8_t* at(std::int64_t x, std::int64_t y) {
        return picture.data() + static_cast<std::size_t>((y * grid.width + x) * 4);
    }
    std::size_t stride() const { return static_cast<std::size_t>(grid.width * 4); }

    Pixels read(const Rect& r) {
        Pixels out(static_cast<std::size_t>(r.w * r.h * 4));
        copyRows(picture.data(), stride(), r.x, r.y, r.w, r.h, reinterpret_cast<std::uint32_t*>(out.data()));
        return out;
    }
    void write(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, const Pixels& rows) {
        for (std::int64_t r = 0; r < h; ++r) {
            std::copy_n(rows.data() + r * w * 4, w * 4, at(x, y + r));
        }
    }

    // Solid and palette only: the vectors that draw use no other coding.
    std::optional<Pixels> decode(Op op, CodecView bytes, std::int64_t w, std::int64_t h) {
        Pixels out(static_cast<std::size_t>(w * h * 4));
        if (op == Op::solid) {
            for (std::int64_t i = 0; i < w * h; ++i) {
                std::copy_n(bytes.data(), 3, out.data() + i * 4);
                out[static_cast<std::size_t>(i * 4 + 3)] = 0xFF;
            }
            return out;
        }
        if (op != Op::palette) {
            return std::nullopt;
        }
        const std::size_t n = bytes[0] + 1u;
        const std::uint8_t bits = bytes[1 + 3 * n];
        const std::uint8_t* rows = bytes.data() + 2 + 3 * n;
        const std::int64_t rowBytes = (w * bits + 7) / 8;
        for (std::int64_t y = 0; y < h; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const std::int64_t bit = x * bits;
                const unsigned index = (rows[y * rowBytes + bit / 8] >> (bit % 8)) & ((1u << bits) - 1);
                std::copy_n(bytes.data() + 1 + 3 * index, 3, out.data() + (y * w + x) * 4);
                out[static_cast<std::size_t>((y * w + x) * 4 + 3)] = 0xFF;
            }
        }
        return out;
    }

    void setup(const Setup& s) {
        setUp = true;
        generation = s.generation;
        grid = s.grid();
        picture.assign(static_cast<std::size_t>(grid.width * grid.height * 4), 0);
        cache = TileLRU<Pixels>(viewerCacheSlots(s.cacheSlots));
        unstream.reset();
        streamBroken = false;
        gatherer.clear();
    }

    std::string apply(const Record& record) {
        return std::visit([this](const auto& r) { return applyOne(r); }, record);
    }

    std::string applyOne(const CachedRecord& r) {
        if (auto content = cache.get(r.hash); content && !content->empty()) {
            const Rect t = grid.tileRect(r.tile);
            write(t.x, t.y, t.w, t.h, *content);
        }
        return fmt::format("cached {} {}", r.tile, hex(r.hash));
    }
    std::string applyOne(const ContentRecord& r) {
        const Rect t = grid.tileRect(r.tile);
        auto pixels = decode(r.op, r.bytes, t.w, t.h);
        if (pixels) {
            write(t.x, t.y, t.w, t.h, *pixels);
        }
        cache.insert(r.hash, read(t));
        return fmt::format("{} {} {}{}", name(r.op), r.tile, hex(r.hash),
                           r.keep ? fmt::format(" keep {:#04x}", r.keep) : "");
    }
    std::string applyOne(const PatchRecord& r) {
        const Rect t = grid.tileRect(r.tile);
        if (auto pixels = decode(r.op, r.bytes, r.w, r.h)) {
            write(t.x + r.x, t.y + r.y, r.w, r.h, *pixels);
        }
        cache.insert(r.hash, read(t));
        return fmt::format("patch {} {} {},{} {}x{} {}", r.tile, hex(r.hash), r.x, r.y, r.w, r.h, name(r.op));
    }
    std::string applyOne(const RefineRecord& r) {
        const Rect t = grid.tileRect(r.tile);
        if (auto pixels = decode(r.op, r.bytes, t.w, t.h)) {
            write(t.x, t.y, t.w, t.h, *pixels);
        }
        cache.set(r.hash, read(t));
        return fmt::format("refine {} {} {}", r.tile, hex(r.hash), name(r.op));
    }
    std::string applyOne(const QuartersRecord& r) {
        const Rect t = grid.tileRect(r.tile);
        std::string codes;
        for (int q = 0; q < 4; ++q) {
            const auto& part = r.parts[static_cast<std::size_t>(q)];
            const std::int64_t qx = t.x + (q & 1) * 32, qy = t.y + (q >> 1) * 32;
            if (part.code == 1) {
                if (auto source = cache.peek(part.tile); source && !source->empty()) {
                    const std::int64_t sx = (part.quarter & 1) * 32, sy = (part.quarter >> 1) * 32;
                    for (std::int64_t y = 0; y < 32; ++y) {
                        std::copy_n(source->data() + ((sy + y) * 64 + sx) * 4, 32 * 4, at(qx, qy + y));
                    }
                }
            } else if (part.code == 2) {
                if (auto pixels = decode(part.op, *part.bytes, 32, 32)) {
                    write(qx, qy, 32, 32, *pixels);
                }
            }
            codes += (q ? "," : "") + std::to_string(part.code);
        }
        cache.insert(r.hash, read(t));
        return fmt::format("quarters {} {} {}", r.tile, hex(r.hash), codes);
    }
    std::string applyOne(const StoredRecord& r) {
        cache.insert(r.hash, Pixels{});  // no tile store here: a missing-mark
        return fmt::format("stored {} {}{}", r.tile, hex(r.hash), r.fine ? " fine" : "");
    }
    std::string applyOne(const IntraRecord& r) {
        cache.insert(r.hash, Pixels{});
        return fmt::format("intra {} {}", r.tile, hex(r.hash));
    }
    std::string applyOne(const IntraExactRecord& r) {
        cache.insert(r.hash, Pixels{});
        return fmt::format("intraExact {} {}{}", r.tile, hex(r.hash), r.keep ? fmt::format(" keep {:#04x}", r.keep) : "");
    }
    std::string applyOne(const MoveRecord& r) {
        shiftRows(picture.data(), stride(), r.srcX, r.srcY, r.dstX, r.dstY, r.w, r.h);
        return fmt::format("move {},{} {}x{} -> {},{}", r.srcX, r.srcY, r.w, r.h, r.dstX, r.dstY);
    }
    std::string applyOne(const ScrollRecord& r) {
        shiftRows(picture.data(), stride(), r.x, r.srcY, r.x, r.dstY, r.w, r.h);
        return fmt::format("scroll {}+{} {} -> {} h {}", r.x, r.w, r.srcY, r.dstY, r.h);
    }
    std::string applyOne(const KeepRecord& r) { return fmt::format("keep {}", r.tiles.size()); }
    std::string applyOne(const IntraImageRecord& r) {
        static const char* kinds[] = {"hevc", "h264", "lzma"};
        const auto& p = r.picture;
        return fmt::format("intraImage {} {},{} {}x{} tiles {} sets {}", kinds[static_cast<int>(p.kind)], p.x, p.y,
                           p.w, p.h, r.tiles, p.sets.size());
    }
    std::string applyOne(const RecallRecord& r) {
        std::string out = "recall";
        for (const auto& g : r.groups) {
            out += fmt::format(" {}-{}:", g.first, g.last);
            for (const auto& run : g.runs) {
                out += fmt::format(" {}+{}", run.first, run.count);
            }
        }
        return out;
    }

    // Every parsed record written again with the encoder's writers: the bytes must be the generator's.
    CodecBytes rewritten;
    void rewrite(const Record& record) {
        CodecBytes& b = rewritten;
        auto u16 = [](std::int64_t v) { return static_cast<std::uint16_t>(v); };
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                auto body = [&](CodecView bytes) { b.insert(b.end(), bytes.begin(), bytes.end()); };
                if constexpr (std::is_same_v<T, MoveRecord>) {
                    appendMove(b, u16(r.srcX), u16(r.srcY), u16(r.w), u16(r.h), u16(r.dstX), u16(r.dstY));
                } else if constexpr (std::is_same_v<T, ScrollRecord>) {
                    appendScroll(b, u16(r.x), u16(r.w), u16(r.srcY), u16(r.dstY), u16(r.h));
                } else if constexpr (std::is_same_v<T, KeepRecord>) {
                    std::vector<std::uint16_t> tiles(r.tiles.begin(), r.tiles.end());
                    appendKeepList(b, tiles);
                } else if constexpr (std::is_same_v<T, IntraImageRecord>) {
                    appendIntraImage(b, r.picture, u16(r.tiles));
                } else if constexpr (std::is_same_v<T, RecallRecord>) {
                    appendRecall(b, r.groups);
                } else if constexpr (std::is_same_v<T, CachedRecord> || std::is_same_v<T, IntraRecord>) {
                    appendTileRecord(b, u16(r.tile), opByte(std::is_same_v<T, CachedRecord> ? Op::cached : Op::intra), r.hash);
                } else if constexpr (std::is_same_v<T, StoredRecord>) {
                    appendTileRecord(b, u16(r.tile), storedOpByte(r.fine), r.hash);
                } else if constexpr (std::is_same_v<T, IntraExactRecord>) {
                    appendTileRecord(b, u16(r.tile), opByte(Op::intraExact), r.hash);
                    if (r.keep) markKeep(b, b.size() - kTileRecordBytes, r.keep & kFineBit);
                } else {
                    const std::size_t start = b.size();
                    if constexpr (std::is_same_v<T, ContentRecord>) {
                        appendTileRecord(b, u16(r.tile), opByte(r.op), r.hash);
                        body(r.bytes);
                    } else if constexpr (std::is_same_v<T, PatchRecord>) {
                        appendTileRecord(b, u16(r.tile), opByte(Op::patch), r.hash);
                        appendPatchHead(b, static_cast<std::uint8_t>(r.x), static_cast<std::uint8_t>(r.y), r.w, r.h, r.op);
                        body(r.bytes);
                    } else if constexpr (std::is_same_v<T, RefineRecord>) {
                        appendTileRecord(b, u16(r.tile), opByte(Op::refine), r.hash);
                        b.push_back(static_cast<std::uint8_t>(r.op));
                        body(r.bytes);
                    } else if constexpr (std::is_same_v<T, QuartersRecord>) {
                        appendTileRecord(b, u16(r.tile), opByte(Op::quarters), r.hash);
                        std::uint8_t mask = 0;
                        for (int q = 0; q < 4; ++q) {
                            mask = static_cast<std::uint8_t>(mask | r.parts[static_cast<std::size_t>(q)].code << (2 * q));
                        }
                        b.push_back(mask);
                        for (const auto& part : r.parts) {
                            if (part.code == 1) {
                                appendUInt64LE(part.tile, b);
                                b.push_back(part.quarter);
                            } else if (part.code == 2) {
                                b.push_back(static_cast<std::uint8_t>(part.op));
                                body(*part.bytes);
                            }
                        }
                    }
                    if (r.keep) markKeep(b, start, r.keep & kFineBit);
                }
            },
            record);
    }

    void message(CodecView bytes) {
        if (bytes.size() < 2) {
            return;
        }
        if (bytes[0] == static_cast<std::uint8_t>(MessageKind::setup)) {
            if (auto s = readSetup(bytes)) {
                setup(*s);
            }
            return;
        }
        if (bytes[0] != static_cast<std::uint8_t>(MessageKind::part) || !setUp || bytes[1] != generation) {
            return;
        }
        auto part = readPartHeader(bytes);
        if (!part) {
            return;
        }
        const auto outcome = gatherer.take(*part);
        if (outcome == PartGatherer::Outcome::gathering) {
            return;
        }
        const bool stream = (part->flags & kFlagStream) != 0;
        std::optional<CodecBytes> batch;
        if (outcome == PartGatherer::Outcome::batch) {
            batch = unpackBody(gatherer.batch(), part->flags, streamBroken ? nullptr : &unstream, part->rawLength);
        }
        if (batch && (part->flags & kFlagColumns)) {
            batch = undoColumns ? undoColumns(*batch, grid) : std::nullopt;
        }
        if (!batch) {
            const bool reports = stream && !streamBroken;
            streamBroken = streamBroken || stream;
            batches.push_back({{"frame", part->frame}, {"damaged", true}, {"reportsBrokenStream", reports}});
            return;
        }
        nlohmann::json lines = nlohmann::json::array();
        Reader r{CodecView(*batch)};
        rewritten.clear();
        bool damaged = false;
        while (!r.atEnd()) {
            auto record = readRecord(r, grid);
            if (!record) {
                damaged = true;
                break;
            }
            lines.push_back(apply(*record));
            rewrite(*record);
        }
        EXPECT_TRUE(std::ranges::equal(rewritten, CodecView(*batch).first(static_cast<std::size_t>(r.at))))
            << "frame " << part->frame;
        nlohmann::json entry = {{"frame", part->frame}, {"complete", (part->flags & kFlagComplete) != 0},
                                {"records", lines}};
        if (damaged) {
            entry["recordDamaged"] = true;
        }
        batches.push_back(entry);
    }
};

class CodecVectorsTest : public testing::TestWithParam<const char*> {};

TEST_P(CodecVectorsTest, ViewerReadsWhatTheVectorsSay) {
    const std::string vector = GetParam();
    const auto expected = loadExpected(vector);
    Viewer viewer;
    for (const auto& m : loadMessages(vector)) {
        viewer.message(m);
    }
    ASSERT_EQ(viewer.batches.size(), expected["batches"].size());
    for (std::size_t i = 0; i < viewer.batches.size(); ++i) {
        EXPECT_EQ(viewer.batches[i], expected["batches"][i]) << vector << " batch " << i;
    }
    if (!expected["cache"].is_null()) {
        std::vector<std::string> order;
        for (auto key : viewer.cache.keysInOrder()) {
            order.push_back(hex(key));
        }
        EXPECT_EQ(nlohmann::json(order), expected["cache"]) << vector;
    }
    if (!expected["picture"].is_null()) {
        EXPECT_EQ(hex(hashPixels(viewer.picture.data(), viewer.stride(), 0, 0, viewer.grid.width, viewer.grid.height)),
                  expected["picture"].get<std::string>())
            << vector;
    }
}

// "columns" and "columns_parse_only" hold the same kinds of batches in the column layout; they replay
// here once undoColumns is set to the layout's inverse.
INSTANTIATE_TEST_SUITE_P(Vectors, CodecVectorsTest, testing::Values("records", "flags", "evictions", "parse_only"));

}  // namespace
}  // namespace kn::ScreenCodec
