#pragma once
// The picture upscaler: draws the remote picture at the window's size when that differs from the
// picture's own. Shrinking (to at most 0.95) runs a Lanczos shrink; enlarging ("smartUpscaling" on, at
// least 1 on both axes and 1.2 on one) runs a network's detail over a bicubic base, or Lanczos with
// sharpening. Otherwise it reports itself inactive and the view's own renderer shows the picture.
//
// There is no GPU here: every pass runs on the CPU (platform/render/scaling.h and the networks of
// upscaler_network.h), and "GPU time" is the CPU time of the same passes. Its drawing is an image of
// the drawable's size handed to `onDrawn`, which stands in for the layer.
//
// Threads: show(), dropPictures(), redraw(), setSize() run on any thread and touch shared state under
// `lock_`; drawing and the level machine run on the serial queue "kestrelon.upscaler"; onActive is
// called on the main queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "picture/codec/decoder/shared_surface.h"
#include "picture/pipeline/upscaler_network.h"
#include "platform/capture/source.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/render/render_math.h"
#include "platform/render/video_picture.h"

namespace kn {

// A picture the upscaler takes: a decoded two-plane video picture, or a codec picture's BGRA surface.
struct UpscalerPicture {
    render::VideoPictureRef video;
    std::shared_ptr<SharedSurface> surface;

    int width() const;
    int height() const;
    bool isVideo() const { return video != nullptr; }
    explicit operator bool() const { return video || surface; }
};

// A colour space as a picture carries it: a named one ("sRGB", "Display P3") or an ICC profile.
struct UpscalerColors {
    std::string name;                                      // empty for a profile
    std::shared_ptr<const std::vector<std::uint8_t>> icc;  // equal profiles share one
    static UpscalerColors named(std::string name) { return {std::move(name), nullptr}; }
    bool operator==(const UpscalerColors& other) const;
};

class PictureUpscaler : public std::enable_shared_from_this<PictureUpscaler> {
public:
    // A still picture with the colour space it is drawn in.
    struct Still : render::Image {
        UpscalerColors colors;
    };

    // What changed since the network last ran.
    struct Change {
        enum class Kind { part, all, none };
        Kind kind = Kind::all;
        int x = 0, y = 0, width = 0, height = 0;
        static Change all() { return {}; }
        static Change none() { return {Kind::none}; }
        static Change part(int x, int y, int w, int h) { return {Kind::part, x, y, w, h}; }
        bool operator==(const Change&) const = default;
    };
    enum class Method { metalFX, network, casLanczos };
    static const char* logName(Method method);

    // One weight set that passed the checks, as the upscaler runs it.
    struct Network {
        const UpscalerWeights::Network* weights = nullptr;
        std::string name;
        bool photo = false, video = false;
        int scale = 0;
        std::vector<int> channels;  // every layer's outputs
        int slices = 1;             // the most four-channel slices of a hidden layer's outputs
        int layers() const { return static_cast<int>(channels.size()); }
    };
    // The network of a weight set; none when the set fails a check.
    static std::optional<Network> makeNetwork(const UpscalerWeights::Network& set);

    // The objects every upscaler of the process shares: the networks and the records of levels found
    // too slow (key scale × 16 + level: the smallest work at which it was too slow, and when).
    struct Shared {
        bool mps = true;  // the Lanczos shrink is there
        std::mutex networkLock;
        bool networkTried = false;
        std::optional<std::vector<Network>> networkMade;
        std::map<int, std::pair<double, double>> slowWork;
    };
    static Shared& shared();
    // The networks, made on first use from the catalogue; none when no set passes.
    static const std::vector<Network>* networkParts();
    // The first level, from 0, that no record younger than 60 s says was too slow at this work or less.
    static int firstFastLevel(int scale, double work);
    static void noteSlow(int level, int scale, double work);

    // defaults: where "smartUpscaling" is read and watched (none: it reads true, its registered value).
    static std::shared_ptr<PictureUpscaler> make(UserDefaults* defaults = nullptr);
    ~PictureUpscaler();

    // Any thread: a new picture with the rectangles changed in it (picture pixels; none: all of it).
    void show(UpscalerPicture picture, std::optional<std::vector<capture::Rect>> changed);
    void dropPictures();
    void redraw();
    // Any thread: the drawable size in pixels and the fill mode, then a redraw.
    void setSize(render::PixelSize size, bool fill);

    // The still of a picture drawn as the upscaler would show it enlarged, at the shown size; none
    // when the picture is not shown enlarged. Synchronous, on the caller's thread, on a fresh upscaler.
    std::optional<Still> enlargedStill(const UpscalerPicture& picture);

    // The colour space a picture carries itself: the video picture's named one, or the surface's ICC
    // profile (the last profile seen is kept, so a stream of pictures shares one). None without either.
    static std::optional<UpscalerColors> pictureColorSpace(const UpscalerPicture& picture);
    // What a picture is drawn in: its own colour space, else Display P3 when its primaries are P3,
    // else sRGB.
    static UpscalerColors colorsFor(const UpscalerPicture& picture);
    // The colour space of the drawing (sRGB until a picture says otherwise); upscaler queue.
    const UpscalerColors& layerColors() const { return layerColors_; }
    // Upscaler queue: the drawing's colour space changed (before the drawing in it is handed on).
    std::function<void(const UpscalerColors&)> onColors;

