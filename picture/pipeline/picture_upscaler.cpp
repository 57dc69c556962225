#include "picture/pipeline/picture_upscaler.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "picture/capture/screen_capturer.h"
#include "picture/pipeline/sync_clock.h"
#include "picture/pipeline/upscaler_choice.h"
#include "platform/log/log.h"
#include "platform/render/scaling.h"

namespace kn {

namespace {

constexpr std::size_t kMostChanged = 64;
constexpr const char* kSetting = "smartUpscaling";
constexpr double kSharpenAmount = 0.6;

// Appends the new rectangles unless the two lists together pass 64; an absent side makes all changed.
void merge(std::optional<std::vector<capture::Rect>>& into, const std::optional<std::vector<capture::Rect>>& changed) {
    if (!changed || !into || into->size() + changed->size() > kMostChanged) {
        into.reset();
        return;
    }
    into->insert(into->end(), changed->begin(), changed->end());
}

int roundHalfAway(double v) { return static_cast<int>(std::round(v)); }

render::Image blackImage(int w, int h) {
    return render::Image{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0xff000000u)};
}

float bilinear(const std::vector<float>& plane, int w, int h, double x, double y) {
    // x, y in texel units with centres on whole numbers; edges clamped.
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        return plane[static_cast<std::size_t>(std::clamp(py, 0, h - 1)) * w + static_cast<std::size_t>(std::clamp(px, 0, w - 1))];
    };
    return static_cast<float>((at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) + (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy);
}

}  // namespace

int UpscalerPicture::width() const { return video ? video->width : surface ? static_cast<int>(surface->width()) : 0; }
int UpscalerPicture::height() const { return video ? video->height : surface ? static_cast<int>(surface->height()) : 0; }

const char* PictureUpscaler::logName(Method method) {
    switch (method) {
    case Method::metalFX: return "MetalFX";
    case Method::network: return "network";
    case Method::casLanczos: return "Lanczos + sharpening";
    }
    return "";
}

std::shared_ptr<PictureUpscaler> PictureUpscaler::make(UserDefaults* defaults) {
    std::shared_ptr<PictureUpscaler> upscaler(new PictureUpscaler(defaults));
    if (defaults) {
        std::weak_ptr<PictureUpscaler> weak = upscaler;
        upscaler->settingWatch_ = defaults->observe(kSetting, [weak] {
            auto self = weak.lock();
            if (!self) return;
            bool now = self->smartUpscaling();
            if (now == self->settingSeen_) return;
            self->settingSeen_ = now;
            self->redraw();
        });
    }
    return upscaler;
}

PictureUpscaler::PictureUpscaler(UserDefaults* defaults)
    : defaults_(defaults), queue_(dispatch::makeSerialQueue("kestrelon.upscaler")) {
    settingSeen_ = smartUpscaling();
}

PictureUpscaler::~PictureUpscaler() {
    settingWatch_.cancel();
    lower(pending_);
    lower(last_);
}

bool PictureUpscaler::smartUpscaling() const {
    // Registered as on among the session settings; a defaults object without that registration reads it so.
    if (!defaults_ || !defaults_->object(kSetting)) return true;
    return defaults_->boolean(kSetting);
}

void PictureUpscaler::raise(const UpscalerPicture& picture) {
    if (!picture.video && picture.surface) picture.surface->incrementUseCount();
}

void PictureUpscaler::lower(const UpscalerPicture& picture) {
    if (!picture.video && picture.surface) picture.surface->decrementUseCount();
}

void PictureUpscaler::show(UpscalerPicture picture, std::optional<std::vector<capture::Rect>> changed) {
    if (!picture) return;
    raise(picture);
    raise(picture);
    double now = SyncClock::mediaNow();
    UpscalerPicture oldPending, oldLast;
    bool wasDrawing;
    {
        std::lock_guard guard(lock_);
        oldPending = std::exchange(pending_, picture);
        oldLast = std::exchange(last_, picture);
        wasDrawing = std::exchange(drawing_, true);
        merge(changedSinceDrawn_, changed);
        if (lastArrival_ > 0 && now - lastArrival_ < 0.25) {
            double gap = now - lastArrival_;
            arrivalGap_ = arrivalGap_ == 0 ? gap : 0.1 * gap + 0.9 * arrivalGap_;
        }
        lastArrival_ = now;
    }
    lower(oldPending);
    lower(oldLast);
    if (!wasDrawing) {
        std::weak_ptr<PictureUpscaler> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->drawNext();
        });
    }
}

