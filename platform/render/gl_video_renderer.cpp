#include "platform/render/gl_video_renderer.h"

#include <QGuiApplication>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QThread>
#include <algorithm>
#include <mutex>

#include "platform/log/log.h"
#include "platform/render/render_math.h"

namespace kn::render {

// "videoVertex": vertex i of the strip takes its corner of the quad (left, bottom, right, top) and
// the matching corner of the picture, top row first.
const char* const kVideoVertexShader = R"(
attribute highp float vertexIndex;
uniform highp vec4 quad;
varying highp vec2 tex;
void main() {
    int i = int(vertexIndex + 0.5);
    float x = (i == 0 || i == 2) ? quad.x : quad.z;
    float y = (i < 2) ? quad.y : quad.w;
    gl_Position = vec4(x, y, 0.0, 1.0);
    tex = vec2((i == 0 || i == 2) ? 0.0 : 1.0, (i < 2) ? 1.0 : 0.0);
}
)";

// "videoFragment": the mean of taps² (Y, Cb, Cr) samples spread over a third of an output pixel each
// way, then offset, matrix and clamp. Luma is the red channel of its texture; the pair plane is a
// two-channel texture (luminance = Cb, alpha = Cr).
const char* const kVideoFragmentShader = R"(
uniform sampler2D lumaPlane;
uniform sampler2D chromaPlane;
uniform highp mat3 matrix;
uniform highp vec3 offset;
uniform highp vec2 footprint;
uniform int taps;
varying highp vec2 tex;
void main() {
    highp vec3 sum = vec3(0.0);
    if (taps == 1) {
        sum = vec3(texture2D(lumaPlane, tex).r, texture2D(chromaPlane, tex).ra);
    } else {
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) {
                highp vec2 at = tex + (vec2(float(i), float(j)) - 1.0) / 3.0 * footprint;
                sum += vec3(texture2D(lumaPlane, at).r, texture2D(chromaPlane, at).ra);
            }
        }
        sum /= 9.0;
    }
    gl_FragColor = vec4(clamp(matrix * (sum + offset), 0.0, 1.0), 1.0);
}
)";

// The upscaler's passes read an RGB picture uploaded as bytes B, G, R, A: the colour is the texel's
// .bgr. "upCopy": the sampled colour (the texture filters linearly).
const char* const kScalerCopyShader = R"(
uniform sampler2D picture;
varying highp vec2 tex;
void main() {
    gl_FragColor = vec4(texture2D(picture, tex).bgr, 1.0);
}
)";

// "upSharpen": contrast-adaptive sharpening at the picture's own size; neighbours past the border read
// the border pixel. The weight stops at -0.2, as on the CPU, where 1 + 4 × weight would reach 0.
const char* const kScalerSharpenShader = R"(
uniform sampler2D picture;
uniform highp vec2 size;
uniform highp float amount;
varying highp vec2 tex;
highp vec3 at(highp vec2 p) {
    p = clamp(p, vec2(0.0), size - 1.0);
    return texture2D(picture, (p + 0.5) / size).bgr;
}
void main() {
    highp vec2 p = floor(tex * size);
    highp vec3 c = at(p), n = at(p + vec2(0.0, -1.0)), s = at(p + vec2(0.0, 1.0));
    highp vec3 w = at(p + vec2(-1.0, 0.0)), e = at(p + vec2(1.0, 0.0));
    highp vec3 lo = min(c, min(min(n, s), min(w, e)));
    highp vec3 hi = max(c, max(max(n, s), max(w, e)));
    highp vec3 room = clamp(min(lo, 1.0 - hi) / max(hi, vec3(0.0001)), 0.0, 1.0);
    highp vec3 weight = max(-sqrt(room) / (8.0 - 4.0 * amount), vec3(-0.2));
    gl_FragColor = vec4(clamp((c + (n + s + w + e) * weight) / (1.0 + 4.0 * weight), 0.0, 1.0), 1.0);
}
)";

