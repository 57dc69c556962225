#include "picture/codec/host/capture_copies.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"

namespace kn {

extern std::atomic<bool> detailedLogging;

using ScreenCodec::Rect;

namespace {

constexpr std::int64_t kCell = 32;
constexpr std::int64_t kParallelBytes = 1'048'576;
constexpr std::size_t kStagingStep = 4'194'304;
constexpr double kDeviceWait = 0.25;

std::atomic<bool> gpuCopiesStopped{false};

std::size_t activeProcessors() { return std::max(1u, std::thread::hardware_concurrency()); }

void copyRows(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* destination,
              std::size_t destinationStride, const Rect& r, std::int64_t first, std::int64_t end) {
    const auto bytes = static_cast<std::size_t>(r.w) * 4;
    for (std::int64_t row = first; row < end; ++row) {
        const auto y = static_cast<std::size_t>(r.y + row);
        std::memcpy(destination + y * destinationStride + static_cast<std::size_t>(r.x) * 4,
                    source + y * sourceStride + static_cast<std::size_t>(r.x) * 4, bytes);
    }
}

}  // namespace

std::vector<Rect> gridRects(const std::vector<Rect>& rects, std::int64_t width, std::int64_t height) {
    std::vector<Rect> result;
    if (width < 1 || height < 1) return result;
    const std::int64_t cols = (width + kCell - 1) / kCell, rows = (height + kCell - 1) / kCell;
    std::vector<bool> marked(static_cast<std::size_t>(cols * rows), false);
    for (const auto& r : rects) {
        if (r.w <= 0 || r.h <= 0) continue;
        std::int64_t c0 = std::max<std::int64_t>(0, r.x / kCell), c1 = std::min((r.x + r.w - 1) / kCell, cols - 1);
        std::int64_t r0 = std::max<std::int64_t>(0, r.y / kCell), r1 = std::min((r.y + r.h - 1) / kCell, rows - 1);
        for (std::int64_t y = r0; y <= r1; ++y)
            for (std::int64_t x = c0; x <= c1; ++x) marked[static_cast<std::size_t>(y * cols + x)] = true;
    }
    std::map<std::int64_t, std::size_t> previous, current;  // run key -> index of its rectangle
    for (std::int64_t row = 0; row < rows; ++row) {
        const std::int64_t y0 = kCell * row, y1 = std::min(kCell * (row + 1), height);
        current.clear();
        for (std::int64_t a = 0; a < cols;) {
            if (!marked[static_cast<std::size_t>(row * cols + a)]) {
                ++a;
                continue;
            }
            std::int64_t b = a;
            while (b < cols && marked[static_cast<std::size_t>(row * cols + b)]) ++b;
            const std::int64_t key = a * cols + b - 1;
            if (auto above = previous.find(key); above != previous.end()) {
                Rect& grown = result[above->second];
                grown.h = y1 - grown.y;
                current[key] = above->second;
            } else {
                result.push_back(Rect{kCell * a, y0, std::min(kCell * b, width) - kCell * a, y1 - y0});
                current[key] = result.size() - 1;
            }
            a = b;
        }
        std::swap(previous, current);
    }
    return result;
}

std::size_t copyWorkers(std::int64_t totalBytes, std::size_t processors) {
    if (totalBytes < kParallelBytes || processors < 2) return 1;
    return std::min<std::size_t>(processors, 8);
}

std::pair<std::int64_t, std::int64_t> workerRows(std::size_t k, std::size_t n, std::int64_t height) {
    const auto kk = static_cast<std::int64_t>(k), nn = static_cast<std::int64_t>(n);
    return {kk * height / nn, (kk + 1) * height / nn};
}

void copyRects(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* destination,
               std::size_t destinationStride, const std::vector<Rect>& rects, std::int64_t totalBytes) {
    const std::size_t n = copyWorkers(totalBytes, activeProcessors());
    if (n == 1) {
        for (const auto& r : rects) copyRows(source, sourceStride, destination, destinationStride, r, 0, r.h);
        return;
    }
    // Workers take disjoint rows of every rectangle, so no two write the same bytes.
    dispatch::concurrentPerform(n, [&](std::size_t k) {
        for (const auto& r : rects) {
            auto [first, end] = workerRows(k, n, r.h);
            copyRows(source, sourceStride, destination, destinationStride, r, first, end);
        }
    });
}

void pruneCopyHeld(std::map<std::uint32_t, std::int64_t>& held, std::int64_t frameNumber, std::size_t keptFrames) {
    const std::int64_t floor = frameNumber - static_cast<std::int64_t>(keptFrames);
    std::erase_if(held, [floor](const auto& entry) { return entry.second <= floor; });
}

void stopCodecGPUCopies(const std::string& reason) {
    gpuCopiesStopped = true;
    if (detailedLogging) log::write("host", fmt::format("codec capture copies on the graphics card no more: {}", reason));
}

bool codecGPUCopiesStopped() { return gpuCopiesStopped; }
void resetCodecGPUCopiesForTest() { gpuCopiesStopped = false; }

std::unique_ptr<CaptureGPUCopy> CaptureGPUCopy::forDisplay(
    std::uint32_t displayID, const std::function<std::shared_ptr<CopyDevice>(std::uint32_t)>& deviceFor,
    std::optional<bool> allowedSetting) {
    if (gpuCopiesStopped) return nullptr;
    auto device = deviceFor ? deviceFor(displayID) : nullptr;
    if (!device) return nullptr;
    if (allowedSetting && !*allowedSetting) return nullptr;
    if (device->unifiedMemory() || !device->makeQueue()) return nullptr;
    if (detailedLogging) log::write("host", fmt::format("codec capture copies the changed parts on {}", device->name()));
    return std::make_unique<CaptureGPUCopy>(std::move(device));
}

std::vector<CopyDevice::Region> CaptureGPUCopy::regions(const std::vector<Rect>& rects, std::int64_t width,
                                                        std::int64_t height, std::size_t& needed) {
    std::vector<CopyDevice::Region> out;
    needed = 0;
    for (const auto& r : rects) {
        std::int64_t x0 = std::max<std::int64_t>(0, r.x), x1 = std::min(width, r.x + r.w);
        std::int64_t y0 = std::max<std::int64_t>(0, r.y), y1 = std::min(height, r.y + r.h);
        if (x1 <= x0 || y1 <= y0) continue;
        out.push_back({x0, y0, x1 - x0, y1 - y0, needed});
        needed += (static_cast<std::size_t>((x1 - x0) * (y1 - y0) * 4) + 255) / 256 * 256;
    }
    return out;
}

bool CaptureGPUCopy::copy(const capture::Image& frame, const std::vector<Rect>& rects, std::uint8_t* destination,
                          std::size_t destinationStride) {
    std::size_t needed = 0;
    auto list = regions(rects, frame.width, frame.height, needed);
    if (list.empty()) return true;
    if (staging_.size() < needed) staging_.assign((needed + kStagingStep - 1) / kStagingStep * kStagingStep, 0);
    std::string error;
    switch (device_->blit(frame, list, staging_, kDeviceWait, error)) {
    case CopyDevice::Outcome::done:
        break;
    case CopyDevice::Outcome::noTexture:
        stopCodecGPUCopies("no texture for the frame");
        return false;
    case CopyDevice::Outcome::noCommandBuffer:
        stopCodecGPUCopies("no command buffer");
        return false;
    case CopyDevice::Outcome::tookTooLong:
        staging_.clear();
        stopCodecGPUCopies("the graphics card took too long");
        return false;
    case CopyDevice::Outcome::failed:
        stopCodecGPUCopies("the copy failed: " + (error.empty() ? std::string("?") : error));
        return false;
    }
    // The staging rows go to the destination as one copy each; regions are packed, width × 4 a row.
    for (const auto& region : list) {
        Rect packed{0, 0, region.width, region.height};
        copyRects(staging_.data() + region.offset, static_cast<std::size_t>(region.width) * 4,
                  destination + static_cast<std::size_t>(region.y) * destinationStride + static_cast<std::size_t>(region.x) * 4,
                  destinationStride, {packed}, region.width * region.height * 4);
    }
    ++copies_;
    return true;
}

}  // namespace kn