void PictureUpscaler::dropPictures() {
    UpscalerPicture pending, last;
    {
        std::lock_guard guard(lock_);
        pending = std::exchange(pending_, {});
        last = std::exchange(last_, {});
        changedSinceDrawn_.reset();
    }
    lower(pending);
    lower(last);
    std::weak_ptr<PictureUpscaler> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->becomeInactive();
    });
}

void PictureUpscaler::redraw() {
    UpscalerPicture last, oldPending;
    bool wasDrawing;
    {
        std::lock_guard guard(lock_);
        if (!last_) return;
        last = last_;
        raise(last);
        oldPending = std::exchange(pending_, last);
        changedSinceDrawn_.reset();
        wasDrawing = std::exchange(drawing_, true);
    }
    lower(oldPending);
    if (!wasDrawing) {
        std::weak_ptr<PictureUpscaler> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->drawNext();
        });
    }
}

void PictureUpscaler::setSize(render::PixelSize size, bool fill) {
    {
        std::lock_guard guard(lock_);
        size_ = size;
        fill_ = fill;
    }
    redraw();
}

void PictureUpscaler::drawNext() {
    UpscalerPicture picture;
    render::PixelSize size;
    bool fill;
    std::optional<std::vector<capture::Rect>> changes;
    {
        std::lock_guard guard(lock_);
        if (!pending_) {
            drawing_ = false;
            return;
        }
        picture = std::exchange(pending_, {});
        size = size_;
        fill = fill_;
        changes = std::exchange(changedSinceDrawn_, std::vector<capture::Rect>{});
    }
    draw(picture, fill, std::move(changes), size);
    // Every pass ran on this thread: the picture's hold ends with the draw.
    lower(picture);
    // One picture per turn, so that other work on the queue interleaves.
    std::weak_ptr<PictureUpscaler> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock()) self->drawNext();
    });
}

render::Image PictureUpscaler::toImage(const UpscalerPicture& picture) const {
    if (picture.video) {
        if (picture.video->planes != 2) return {};
        if (nv12Pass) {
            render::Image converted = nv12Pass(*picture.video);
            if (!converted.pixels.empty()) return converted;
        }
        return render::convertPicture(*picture.video);
    }
    if (!picture.surface) return {};
    SharedSurface& surface = *picture.surface;
    const int w = static_cast<int>(surface.width()), h = static_cast<int>(surface.height());
    render::Image image{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h)};
    surface.lockForReading();
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = surface.row(y);
        std::uint32_t* out = image.pixels.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) out[x] = row[x] | 0xff000000u;
    }
    surface.unlockForReading();
    return image;
}

void PictureUpscaler::draw(UpscalerPicture picture, bool fill, std::optional<std::vector<capture::Rect>> changes, render::PixelSize size) {
    auto shrunkFrom = std::exchange(shrunkFrom_, std::nullopt);
    merge(changedSinceNetwork_, changes);
    const int w = picture.width(), h = picture.height(), W = size.width, H = size.height;
    UpscalerChoice choice = chooseUpscaling(w, h, W, H, fill, smartUpscaling(), shared().mps);
    if (choice.kind == UpscalerChoice::Kind::inactive) {
        becomeInactive();
        return;
    }
    UpscalerColors colors = colorsFor(picture);
    if (!(colors == layerColors_)) {
        layerColors_ = std::move(colors);
        if (onColors) onColors(layerColors_);
    }
    sourceIsVideo_ = picture.isVideo();
    render::Image rgb = toImage(picture);
    if (rgb.pixels.empty()) {
        if (!sourceIsVideo_) becomeInactive();
        return;
    }
    bool drawn = choice.kind == UpscalerChoice::Kind::shrink
                     ? shrink(rgb, W, H, choice.drawnWidth, choice.drawnHeight, choice.sx, choice.sy, changes, shrunkFrom)
                     : enlarge(rgb, W, H, choice.drawnWidth, choice.drawnHeight, choice.sx, choice.sy);
    if (!drawn) return;
    becomeActive();
    noteDrawn();
}