// "upLanczos": a = 2 over 4 × 4 pixels, each colour clamped between the lowest and highest of the four
// nearest pixels.
const char* const kScalerLanczosShader = R"(
uniform sampler2D picture;
uniform highp vec2 size;
varying highp vec2 tex;
highp float kernel(highp float x) {
    x = abs(x);
    if (x < 0.0001) return 1.0;
    if (x >= 2.0) return 0.0;
    highp float px = 3.14159265358979 * x;
    return 2.0 * sin(px) * sin(px / 2.0) / (px * px);
}
void main() {
    highp vec2 pos = tex * size - 0.5;
    highp vec2 base = floor(pos);
    highp vec2 f = pos - base;
    highp vec3 sum = vec3(0.0), low = vec3(1.0), high = vec3(0.0);
    highp float total = 0.0;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            highp vec2 q = clamp(base + vec2(float(i - 1), float(j - 1)), vec2(0.0), size - 1.0);
            highp vec3 c = texture2D(picture, (q + 0.5) / size).bgr;
            highp float w = kernel(float(i) - 1.0 - f.x) * kernel(float(j) - 1.0 - f.y);
            sum += c * w;
            total += w;
            if (i >= 1 && i <= 2 && j >= 1 && j <= 2) {
                low = min(low, c);
                high = max(high, c);
            }
        }
    }
    gl_FragColor = vec4(clamp(sum / total, low, high), 1.0);
}
)";

namespace {
std::mutex gSharedLock;
bool gTried = false;
GlVideoRenderer* gShared = nullptr;
std::string gError;
}  // namespace

struct GlVideoRenderer::Impl {
    std::mutex lock;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOpenGLShaderProgram> program;
    std::unique_ptr<QOpenGLFramebufferObject> target;
    unsigned textures[2] = {0, 0};
    unsigned vertexBuffer = 0;
    // The upscaler's passes: compiled on first use (none: that pass is not available), their picture
    // texture and target.
    bool scalersTried = false;
    std::unique_ptr<QOpenGLShaderProgram> scalers[3];
    unsigned pictureTexture = 0;
    std::unique_ptr<QOpenGLFramebufferObject> scaleTarget;

    // The context (and the objects Qt ties to it) belong to the calling thread while it draws; in
    // between they belong to none, so that the next caller can take them.
    bool acquire() {
        if (context->thread() != QThread::currentThread()) {
            context->moveToThread(QThread::currentThread());
        }
        return context->makeCurrent(surface.get());
    }
    void release() {
        context->doneCurrent();
        context->moveToThread(nullptr);
    }
};

GlVideoRenderer::GlVideoRenderer() : impl_(std::make_unique<Impl>()) {}

GlVideoRenderer::~GlVideoRenderer() = default;

std::string GlVideoRenderer::lastError() {
    std::lock_guard guard(gSharedLock);
    return gError;
}

GlVideoRenderer* GlVideoRenderer::shared() {
    std::lock_guard guard(gSharedLock);
    if (gTried) {
        return gShared;
    }
    gTried = true;
    auto fail = [](std::string why) -> GlVideoRenderer* {
        gError = why;
        log::write("video", "the GL renderer is off: " + why);
        return nullptr;
    };
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return fail("no GUI application");
    }
    std::unique_ptr<GlVideoRenderer> renderer(new GlVideoRenderer());
    Impl& d = *renderer->impl_;
    d.context = std::make_unique<QOpenGLContext>();
    if (!d.context->create()) {
        return fail("no OpenGL context could be made");
    }
    d.surface = std::make_unique<QOffscreenSurface>();
    d.surface->setFormat(d.context->format());
    d.surface->create();
    if (!d.surface->isValid() || !d.context->makeCurrent(d.surface.get())) {
        return fail("the OpenGL context cannot draw off screen");
    }
    d.program = std::make_unique<QOpenGLShaderProgram>();
    if (!d.program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVideoVertexShader) ||
        !d.program->addShaderFromSourceCode(QOpenGLShader::Fragment, kVideoFragmentShader) || !d.program->link()) {
        std::string why = "the video shaders did not compile: " + d.program->log().toStdString();
        d.program.reset();
        d.context->doneCurrent();
        return fail(why);
    }
    QOpenGLFunctions* gl = d.context->functions();
    gl->glGenTextures(2, d.textures);
    for (unsigned texture : d.textures) {
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    const float indices[4] = {0, 1, 2, 3};
    gl->glGenBuffers(1, &d.vertexBuffer);
    gl->glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    d.release();
    gShared = renderer.release();  // lives for the whole process
    return gShared;
}

