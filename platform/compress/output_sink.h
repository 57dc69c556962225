#pragma once
// Internal: the output buffer of the decoders, which enforces the caller's limit.
//
// It grows as the decoder produces bytes (never to the limit in advance: a small message with a generous
// limit stays small) and stops growing at limit + 1 bytes. The one byte beyond the limit is how a decoder
// tells "exactly the limit" from "more than the limit" without ever holding more.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "platform/compress/compress.h"

namespace kn::compress::detail {

class OutputSink {
public:
    // `expected` is a guess of the output size, for the first allocation only.
    OutputSink(std::size_t limit, std::size_t expected)
        : limit_(limit), cap_(limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1) {
        buffer_.resize(std::min(cap_, std::max<std::size_t>(expected, kFirstSize)));
    }

    // Free space to decode into; empty only when limit + 1 bytes are already held.
    std::span<std::uint8_t> room() {
        if (size_ == buffer_.size() && buffer_.size() < cap_) {
            const std::size_t grown = buffer_.size() > cap_ / 2 ? cap_ : buffer_.size() * 2;
            buffer_.resize(grown);
        }
        return std::span<std::uint8_t>(buffer_).subspan(size_);
    }
    void produced(std::size_t n) { size_ += n; }
    bool overLimit() const { return size_ > limit_; }
    std::size_t size() const { return size_; }

    Bytes take() {
        buffer_.resize(size_);
        return std::move(buffer_);
    }

private:
    static constexpr std::size_t kFirstSize = 16 * 1024;
    std::size_t limit_;
    std::size_t cap_;
    std::size_t size_ = 0;
    Bytes buffer_;
};

inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
    return failure(std::move(message), code, kErrorDomain);
}

inline std::unexpected<Error> tooLarge(std::size_t limit) {
    return fail(outputTooLarge, "the data decodes to more than " + std::to_string(limit) + " bytes");
}

}  // namespace kn::compress::detail
