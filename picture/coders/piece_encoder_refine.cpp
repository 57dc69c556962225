// Photos sent coarsely while the screen moved are sent again sharp once it has been quiet for a moment,
// in a frame of their own that touches neither the dictionary nor the mirror.

#include <algorithm>

#include "picture/coders/piece_encoder.h"

namespace kn {

void PieceEncoder::refineCoarse() {
    if (format_ < 3 || fresh_ || refineWaits_ || !last_ || mirror_.empty()) return;
    if (std::none_of(cells_.coarse.begin(), cells_.coarse.end(), [](bool c) { return c; })) return;
    const Time quiet = now() - lastChangeAt_;
    if (quiet < 0.3 || backlogOver(50000)) {
        refineWaits_ = true;
        later(std::max(0.3 - quiet, 0.02), [](PieceEncoder& e) {
            e.refineWaits_ = false;
            e.encodeLatest();
        });
        return;
    }
    const Picture picture = *last_;
    if (!picture.pixels || picture.width != width_ || picture.height != height_) return;
    const Time t0 = now();
    struct Block {
        int cell = 0;
        Rect r;
        std::optional<CodecBytes> bytes;
    };
    std::vector<Block> blocks;
    bool tooFresh = false;
    for (std::size_t i = 0; i < cells_.count() && blocks.size() < 96; ++i) {
        if (!cells_.coarse[i]) continue;
        if (t0 - cells_.photoAt[i] < 0.3) {
            tooFresh = true;
            continue;
        }
        const int x = int(i % std::size_t(cells_.across)) * piece::kCellSize, y = int(i / std::size_t(cells_.across)) * piece::kCellSize;
        const Rect r{x, y, std::min(piece::kCellSize, width_ - x), std::min(piece::kCellSize, height_ - y)};
        const auto tested = piece::photoTest(view(picture), r, true);
        if (tested.photo) {
            blocks.push_back(Block{int(i), r, std::nullopt});
            continue;
        }
        const auto parts = tested.profile ? piece::photoBlocks(view(picture), r) : std::vector<Rect>{};
        if (parts.empty()) cells_.coarse[i] = false;  // no photo left: nothing to make fine
        for (const Rect& part : parts) blocks.push_back(Block{int(i), part, std::nullopt});
    }
    if (blocks.empty()) {
        if (tooFresh) {
            refineWaits_ = true;
            later(0.3, [](PieceEncoder& e) {
                e.refineWaits_ = false;
                e.encodeLatest();
            });
        } else {
            queue_->async([self = shared_from_this()] { self->encodeLatest(); });
        }
        return;
    }
    dispatch::concurrentPerform(blocks.size(), [&](std::size_t i) { blocks[i].bytes = codePhoto(picture, blocks[i].r, 90); });
    CodecBytes frame{1, std::uint8_t((picture.wide ? piece::kFrameWide : 0) | (format_ != 3 ? piece::kFrameScrollBack : 0))};
    appendUInt16LE(std::uint16_t(width_), frame);
    appendUInt16LE(std::uint16_t(height_), frame);
    for (const Block& block : blocks) {
        // A block that did not code keeps its cell's mark (below) and is tried again later: the viewer
        // still shows it coarse.
        if (!block.bytes) continue;
        cells_.coarse[std::size_t(block.cell)] = false;
        frame.push_back(4);
        appendUInt16LE(std::uint16_t(block.r.x), frame);
        appendUInt16LE(std::uint16_t(block.r.y), frame);
        appendUInt16LE(std::uint16_t(block.r.w), frame);
        appendUInt16LE(std::uint16_t(block.r.h), frame);
        appendUInt32LE(std::uint32_t(block.bytes->size()), frame);
        frame.insert(frame.end(), block.bytes->begin(), block.bytes->end());
        log_.refined += 1;
        totals_.refined += 1;
    }
    for (const Block& block : blocks) {
        if (!block.bytes) cells_.coarse[std::size_t(block.cell)] = true;
    }
    frame.push_back(0);
    const auto packed = packFrame(frame);
    if (!packed) return;
    countFrame(*packed, frame.size(), now() - t0);
    queue_->async([self = shared_from_this()] { self->encodeLatest(); });
}

}  // namespace kn