void PictureUpscaler::present(render::Image& drawn, int W, int H, int ox, int oy) {
    if (!onDrawn) return;
    if (drawn.width == W && drawn.height == H) {
        onDrawn(drawn);
        return;
    }
    render::Image layer = blackImage(W, H);
    // oy counts from the bottom, as the quad does; rows here count from the top.
    const int top = H - oy - drawn.height;
    for (int y = 0; y < drawn.height; ++y) {
        int ty = top + y;
        if (ty < 0 || ty >= H) continue;
        for (int x = 0; x < drawn.width; ++x) {
            int tx = ox + x;
            if (tx >= 0 && tx < W) layer.pixels[static_cast<std::size_t>(ty) * W + tx] = drawn.pixels[static_cast<std::size_t>(y) * drawn.width + x];
        }
    }
    onDrawn(layer);
}

bool PictureUpscaler::shrink(const render::Image& rgb, int W, int H, int dw, int dh, double sx, double sy,
                             const std::optional<std::vector<capture::Rect>>& changes, std::optional<std::pair<int, int>> shrunkFrom) {
    const int w = rgb.width, h = rgb.height;
    bool reused = shrunk_ && shrunk_->width == dw && shrunk_->height == dh;
    if (!reused) shrunk_ = blackImage(dw, dh);
    bool partial = false;
    if (reused && changes && shrunkFrom == std::make_pair(w, h)) {
        struct Area {
            int x0, y0, x1, y1;
        };
        std::vector<Area> areas;
        long long total = 0;
        const double mx = 4 / sx + 2, my = 4 / sy + 2;
        for (const capture::Rect& r : *changes) {
            if (r.empty()) continue;
            Area a{std::max(0, static_cast<int>(std::floor(sx * (r.x - mx)))), std::max(0, static_cast<int>(std::floor(sy * (r.y - my)))),
                   std::min(dw, static_cast<int>(std::ceil(sx * (r.x + r.width + mx)))),
                   std::min(dh, static_cast<int>(std::ceil(sy * (r.y + r.height + my))))};
            if (a.x0 >= a.x1 || a.y0 >= a.y1) continue;
            total += static_cast<long long>(a.x1 - a.x0) * (a.y1 - a.y0);
            areas.push_back(a);
        }
        if (2 * total < static_cast<long long>(dw) * dh) {
            partial = true;
            for (const Area& a : areas) render::lanczosShrinkArea(rgb, *shrunk_, a.x0, a.y0, a.x1, a.y1);
        }
    }
    if (!partial) shrunk_ = render::lanczosShrink(rgb, dw, dh);
    if (shrunk_->pixels.empty()) {
        shrunk_.reset();
        return false;
    }
    present(*shrunk_, W, H, (W - dw) / 2, (H - dh) / 2);
    if (method_ != "Lanczos, smaller") {
        method_ = "Lanczos, smaller";
        log::write("viewer", "smart upscaling with Lanczos, smaller");
    }
    shrunkFrom_ = std::make_pair(w, h);
    return true;
}

std::string PictureUpscaler::configurationKey() const {
    return fmt::format("{}|{}|{}|{}|{}", lv_.networkKey, lv_.networkScale, lv_.networkLevel, "true", photoNetworkInUse() ? "true" : "false");
}

void PictureUpscaler::chooseLevel(const std::string& key, int w, int h, int dw, int dh, double sx, double sy) {
    double now = SyncClock::mediaNow();
    if (key == lv_.networkKey) {
        if (lv_.networkRetryAt > 0 && now >= lv_.networkRetryAt) {
            lv_.networkRetryAt = 0;
            lv_.restLevel.reset();
            lv_.networkLevels.clear();
            lv_.networkSettled.clear();
            lv_.photoOff.clear();
            lv_.networkLevel = firstFastLevel(lv_.networkScale, networkWork_);
            networkTimes_.clear();
            networkWarm_ = 0;
            networkTimedFrom_ = now + 3;
        }
        return;
    }
    lv_.networkKey = key;
    networkWork_ = static_cast<double>(w) * h * 16 + static_cast<double>(dw) * dh;
    lv_.networkScale = std::min(sx, sy) >= 2.05 ? 4 : 2;
    auto known = lv_.networkLevels.find(key);
    lv_.networkLevel = known != lv_.networkLevels.end() ? known->second : firstFastLevel(lv_.networkScale, networkWork_);
    lv_.restLevel.reset();
    networkTimes_.clear();
    networkWarm_ = 0;
    networkTimedFrom_ = now + 3;
}

