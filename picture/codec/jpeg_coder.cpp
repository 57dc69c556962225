#include "picture/codec/jpeg_coder.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace kn {

namespace {

struct HandleCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// One decompressor per thread: tiles are decoded on several threads at once, and making a handle for
// every tile would cost more than many small tiles take to decode. A handle that failed once can stay
// stuck on that error for the next picture, so a failure replaces it.
std::unique_ptr<void, HandleCloser>& threadDecompressor() {
    thread_local std::unique_ptr<void, HandleCloser> handle;
    if (!handle) handle.reset(tjInitDecompress());
    return handle;
}

std::optional<std::vector<std::uint32_t>> failed(std::unique_ptr<void, HandleCloser>& handle) {
    handle.reset();
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint32_t>> decodeJPEG(std::span<const std::uint8_t> bytes, int width, int height) {
    if (bytes.empty() || width <= 0 || height <= 0 || bytes.size() > ULONG_MAX) return std::nullopt;
    auto& owner = threadDecompressor();
    tjhandle handle = owner.get();
    if (!handle) return std::nullopt;
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsampling,
                            &colorspace) != 0)
        return failed(owner);
    if (w != width || h != height) return std::nullopt;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0xFF000000u);
    // TJFLAG_STOPONWARNING: a cut or damaged stream is refused, not filled in with grey.
    if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()),
                      reinterpret_cast<unsigned char*>(pixels.data()), width, width * 4, height, TJPF_BGRA,
                      TJFLAG_STOPONWARNING) != 0)
        return failed(owner);
    return pixels;
}

}  // namespace kn
