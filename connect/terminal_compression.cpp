#include "connect/terminal_compression.h"

namespace kn::connect {

TerminalPacker::TerminalPacker() : context_(kLevel, kWindowLog) {}

std::optional<TerminalFrame> TerminalPacker::pack(compress::ByteView chunk) {
    if (starts_) {
        context_.reset();  // a new stream that refers to nothing sent before; level and window are kept
        next_ = 0;
    }
    auto frame = context_.compress(chunk, compress::Flush::sync);
    if (!frame) {
        starts_ = true;
        return std::nullopt;
    }
    TerminalFrame out{std::move(*frame), next_, starts_};
    starts_ = false;
    ++next_;  // wraps after 2^32 - 1
    return out;
}

TerminalUnpacker::TerminalUnpacker() : context_(TerminalPacker::kWindowLog) {}

std::optional<compress::Bytes> TerminalUnpacker::unpack(compress::ByteView frame, std::uint32_t number, bool starts) {
    if (starts) {
        context_.reset();
        next_ = number;
        inStep_ = true;
    } else if (!inStep_) {
        return std::nullopt;  // a broken stream stays broken until a frame starts a new one
    }
    if (number != next_) {
        inStep_ = false;
        return std::nullopt;
    }
    ++next_;
    auto out = context_.decompress(frame, kMaxFrameOutput);
    if (!out) {
        inStep_ = false;
        return std::nullopt;
    }
    return std::move(*out);
}

}  // namespace kn::connect