namespace {

// Uploads a plane whose rows may be padded: GL_UNPACK_ROW_LENGTH only exists from ES 3, so padded rows
// are packed first.
void upload(QOpenGLFunctions* gl, unsigned texture, GLenum format, int bytesPerPixel, const std::uint8_t* data, int stride,
            int width, int height, std::vector<std::uint8_t>& scratch) {
    const std::uint8_t* rows = data;
    int rowBytes = width * bytesPerPixel;
    if (stride != rowBytes) {
        scratch.resize(static_cast<std::size_t>(rowBytes) * height);
        for (int y = 0; y < height; ++y) {
            std::copy_n(data + static_cast<std::size_t>(y) * stride, rowBytes, scratch.data() + static_cast<std::size_t>(y) * rowBytes);
        }
        rows = scratch.data();
    }
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE, rows);
}

Image readBack(QOpenGLFramebufferObject& target) {
    QImage drawn = target.toImage(true).convertToFormat(QImage::Format_RGB32);
    Image image;
    image.width = drawn.width();
    image.height = drawn.height();
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y) {
        auto row = reinterpret_cast<const std::uint32_t*>(drawn.constScanLine(y));
        std::copy_n(row, image.width, image.pixels.data() + static_cast<std::size_t>(y) * image.width);
    }
    return image;
}

}  // namespace

Image GlVideoRenderer::draw(const VideoPicture& picture, int width, int height, bool aspectFill) {
    Image image;
    if (picture.planes != 2 || width < 1 || height < 1 || picture.width < 1 || picture.height < 1 ||
        picture.luma.size() < static_cast<std::size_t>(picture.lumaStride) * picture.height ||
        picture.chroma.size() < static_cast<std::size_t>(picture.chromaStride) * picture.chromaHeight()) {
        return image;
    }
    Impl& d = *impl_;
    std::lock_guard guard(d.lock);
    if (!d.acquire()) {
        d.release();
        return image;
    }
    QOpenGLFunctions* gl = d.context->functions();
    if (!d.target || d.target->width() != width || d.target->height() != height) {
        d.target = std::make_unique<QOpenGLFramebufferObject>(width, height);
    }
    if (!d.target->isValid() || !d.target->bind()) {
        d.target.reset();
        d.release();
        return image;
    }
    std::vector<std::uint8_t> scratch;
    gl->glActiveTexture(GL_TEXTURE0);
    upload(gl, d.textures[0], GL_LUMINANCE, 1, picture.luma.data(), picture.lumaStride, picture.width, picture.height, scratch);
    gl->glActiveTexture(GL_TEXTURE1);
    upload(gl, d.textures[1], GL_LUMINANCE_ALPHA, 2, picture.chroma.data(), picture.chromaStride, picture.chromaWidth(),
           picture.chromaHeight(), scratch);

    DrawnRect rect = drawnRect(width, height, picture.width, picture.height, aspectFill);
    ConversionRecord record = conversionFor(picture, rect.width, rect.height);
    gl->glViewport(0, 0, width, height);
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    d.program->bind();
    d.program->setUniformValue("lumaPlane", 0);
    d.program->setUniformValue("chromaPlane", 1);
    d.program->setUniformValue("quad", rect.quad[0], rect.quad[1], rect.quad[2], rect.quad[3]);
    QMatrix3x3 matrix;
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            matrix(row, column) = record.matrix[column][row];
        }
    }
    d.program->setUniformValue("matrix", matrix);
    d.program->setUniformValue("offset", record.offset[0], record.offset[1], record.offset[2]);
    d.program->setUniformValue("footprint", record.footprint[0], record.footprint[1]);
    d.program->setUniformValue("taps", record.taps);
    gl->glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
    int location = d.program->attributeLocation("vertexIndex");
    d.program->enableAttributeArray(location);
    d.program->setAttributeBuffer(location, GL_FLOAT, 0, 1);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    d.program->disableAttributeArray(location);
    d.program->release();

    image = readBack(*d.target);
    d.target->release();
    d.release();
    return image;
}

