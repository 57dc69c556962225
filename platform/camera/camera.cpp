#include "platform/camera/camera.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace kn::camera {

namespace {

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

Error cameraError(const std::string& what) { return Error{"Kestrelon", errno, what + ": " + std::strerror(errno)}; }

// A thread that hands frames on until stopped; shared by both sources.
class Runner {
public:
    ~Runner() { stop(); }
    void run(std::function<void()> loop) {
        stopping_ = false;
        running_ = true;
        thread_ = std::thread([this, loop = std::move(loop)] {
            loop();
            running_ = false;
        });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        running_ = false;
    }
    bool stopping() const { return stopping_.load(); }
    bool running() const { return running_.load(); }

private:
    std::atomic<bool> stopping_{false}, running_{false};
    std::thread thread_;
};

class PatternSource final : public FrameSource {
public:
    PatternSource(int width, int height, int fps) : width_(width & ~1), height_(height & ~1), fps_(std::max(1, fps)) {}
    Result<void> start(Frames frames) override {
        if (runner_.running()) return {};
        if (width_ < 2 || height_ < 2) return std::unexpected(Error{"Kestrelon", EINVAL, "no picture of that size"});
        runner_.run([this, frames = std::move(frames)] {
            const auto period = std::chrono::microseconds(1'000'000 / fps_);
            auto next = std::chrono::steady_clock::now();
            for (std::int64_t n = 0; !runner_.stopping(); ++n) {
                if (frames) frames(patternFrame(width_, height_, n));
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        return {};
    }
    void stop() override { runner_.stop(); }
    bool running() const override { return runner_.running(); }
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    int width_, height_, fps_;
    Runner runner_;
};

class DeviceSource final : public FrameSource {
public:
    DeviceSource(std::string path, int width, int height, int fps) : path_(std::move(path)), width_(width), height_(height), fps_(fps) {}
    ~DeviceSource() override { stop(); }

    Result<void> start(Frames frames) override {
        if (runner_.running()) return {};
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return std::unexpected(cameraError("the camera " + path_ + " could not be opened"));
        auto fail = [this](const std::string& what) -> Result<void> {
            auto e = cameraError(what);
            release();
            return std::unexpected(e);
        };
        v4l2_capability cap{};
        if (xioctl(fd_, VIDIOC_QUERYCAP, &cap) < 0) return fail("no V4L2 device");
        const auto caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
        if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING)) {
            errno = ENODEV;
            return fail("the device takes no video in");
        }
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<std::uint32_t>(width_);
        format.fmt.pix.height = static_cast<std::uint32_t>(height_);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        format.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd_, VIDIOC_S_FMT, &format) < 0) return fail("the camera refused its format");
        if (format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
            errno = ENOTSUP;
            return fail("the camera gives no YUYV pictures");
        }
        width_ = static_cast<int>(format.fmt.pix.width) & ~1;
        height_ = static_cast<int>(format.fmt.pix.height) & ~1;
        stride_ = std::max<std::size_t>(format.fmt.pix.bytesperline, static_cast<std::size_t>(width_) * 2);
        if (fps_ > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe = {1, static_cast<std::uint32_t>(fps_)};
            (void)xioctl(fd_, VIDIOC_S_PARM, &parm);  // a driver that keeps its own rate is fine
        }
        v4l2_requestbuffers request{};
        request.count = 4;
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_REQBUFS, &request) < 0 || request.count < 2) return fail("the camera gave no buffers");
        for (std::uint32_t i = 0; i < request.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) return fail("a camera buffer could not be read");
            void* at = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            if (at == MAP_FAILED) return fail("a camera buffer could not be mapped");
            buffers_.push_back({at, b.length});
            if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) return fail("a camera buffer could not be queued");
        }
        auto type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0) return fail("the camera did not start");
        runner_.run([this, frames = std::move(frames)] { readLoop(frames); });
        return {};
    }

    void stop() override {
        runner_.stop();
        release();
    }
    bool running() const override { return runner_.running(); }
    int width() const override { return width_; }
    int height() const override { return height_; }

