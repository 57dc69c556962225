#pragma once
// The GPU path of the video renderers: an OpenGL context through Qt, the conversion shaders compiled
// from source when the context is made, and a pass that draws a two-plane picture into an image of the
// drawable's size.
//
// One context serves the process. Any thread may draw; calls take turns on one lock, and the context
// moves to the calling thread for the length of a call.

#include <memory>
#include <string>

#include "platform/render/video_picture.h"

namespace kn::render {

class GlVideoRenderer {
public:
    // The process's renderer, made on first use; none when no OpenGL context can be made or the shaders
    // do not compile (the reason goes to the log once, and lastError() keeps it). Needs a
    // QGuiApplication.
    static GlVideoRenderer* shared();
    static std::string lastError();

    // The picture drawn into a W × H image cleared to black, stretched or fitted and centred, converted
    // with conversionFor(); empty when the picture is not two-plane, the size is below 1 × 1 or a GL
    // resource could not be had.
    Image draw(const VideoPicture& picture, int width, int height, bool aspectFill);

    // The picture upscaler's passes over an RGB picture, as scaling.h does them on the CPU: "upCopy"
    // (bilinear) and "upLanczos" (a = 2, ringing clamped to the four nearest pixels) drawn at W × H,
    // "upSharpen" (contrast-adaptive, `amount` 0...1) at the picture's own size (W × H are ignored).
    // Empty when the picture is empty, a size is below 1 × 1, a pass's shader did not compile or a GL
    // resource could not be had.
    enum class ScalerPass { copy, sharpen, lanczos };
    Image scale(const Image& picture, ScalerPass pass, int width, int height, float amount = 0);

    struct Impl;
    ~GlVideoRenderer();

private:
    GlVideoRenderer();
    std::unique_ptr<Impl> impl_;
};

// The shaders, as the GL path compiles them.
extern const char* const kVideoVertexShader;
extern const char* const kVideoFragmentShader;
extern const char* const kScalerCopyShader;
extern const char* const kScalerSharpenShader;
extern const char* const kScalerLanczosShader;

}  // namespace kn::render