bool PictureUpscaler::enlarge(const render::Image& rgb, int W, int H, int dw, int dh, double sx, double sy) {
    const int w = rgb.width, h = rgb.height;
    chooseLevel(fmt::format("{}x{}>{}x{}{}", w, h, dw, dh, sourceIsVideo_ ? " video" : ""), w, h, dw, dh, sx, sy);
    double now = SyncClock::mediaNow();
    if (lv_.restLevel && !moving(now)) leaveRestLevel();
    Method method = chooseMethod(std::min(sx, sy));
    const bool previousFits = previous_ && previous_->width == w && previous_->height == h;
    if (method == Method::network) {
        std::string key = configurationKey();
        if (!sourceIsVideo_ && changedSinceNetwork_ && detailMadeWith_ == key && previousFits) {
            networkChange_ = changeFromRectangles(*changedSinceNetwork_, w, h);
        } else if (detailMadeWith_ != key || !previousFits || !networkParts()) {
            networkChange_ = Change::all();
        } else {
            networkChange_ = compareBlocks(rgb, *previous_);
        }
        changedSinceNetwork_.reset();
        if (releasedAtRest_) {
            releasedAtRest_ = false;
            networkWarm_ = 0;
            networkTimedFrom_ = now + 3;
        }
    }
    networkMs_ = 0;
    std::optional<render::Image> drawn = drawingStep(method, rgb, dw, dh);
    if (!drawn && method != Method::casLanczos) {
        method = Method::casLanczos;
        drawn = drawingStep(method, rgb, dw, dh);
    }
    if (!drawn) return false;
    const double ms = networkMs_;
    present(*drawn, W, H, (W - dw) / 2, (H - dh) / 2);
    if (method_ != logName(method)) {
        method_ = logName(method);
        log::write("viewer", fmt::format("smart upscaling with {}", method_));
    }
    if (method != Method::network) return true;
    auto list = networksForUpscaler();
    std::string described = lv_.networkLevel < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(lv_.networkLevel)]->name : "?";
    if (described != networkNoted_) {
        networkNoted_ = described;
        if (detailedLogging) log::write("viewer", fmt::format("smart upscaling network {}", described));
    }
    if (networkChange_.kind != Change::Kind::none) {
        // Keep what the network worked on for the next comparison, then time the work.
        if (previousFits && networkChange_.kind == Change::Kind::part) {
            for (int y = networkChange_.y; y < networkChange_.y + networkChange_.height; ++y) {
                std::copy_n(rgb.pixels.begin() + static_cast<std::ptrdiff_t>(y) * w + networkChange_.x, networkChange_.width,
                            previous_->pixels.begin() + static_cast<std::ptrdiff_t>(y) * w + networkChange_.x);
            }
        } else {
            previous_ = rgb;
        }
        if (ms > 0 && timeDraws) {
            std::weak_ptr<PictureUpscaler> weak = weak_from_this();
            queue_->async([weak, level = lv_.networkLevel, key = lv_.networkKey, photo = photoUsed_, scale = lv_.networkScale,
                           work = networkWork_, ms] {
                if (auto self = weak.lock()) self->noteNetworkTime(level, key, photo, scale, work, ms);
            });
        }
    }
    detailMadeWith_ = configurationKey();
    changedSinceNetwork_ = sourceIsVideo_ ? std::nullopt : std::optional<std::vector<capture::Rect>>(std::vector<capture::Rect>{});
    return true;
}

