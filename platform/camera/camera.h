#pragma once
// Cameras of this computer: V4L2 capture devices (/dev/video*) read in YUYV and handed on as I420
// pictures, and a moving test pattern with the same interface for tests and for computers without a
// camera. Frames come on the source's own thread, in order; stop() returns once no frame is being
// handed on any more.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/error.h"

namespace kn::camera {

// One picture in I420 (Y, then U and V at half size, rows without padding); time in microseconds of
// the steady clock.
struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> i420;
    std::int64_t timeUs = 0;
};

struct Device {
    std::string path;  // "/dev/video0"
    std::string name;  // what the driver calls the card
};

class FrameSource {
public:
    using Frames = std::function<void(const Frame&)>;
    virtual ~FrameSource() = default;
    virtual Result<void> start(Frames frames) = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // The size the source delivers (after start for a device: what the driver chose).
    virtual int width() const = 0;
    virtual int height() const = 0;
};

// The capture devices that take video in (metadata nodes left out), in path order.
std::vector<Device> devices();
// A V4L2 device asked for about this size and rate; the driver may choose another size.
std::unique_ptr<FrameSource> openDevice(const std::string& path, int width, int height, int fps);
// A test pattern: colour bars with a bright bar moving one step per frame, at the rate given.
std::unique_ptr<FrameSource> testPattern(int width, int height, int fps);
// The test pattern's picture number n (tests compare what arrives with it).
Frame patternFrame(int width, int height, std::int64_t n);

// Planar I420 from packed YUYV (4:2:2) of even width; the chroma of two rows averaged.
std::vector<std::uint8_t> yuyvToI420(const std::uint8_t* yuyv, int width, int height, std::size_t stride);

}  // namespace kn::camera
