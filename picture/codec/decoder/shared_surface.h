#pragma once
// A picture buffer the decoder draws into and the session window shows: BGRA pixels of the picture's
// size with its colour profile, a read-write lock for the hand-off between drawing and showing, and a
// use count that whoever still holds the surface for display keeps above zero.

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

namespace kn {

class SharedSurface {
public:
    // None when a side is not positive or the buffer cannot be had. The pixels start as zero
    // (transparent black).
    static std::shared_ptr<SharedSurface> make(std::int64_t width, std::int64_t height, std::vector<std::uint8_t> icc);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::size_t bytesPerRow() const { return bytesPerRow_; }
    std::uint8_t* base() { return pixels_.data(); }
    const std::uint8_t* base() const { return pixels_.data(); }
    std::uint32_t* row(std::int64_t y) { return reinterpret_cast<std::uint32_t*>(base() + static_cast<std::size_t>(y) * bytesPerRow_); }
    const std::uint32_t* row(std::int64_t y) const {
        return reinterpret_cast<const std::uint32_t*>(base() + static_cast<std::size_t>(y) * bytesPerRow_);
    }
    const std::vector<std::uint8_t>& icc() const { return icc_; }

    void lockForWriting() { lock_.lock(); }
    void unlockForWriting() { lock_.unlock(); }
    void lockForReading() const { lock_.lock_shared(); }
    void unlockForReading() const { lock_.unlock_shared(); }

    void incrementUseCount() { uses_.fetch_add(1, std::memory_order_acq_rel); }
    void decrementUseCount() { uses_.fetch_sub(1, std::memory_order_acq_rel); }
    bool isInUse() const { return uses_.load(std::memory_order_acquire) > 0; }

private:
    SharedSurface() = default;
    std::int64_t width_ = 0, height_ = 0;
    std::size_t bytesPerRow_ = 0;
    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint8_t> icc_;
    mutable std::shared_mutex lock_;
    std::atomic<int> uses_{0};
};

}  // namespace kn