std::optional<render::Image> PictureUpscaler::drawingStep(Method method, const render::Image& rgb, int dw, int dh) {
    if (method == Method::metalFX) return std::nullopt;
    if (method == Method::casLanczos) {
        render::Image sharpened = sharpenPass ? sharpenPass(rgb, kSharpenAmount) : render::Image{};
        if (sharpened.pixels.empty()) sharpened = render::sharpen(rgb, kSharpenAmount);
        const render::Image& source = sharpened.pixels.empty() ? rgb : sharpened;
        render::Image out = lanczosPass ? lanczosPass(source, dw, dh) : render::Image{};
        if (out.pixels.empty()) out = render::lanczosEnlarge(source, dw, dh);
        if (out.pixels.empty()) return std::nullopt;
        return out;
    }
    if (!networkParts()) return std::nullopt;
    auto list = networksForUpscaler();
    if (lv_.networkLevel >= static_cast<int>(list.size())) return std::nullopt;
    const Network& network = *list[static_cast<std::size_t>(lv_.networkLevel)];
    const int w = rgb.width, h = rgb.height, s = network.scale;
    const bool reuse = networkChange_.kind == Change::Kind::none;
    const std::size_t detailSize = static_cast<std::size_t>(w) * s * h * s;
    auto run = [&](const Network& n, std::vector<float>& out) -> bool {
        // A set of zeros adds nothing: no convolution runs and no detail is kept (at ×4 a 1080p
        // picture's detail would take 133 MB).
        if (n.weights->isZero()) {
            out = {};
            return true;
        }
        if (reuse) return out.size() == detailSize;
        if (out.size() != detailSize || detailWidth_ != w * s) out.assign(detailSize, 0.0f);
        PixelArea area{0, 0, w, h};
        if (networkChange_.kind == Change::Kind::part) {
            area = networkArea({networkChange_.x, networkChange_.y, networkChange_.width, networkChange_.height}, n.layers(), w, h);
        }
        auto started = std::chrono::steady_clock::now();
        runNetwork(rgb, *n.weights, area, out);
        networkMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        return true;
    };
    if (!run(network, detail_)) return std::nullopt;
    detailWidth_ = w * s;
    detailHeight_ = h * s;
    const bool photo = photoNetworkInUse();
    const bool maskAllowed = !(camera && !list.empty() && list.front()->video) && (lv_.networkScale == 4 || (photo && !sourceIsVideo_));
    const Network* photoSet = maskAllowed && photo ? photoNetwork() : nullptr;
    if (photoSet && photoSet->scale != s) photoSet = nullptr;
    const bool photoOn = photoSet && run(*photoSet, detailPhoto_);
    photoUsed_ = photoOn;
    render::Image out = render::bicubic(rgb, dw, dh);
    if (out.pixels.empty()) return std::nullopt;
    // Zero detail everywhere: the compose draws the bicubic base alone, and the mask that would
    // weigh the two details is not needed.
    const bool detailZero = network.weights->isZero(), photoZero = !photoOn || photoSet->weights->isZero();
    if (detailZero && photoZero) return out;
    std::optional<std::vector<float>> mask;
    if (maskAllowed) mask = sourceIsVideo_ ? photoMaskOf(rgb, 3, 24) : photoMaskOf(rgb, 0, 40);
    const int mw = (w + 7) / 8, mh = (h + 7) / 8;
    const double texelsX = static_cast<double>(detailWidth_) / dw, texelsY = static_cast<double>(detailHeight_) / dh;
    for (int y = 0; y < dh; ++y) {
        double v = (y + 0.5) / dh;
        for (int x = 0; x < dw; ++x) {
            double u = (x + 0.5) / dw;
            float d = 0;
            float main = detailAt(detail_, detailWidth_, detailHeight_, u, v, texelsX, texelsY);
            if (mask) {
                float m = bilinear(*mask, mw, mh, u * w / 8 - 0.5, v * h / 8 - 0.5);
                if (m > 0) d += main * m;
                if (photoOn && m < 1) d += detailAt(detailPhoto_, detailWidth_, detailHeight_, u, v, texelsX, texelsY) * (1 - m);
            } else {
                d = main;
            }
            std::uint32_t& p = out.pixels[static_cast<std::size_t>(y) * dw + x];
            int add = static_cast<int>(std::lround(d * 255.0f));
            auto channel = [&](int shift) { return static_cast<std::uint32_t>(std::clamp(static_cast<int>((p >> shift) & 0xff) + add, 0, 255)) << shift; };
            p = 0xff000000u | channel(16) | channel(8) | channel(0);
        }
    }
    return out;
}