Image GlVideoRenderer::scale(const Image& picture, ScalerPass pass, int width, int height, float amount) {
    if (picture.width < 1 || picture.height < 1 || picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height) {
        return {};
    }
    if (pass == ScalerPass::sharpen) {
        width = picture.width;
        height = picture.height;
    }
    if (width < 1 || height < 1) return {};
    Impl& d = *impl_;
    std::lock_guard guard(d.lock);
    if (!d.acquire()) {
        d.release();
        return {};
    }
    QOpenGLFunctions* gl = d.context->functions();
    if (!d.scalersTried) {
        d.scalersTried = true;
        const char* sources[3] = {kScalerCopyShader, kScalerSharpenShader, kScalerLanczosShader};
        for (int i = 0; i < 3; ++i) {
            auto program = std::make_unique<QOpenGLShaderProgram>();
            if (program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVideoVertexShader) &&
                program->addShaderFromSourceCode(QOpenGLShader::Fragment, sources[i]) && program->link()) {
                d.scalers[i] = std::move(program);
            } else {
                log::write("video", "an upscaler pass is off: its shader did not compile: " + program->log().toStdString());
            }
        }
        gl->glGenTextures(1, &d.pictureTexture);
    }
    QOpenGLShaderProgram* program = d.scalers[static_cast<int>(pass)].get();
    if (!program) {
        d.release();
        return {};
    }
    if (!d.scaleTarget || d.scaleTarget->width() != width || d.scaleTarget->height() != height) {
        d.scaleTarget = std::make_unique<QOpenGLFramebufferObject>(width, height);
    }
    if (!d.scaleTarget->isValid() || !d.scaleTarget->bind()) {
        d.scaleTarget.reset();
        d.release();
        return {};
    }
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, d.pictureTexture);
    // The copy filters linearly; the other passes read whole pixels at their centres.
    GLint filter = pass == ScalerPass::copy ? GL_LINEAR : GL_NEAREST;
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, picture.width, picture.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, picture.pixels.data());
    gl->glViewport(0, 0, width, height);
    program->bind();
    program->setUniformValue("picture", 0);
    program->setUniformValue("quad", -1.0f, -1.0f, 1.0f, 1.0f);
    if (pass != ScalerPass::copy) program->setUniformValue("size", static_cast<float>(picture.width), static_cast<float>(picture.height));
    if (pass == ScalerPass::sharpen) program->setUniformValue("amount", std::clamp(amount, 0.0f, 1.0f));
    gl->glBindBuffer(GL_ARRAY_BUFFER, d.vertexBuffer);
    int location = program->attributeLocation("vertexIndex");
    program->enableAttributeArray(location);
    program->setAttributeBuffer(location, GL_FLOAT, 0, 1);
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program->disableAttributeArray(location);
    program->release();
    Image image = readBack(*d.scaleTarget);
    d.scaleTarget->release();
    d.release();
    return image;
}

}  // namespace kn::render