    // Set by the owner: true when the upscaler starts covering the picture, false when it stops (main
    // queue); each drawing of the drawable's size (upscaler queue).
    std::function<void(bool)> onActive;
    std::function<void(const render::Image&)> onDrawn;
    // Set by the call's camera view: only the networks made for camera pictures.
    bool camera = false;
    // The draws time their own network work (tests that hand in times turn it off).
    bool timeDraws = true;
    // The enlarging passes of Lanczos with sharpening: on the CPU unless the owner gives the GL path's
    // (set before the first picture). A pass that gives an empty image falls back to the CPU.
    std::function<render::Image(const render::Image&, double amount)> sharpenPass;
    std::function<render::Image(const render::Image&, int, int)> lanczosPass;
    // The video picture's conversion to RGB at its own size ("upNV12"), likewise.
    std::function<render::Image(const render::VideoPicture&)> nv12Pass;

    // The level machine's entry: the network work of a draw took `ms` (upscaler queue).
    void noteNetworkTime(int level, const std::string& key, bool photoUsed, int scale, double work, double ms);

    // The pure steps, exposed for their callers and tests.
    static Change changeFromRectangles(const std::vector<capture::Rect>& rects, int width, int height);
    // The 16 × 16 blocks that differ, as a change (none: nothing differs; all: more than half).
    static Change compareBlocks(const render::Image& now, const render::Image& before);
    // The photo mask: one value per 8 × 8 block, 1 when the block has fewer than `limit` distinct
    // colours (each channel shifted right by `drop` bits), else 0.
    static std::vector<float> photoMaskOf(const render::Image& picture, int drop, int limit);
    // The network's detail (w·s × h·s) averaged over the area of one output pixel of a dw × dh draw.
    static float detailAt(const std::vector<float>& detail, int detailWidth, int detailHeight, double u, double v, double texelsX,
                          double texelsY);

    // State a test reads (upscaler queue, or after the queue ran).
    struct Levels {
        int networkLevel = 0, networkScale = 4;
        std::optional<int> restLevel;
        double networkBackoff = 60, networkRetryAt = 0;
        std::string networkKey;
        std::set<std::string> networkSettled, photoOff, movedBefore;
        std::map<std::string, int> networkLevels;
    };
    Levels levels() const;
    bool active() const { return active_; }
    std::string method() const { return method_; }
    Change networkChange() const { return networkChange_; }
    bool holdsTextures() const;
    dispatch::Queue& queue() { return *queue_; }
    // The networks this upscaler chooses among at its scale.
    std::vector<const Network*> networksForUpscaler() const;
    const Network* photoNetwork() const;
    bool photoNetworkInUse() const;
    Method chooseMethod(double factor) const;

private:
    explicit PictureUpscaler(UserDefaults* defaults);
    bool smartUpscaling() const;
    void drawNext();
    void draw(UpscalerPicture picture, bool fill, std::optional<std::vector<capture::Rect>> changes, render::PixelSize size);
    void becomeInactive();
    void becomeActive();
    void report(bool active);
    void present(render::Image& drawn, int W, int H, int ox, int oy);
    render::Image toImage(const UpscalerPicture& picture) const;
    static void lower(const UpscalerPicture& picture);
    static void raise(const UpscalerPicture& picture);
    bool shrink(const render::Image& rgb, int W, int H, int dw, int dh, double sx, double sy,
                const std::optional<std::vector<capture::Rect>>& changes, std::optional<std::pair<int, int>> shrunkFrom);
    bool enlarge(const render::Image& rgb, int W, int H, int dw, int dh, double sx, double sy);
    std::optional<render::Image> drawingStep(Method method, const render::Image& rgb, int dw, int dh);
    std::string configurationKey() const;
    void chooseLevel(const std::string& key, int w, int h, int dw, int dh, double sx, double sy);
    bool moving(double now) const;
    void leaveRestLevel();
    void armRestCheck();
    void checkRest();
    void noteDrawn();
    void releaseAtRest();
    std::optional<Still> drawStill(const UpscalerPicture& picture, int width, int height);

    UserDefaults* defaults_;
    UserDefaults::Observation settingWatch_;
    std::shared_ptr<dispatch::Queue> queue_;

    // Under lock_.
    mutable std::mutex lock_;
    UpscalerPicture pending_, last_;
    bool drawing_ = false;
    render::PixelSize size_;
    bool fill_ = false;
    std::optional<std::vector<capture::Rect>> changedSinceDrawn_;
    double lastArrival_ = 0, arrivalGap_ = 0;

    // The queue's.
    bool active_ = false;
    bool sourceIsVideo_ = false;
    UpscalerColors layerColors_ = UpscalerColors::named("sRGB");
    Change networkChange_;
    std::optional<std::vector<capture::Rect>> changedSinceNetwork_;
    std::optional<render::Image> previous_, shrunk_;
    std::optional<std::pair<int, int>> shrunkFrom_;
    std::vector<float> detail_, detailPhoto_;
    int detailWidth_ = 0, detailHeight_ = 0;
    std::optional<std::string> detailMadeWith_;
    bool photoUsed_ = false;
    Levels lv_;
    double networkWork_ = 0;
    int networkWarm_ = 0;
    double networkTimedFrom_ = 0;
    std::string networkNoted_;
    std::vector<double> networkTimes_;
    // The time the convolutions of the current draw took. Only they are timed: the bicubic base is
    // drawn whatever the level, and the fallback past the last level costs more here than it does
    // on a graphics card, so timing the whole draw would step down from a cheaper drawing to a dearer one.
    double networkMs_ = 0;
    bool restCheck_ = false, restCheckWaits_ = false, releasedAtRest_ = false;
    double lastDrawnAt_ = 0;
    std::string method_;
    bool settingSeen_ = true;

    // Main queue.
    bool reported_ = false;
};

}  // namespace kn