float PictureUpscaler::detailAt(const std::vector<float>& detail, int dW, int dH, double u, double v, double texelsX, double texelsY) {
    if (detail.empty() || dW < 1 || dH < 1) return 0;
    if (texelsX <= 1 && texelsY <= 1) return bilinear(detail, dW, dH, u * dW - 0.5, v * dH - 0.5);
    // The mean over the pixel's area with two taps per axis.
    struct Tap {
        double at, weight;
    };
    auto taps = [](double pos, double texels, Tap out[2]) {
        double span = std::clamp(texels, 1.0, 2.0);
        double lo = pos - span / 2, first = std::floor(lo), hi = lo + span;
        double w0 = first + 1 - lo, w1 = std::min(hi, first + 2) - (first + 1), w2 = std::max(0.0, hi - (first + 2));
        out[0] = {first + 0.5 + (w0 + w1 > 0 ? w1 / (w0 + w1) : 0), w0 + w1};
        out[1] = {first + 2.5, w2};
        return span;
    };
    Tap tx[2], ty[2];
    double spanX = taps(u * dW, texelsX, tx), spanY = taps(v * dH, texelsY, ty);
    double sum = 0;
    for (const Tap& a : ty) {
        for (const Tap& b : tx) {
            if (a.weight <= 0 || b.weight <= 0) continue;
            // Texel centres sit on .5 here; the sampler's centres on whole numbers.
            sum += a.weight * b.weight * bilinear(detail, dW, dH, b.at - 0.5, a.at - 0.5);
        }
    }
    return static_cast<float>(sum / (spanX * spanY));
}

PictureUpscaler::Change PictureUpscaler::changeFromRectangles(const std::vector<capture::Rect>& rects, int width, int height) {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (const capture::Rect& r : rects) {
        if (r.empty()) continue;
        if (!any) {
            x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
            any = true;
        } else {
            x0 = std::min(x0, r.x), y0 = std::min(y0, r.y), x1 = std::max(x1, r.x + r.width), y1 = std::max(y1, r.y + r.height);
        }
    }
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, width), y1 = std::min(y1, height);
    if (!any || x1 <= x0 || y1 <= y0) return Change::none();
    long long area = static_cast<long long>(x1 - x0) * (y1 - y0);
    if (static_cast<long long>(width) * height < 2 * area) return Change::all();
    return Change::part(x0, y0, x1 - x0, y1 - y0);
}

PictureUpscaler::Change PictureUpscaler::compareBlocks(const render::Image& now, const render::Image& before) {
    const int w = now.width, h = now.height;
    if (before.width != w || before.height != h) return Change::all();
    int left = w, top = h, right = -1, bottom = -1;
    for (int by = 0; by < h; by += 16) {
        for (int bx = 0; bx < w; bx += 16) {
            bool differs = false;
            for (int y = by; y < std::min(by + 16, h) && !differs; ++y) {
                const std::uint32_t* a = now.pixels.data() + static_cast<std::size_t>(y) * w;
                const std::uint32_t* b = before.pixels.data() + static_cast<std::size_t>(y) * w;
                for (int x = bx; x < std::min(bx + 16, w); ++x) {
                    if ((a[x] ^ b[x]) & 0x00ffffffu) {
                        differs = true;
                        break;
                    }
                }
            }
            if (!differs) continue;
            left = std::min(left, bx), top = std::min(top, by), right = std::max(right, bx + 15), bottom = std::max(bottom, by + 15);
        }
    }
    if (right < left) return Change::none();
    right = std::min(w - 1, right), bottom = std::min(h - 1, bottom);
    int width = right - left + 1, height = bottom - top + 1;
    if (static_cast<long long>(w) * h < 2LL * width * height) return Change::all();
    return Change::part(left, top, width, height);
}

std::vector<float> PictureUpscaler::photoMaskOf(const render::Image& picture, int drop, int limit) {
    const int w = picture.width, h = picture.height, mw = (w + 7) / 8, mh = (h + 7) / 8;
    std::vector<float> mask(static_cast<std::size_t>(mw) * mh, 0.0f);
    std::vector<std::uint32_t> seen;
    seen.reserve(64);
    for (int my = 0; my < mh; ++my) {
        for (int mx = 0; mx < mw; ++mx) {
            seen.clear();
            for (int y = my * 8; y < std::min(my * 8 + 8, h); ++y) {
                for (int x = mx * 8; x < std::min(mx * 8 + 8, w); ++x) {
                    std::uint32_t p = picture.at(x, y);
                    std::uint32_t c = (((p >> 16) & 0xff) >> drop) << 16 | (((p >> 8) & 0xff) >> drop) << 8 | ((p & 0xff) >> drop);
                    if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
                }
            }
            mask[static_cast<std::size_t>(my) * mw + mx] = static_cast<int>(seen.size()) < limit ? 1.0f : 0.0f;
        }
    }
    return mask;
}

