#pragma once
// The codec's capture started ahead of the viewer's request, so that the first picture can go out as
// soon as the viewer asks for the screen codec. At most one waits in the process-wide slot, until a
// ScreenCodecHost takes it on its first showDisplay, a newer one replaces it, or 6 s pass. Its relay
// holds the newest frame until the new owner takes over and forwards every frame after that.
//
// startAhead, the slot, adoption and the 6-second end run on the main thread; the relay's deliver and
// noteStopped come from the capture's queue and hand over under the relay's lock, so no frame is lost
// or delivered twice.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "picture/codec/encoder/intra_bands.h"
#include "picture/codec/host/screen_codec_capture.h"

namespace kn {

class CaptureAhead {
public:
    class Relay {
    public:
        using Take = ScreenCodecCapture::FrameHook;
        void deliver(PictureRef picture, std::optional<std::vector<ScreenCodec::Rect>> dirty, std::optional<WindowList> windows);
        void noteStopped();
        // The new owner: its frame intake and its reaction to a stop. A held frame goes to `take` at once,
        // as a whole picture. Answers whether the capture stopped before and when its first frame came.
        struct Handover {
            bool stoppedEarly = false;
            std::optional<double> firstAt;
        };
        Handover adopt(Take take, std::function<void()> onStopped);
        std::function<void(int, int)> onFirst;  // the first frame's size while nobody takes frames

    private:
        std::mutex lock_;
        Take take_;
        std::function<void()> onStopped_;
        std::optional<std::pair<PictureRef, std::optional<WindowList>>> held_;
        bool stoppedEarly_ = false;
        std::optional<double> firstAt_;
    };

    std::shared_ptr<ScreenCodecCapture> capture;
    std::uint32_t display = 0;
    double density = 1;
    std::int64_t top = 60;
    bool ownColors = false;
    double asked = 0;
    std::shared_ptr<Relay> relay = std::make_shared<Relay>();
    std::shared_ptr<IntraBandCoder> intra;  // the coarse pass's coder, made ready for the first frame's size

    // The start's outcome, once known; `whenStarted` runs its function at once or when it is.
    void whenStarted(std::function<void(bool)> then);
    void noteStarted(bool ok);
    // Waits for the start, then stops the capture.
    void end();

    // The process-wide slot (main thread).
    static std::shared_ptr<CaptureAhead>& slot();

private:
    std::optional<bool> started_;
    std::vector<std::function<void(bool)>> waiting_;
};

}  // namespace kn
