#pragma once
// The building blocks of the codec capture's copy path: changed areas coarsened to a 32-pixel grid, row
// copies between 32-bit pictures (on several threads when there is much to copy), the pruning of the
// table of held pool buffers, and the copy on a graphics device with its process-wide give-up switch.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "picture/codec/codec_records.h"
#include "platform/capture/source.h"

namespace kn {

// Changed rectangles as non-overlapping rectangles on a 32-pixel grid of a W × H picture, row runs
// extended downwards while the run below has the same columns.
std::vector<ScreenCodec::Rect> gridRects(const std::vector<ScreenCodec::Rect>& rects, std::int64_t width,
                                         std::int64_t height);

// How many workers copy `totalBytes` on a computer with that many active processors: 1 below 1 MiB or
// with fewer than 2 processors, else min(processors, 8).
std::size_t copyWorkers(std::int64_t totalBytes, std::size_t processors);
// The rows [first, end) of a rectangle of that height that worker k of n copies.
std::pair<std::int64_t, std::int64_t> workerRows(std::size_t k, std::size_t n, std::int64_t height);

// Copies each rectangle's rows (4 bytes a pixel) from source to destination at the same position. The
// rectangles lie inside both pictures and do not overlap.
void copyRects(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* destination,
               std::size_t destinationStride, const std::vector<ScreenCodec::Rect>& rects, std::int64_t totalBytes);

// Keeps the entries whose frame number is above frameNumber - keptFrames: the buffers the kept change
// lists can still bring up to date.
void pruneCopyHeld(std::map<std::uint32_t, std::int64_t>& held, std::int64_t frameNumber, std::size_t keptFrames);

// A graphics device that can copy parts of a frame into a staging buffer. There is none on this system;
// the rules around it are tested with a fake one.
class CopyDevice {
public:
    struct Region {
        std::int64_t x = 0, y = 0, width = 0, height = 0;
        std::size_t offset = 0;  // of its rows in the staging buffer
    };
    enum class Outcome { done, noTexture, noCommandBuffer, tookTooLong, failed };
    virtual ~CopyDevice() = default;
    virtual std::string name() const = 0;
    virtual bool unifiedMemory() const = 0;
    virtual bool makeQueue() = 0;
    // Copies the regions of the frame into the staging buffer, waiting at most `wait` seconds; with
    // `failed` the error's description goes in `error`.
    virtual Outcome blit(const capture::Image& frame, const std::vector<Region>& regions,
                         std::vector<std::uint8_t>& staging, double wait, std::string& error) = 0;
};

class CaptureGPUCopy {
public:
    // None when copies on a device were given up, without a device for the display, when the setting
    // "captureGPUCopy" is false, on unified memory, or when the device makes no queue.
    static std::unique_ptr<CaptureGPUCopy> forDisplay(std::uint32_t displayID,
                                                      const std::function<std::shared_ptr<CopyDevice>(std::uint32_t)>& deviceFor,
                                                      std::optional<bool> allowedSetting);
    // Copies the rectangles' pixels of the frame to the destination; false (copies given up) on any failure.
    bool copy(const capture::Image& frame, const std::vector<ScreenCodec::Rect>& rects, std::uint8_t* destination,
              std::size_t destinationStride);
    // Whether the capture compares this copy with its frame: the first three and every 600th.
    bool verifies() const { return copies_ < 4 || copies_ % 600 == 0; }
    std::int64_t copies() const { return copies_; }
    std::size_t stagingSize() const { return staging_.size(); }
    // The regions of the rectangles clipped to the frame, each 256-byte aligned in the staging buffer.
    static std::vector<CopyDevice::Region> regions(const std::vector<ScreenCodec::Rect>& rects, std::int64_t width,
                                                   std::int64_t height, std::size_t& needed);

    explicit CaptureGPUCopy(std::shared_ptr<CopyDevice> device) : device_(std::move(device)) {}

private:
    std::shared_ptr<CopyDevice> device_;
    std::vector<std::uint8_t> staging_;
    std::int64_t copies_ = 0;
};

// The process-wide switch: once copies on a device are given up they stay off until the process ends.
void stopCodecGPUCopies(const std::string& reason);
bool codecGPUCopiesStopped();
void resetCodecGPUCopiesForTest();

}  // namespace kn