private:
    void readLoop(const Frames& frames) {
        while (!runner_.stopping()) {
            pollfd p{fd_, POLLIN, 0};
            const int r = poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) return;
            if (r <= 0) continue;
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            if (xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
                if (errno == EAGAIN) continue;
                return;
            }
            const auto& buffer = buffers_[b.index];
            if (b.bytesused >= stride_ * static_cast<std::size_t>(height_) && frames) {
                Frame f{width_, height_, yuyvToI420(static_cast<const std::uint8_t*>(buffer.first), width_, height_, stride_), nowUs()};
                frames(f);
            }
            if (xioctl(fd_, VIDIOC_QBUF, &b) < 0) return;
        }
    }
    void release() {
        if (fd_ >= 0) {
            auto type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            (void)xioctl(fd_, VIDIOC_STREAMOFF, &type);
        }
        for (auto& [at, length] : buffers_) munmap(at, length);
        buffers_.clear();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string path_;
    int width_, height_, fps_;
    std::size_t stride_ = 0;
    int fd_ = -1;
    std::vector<std::pair<void*, std::size_t>> buffers_;
    Runner runner_;
};

}  // namespace

std::vector<std::uint8_t> yuyvToI420(const std::uint8_t* yuyv, int width, int height, std::size_t stride) {
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<std::uint8_t> out(w * h + 2 * cw * ch);
    std::uint8_t* y = out.data();
    std::uint8_t* u = y + w * h;
    std::uint8_t* v = u + cw * ch;
    for (std::size_t row = 0; row < h; ++row) {
        const std::uint8_t* line = yuyv + row * stride;
        for (std::size_t x = 0; x < w; ++x) y[row * w + x] = line[x * 2];
    }
    for (std::size_t row = 0; row < ch; ++row) {
        const std::uint8_t* a = yuyv + std::min(row * 2, h - 1) * stride;
        const std::uint8_t* b = yuyv + std::min(row * 2 + 1, h - 1) * stride;
        for (std::size_t x = 0; x < cw; ++x) {
            u[row * cw + x] = static_cast<std::uint8_t>((a[x * 4 + 1] + b[x * 4 + 1] + 1) / 2);
            v[row * cw + x] = static_cast<std::uint8_t>((a[x * 4 + 3] + b[x * 4 + 3] + 1) / 2);
        }
    }
    return out;
}

Frame patternFrame(int width, int height, std::int64_t n) {
    // Eight bars (white, yellow, cyan, green, magenta, red, blue, black) in Y, U, V.
    static constexpr std::uint8_t bars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                                {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    Frame f{width, height, std::vector<std::uint8_t>(w * h + 2 * cw * ch), nowUs()};
    std::uint8_t* y = f.i420.data();
    std::uint8_t* u = y + w * h;
    std::uint8_t* v = u + cw * ch;
    const std::size_t moving = static_cast<std::size_t>(n) % std::max<std::size_t>(h, 1);
    for (std::size_t row = 0; row < h; ++row)
        for (std::size_t x = 0; x < w; ++x) y[row * w + x] = row == moving ? 255 : bars[x * 8 / w][0];
    for (std::size_t row = 0; row < ch; ++row)
        for (std::size_t x = 0; x < cw; ++x) {
            u[row * cw + x] = bars[x * 8 / cw][1];
            v[row * cw + x] = bars[x * 8 / cw][2];
        }
    return f;
}

std::vector<Device> devices() {
    std::vector<Device> out;
    std::error_code ec;
    for (auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with("video")) continue;
        const int fd = ::open(entry.path().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            const auto caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (caps & V4L2_CAP_VIDEO_CAPTURE) out.push_back({entry.path().string(), reinterpret_cast<const char*>(cap.card)});
        }
        ::close(fd);
    }
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.path < b.path; });
    return out;
}

std::unique_ptr<FrameSource> openDevice(const std::string& path, int width, int height, int fps) {
    return std::make_unique<DeviceSource>(path, width, height, fps);
}

std::unique_ptr<FrameSource> testPattern(int width, int height, int fps) { return std::make_unique<PatternSource>(width, height, fps); }

}  // namespace kn::camera
