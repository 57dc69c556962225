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

    QImage drawn = d.target->toImage(true).convertToFormat(QImage::Format_RGB32);
    d.target->release();
    d.release();
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        auto row = reinterpret_cast<const std::uint32_t*>(drawn.constScanLine(y));
        std::copy_n(row, width, image.pixels.data() + static_cast<std::size_t>(y) * width);
    }
    return image;
}

}  // namespace kn::render