void PictureUpscaler::becomeInactive() {
    if (!active_) return;
    active_ = false;
    report(false);
}

void PictureUpscaler::becomeActive() {
    if (active_) return;
    active_ = true;
    // The first picture is already drawn: the owner may uncover the layer.
    std::weak_ptr<PictureUpscaler> weak = weak_from_this();
    queue_->async([weak] {
        if (auto self = weak.lock(); self && self->active_) self->report(true);
    });
}

void PictureUpscaler::report(bool active) {
    std::weak_ptr<PictureUpscaler> weak = weak_from_this();
    dispatch::mainQueue().async([weak, active] {
        auto self = weak.lock();
        if (!self || self->reported_ == active) return;
        self->reported_ = active;
        if (self->onActive) self->onActive(active);
    });
}

bool UpscalerColors::operator==(const UpscalerColors& other) const {
    if (name != other.name) return false;
    if (icc == other.icc) return true;
    return icc && other.icc && *icc == *other.icc;
}

std::optional<UpscalerColors> PictureUpscaler::pictureColorSpace(const UpscalerPicture& picture) {
    if (picture.video) {
        if (picture.video->colorSpace && !picture.video->colorSpace->empty()) return UpscalerColors::named(*picture.video->colorSpace);
        return std::nullopt;
    }
    if (!picture.surface || picture.surface->icc().empty()) return std::nullopt;
    // One profile kept for the process: the pictures of a stream all carry the same one.
    static std::mutex cacheLock;
    static std::shared_ptr<const std::vector<std::uint8_t>> cached;
    std::lock_guard guard(cacheLock);
    if (!cached || *cached != picture.surface->icc()) cached = std::make_shared<const std::vector<std::uint8_t>>(picture.surface->icc());
    return UpscalerColors{{}, cached};
}

UpscalerColors PictureUpscaler::colorsFor(const UpscalerPicture& picture) {
    if (auto own = pictureColorSpace(picture)) return *own;
    if (picture.video && picture.video->primaries == render::kPrimariesP3) return UpscalerColors::named("Display P3");
    return UpscalerColors::named("sRGB");
}

std::optional<PictureUpscaler::Still> PictureUpscaler::enlargedStill(const UpscalerPicture& picture) {
    int W, H;
    bool fill;
    {
        std::lock_guard guard(lock_);
        W = size_.width, H = size_.height;
        fill = fill_;
    }
    const int w = picture.width(), h = picture.height();
    if (w <= 1 || h <= 1 || W < 2 || H < 2) return std::nullopt;
    if (!fill) {
        double s = std::min(static_cast<double>(W) / w, static_cast<double>(H) / h);
        W = roundHalfAway(w * s);
        H = roundHalfAway(h * s);
    }
    if (!smartUpscaling()) return std::nullopt;
    double sx = static_cast<double>(W) / w, sy = static_cast<double>(H) / h;
    if (std::min(sx, sy) < 1 || std::max(sx, sy) < 1.2) return std::nullopt;
    auto fresh = make(nullptr);
    fresh->camera = camera;
    fresh->sharpenPass = sharpenPass;
    fresh->lanczosPass = lanczosPass;
    fresh->nv12Pass = nv12Pass;
    return fresh->drawStill(picture, W, H);
}

std::optional<PictureUpscaler::Still> PictureUpscaler::drawStill(const UpscalerPicture& picture, int width, int height) {
    raise(picture);
    struct Lower {
        const UpscalerPicture& picture;
        ~Lower() { PictureUpscaler::lower(picture); }
    } lowerOnExit{picture};
    sourceIsVideo_ = picture.isVideo();
    render::Image rgb = toImage(picture);
    if (rgb.pixels.empty()) return std::nullopt;
    double f = std::min(static_cast<double>(width) / rgb.width, static_cast<double>(height) / rgb.height);
    lv_.networkScale = f >= 2.05 ? 4 : 2;
    lv_.networkLevel = 0;
    auto drawn = drawingStep(chooseMethod(f), rgb, width, height);
    if (!drawn) drawn = drawingStep(Method::casLanczos, rgb, width, height);
    if (!drawn) return std::nullopt;
    return Still{std::move(*drawn), colorsFor(picture)};
}

}  // namespace kn
