#pragma once
// The private picture of one display for one viewer: the codec capture feeding the tile encoder. The
// host decides the capture scale, starts and restarts the capture (its start, stop and filter refresh
// chained so they never overlap), watches that pictures arrive, reports trouble to its owner, takes
// over a capture started ahead and writes the diagnostics line.
//
// All state lives on the main thread; the capture's and the encoder's hooks hop there and hold the host
// weakly. Settings for the encoder go through the encoder's serial queue in call order.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "picture/codec/encoder/screen_codec_encoder.h"
#include "picture/codec/host/capture_ahead.h"
#include "picture/codec/host/picture_codec.h"
#include "picture/codec/host/process_cpu.h"
#include "picture/codec/host/screen_codec_capture.h"
#include "picture/coders/piece_encoder.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class ScreenCodecHost final : public ScreenCodec::PictureCodec, public std::enable_shared_from_this<ScreenCodecHost> {
public:
    struct Hooks {
        std::function<void(CodecBytes)> send;
        std::function<std::int64_t()> buffered;
        std::function<void(double)> sendProbe;
        // Pieces in place of tiles when above 0: the session's piece format, the kind of the moving
        // area's video (none: the area stays pieces) and a fresher reading of the queued bytes.
        int piecesFormat = 0;
        std::optional<ScreenCodec::IntraKind> piecesVideo = std::nullopt;
        std::function<std::int64_t()> bufferedNow = nullptr;
    };
    // How the host reaches the computer: the capture it makes, the geometry of a display (0: the main
    // display), the user activity that wakes a sleeping display. Tests put fakes here.
    struct Environment {
        std::function<std::shared_ptr<ScreenCodecCapture>()> makeCapture;
        std::function<DisplayGeometry(std::uint32_t)> geometry;
        std::function<void()> declareUserActivity;
        // The coder of the piece codec's moving area; unset: the area stays pieces.
        std::function<std::unique_ptr<PieceEncoder::VideoCoder>(ScreenCodec::IntraKind)> makePieceVideoCoder = nullptr;
        // The intra coders of the coarse pass and of exact bands; unset: coarse tiles stay tiles.
        std::function<std::shared_ptr<IntraBandCoder>(ScreenCodec::IntraKind, std::shared_ptr<IntraBandCoder>)> makeIntraEncoder;
        std::function<std::optional<CodedIntraPicture>(const std::uint8_t*, std::size_t, const IntraBand&)> packBandLZMA;
        // The coarse pass's coder that a capture ahead prepares (HEVC with a hardware HEVC coder, else
        // H.264); unset: none is prepared.
        std::function<std::shared_ptr<IntraBandCoder>()> makeAheadEncoder;
    };
    static Environment systemEnvironment();

    static std::shared_ptr<ScreenCodecHost> make(Hooks hooks, Environment environment = systemEnvironment());

    // Starts the codec's capture ahead of the viewer's request (display 0: the main display); the first
    // host whose display, scale, rate and colours match takes it over.
    static void startAhead(std::uint32_t displayID, ScreenCodec::ViewSizeArg viewSize, bool reduce, bool ownColors,
                           double density, Environment environment = systemEnvironment());
    // Back to the full frame rate; a started capture starts again with it.
    void restoreFullRate();
    ~ScreenCodecHost() override;

    // Told true when restarts reach 4, false when the picture comes again or stops.
    std::function<void(bool)> onTrouble;

    // --- The picture codec's operations ---
    void showDisplay(std::uint32_t displayID, ScreenCodec::ViewSizeArg viewSize, double scale) override;
    void stopPicture() override;
    void refreshExclusions(std::function<void()> completion) override;
    void setViewSize(ScreenCodec::ViewSizeArg size) override;
    std::pair<std::int64_t, double> takeLag() override;
    void probeAcked(double timestamp) override;
    void receiveViewerData(CodecView message) override;
    void noteRoundTrip(double seconds) override;
    void setLinkBits(double bitsPerSecond) override;
    void setRateCap(double bytesPerSecond) override;
    void setSlow(bool slow) override;
    void setHidden(bool hidden) override;
    void setPaused(bool paused) override;
    void setColorMode(const std::string& mode) override;
    void setOwnColors(bool own) override;
    void setLAN(bool lan) override;
    void setRelayed(bool relayed) override;
    void setLanes(bool lanes) override;
    void setOwnConnection(bool paces) override;
    void setRoundTripSource(std::function<std::optional<std::pair<double, double>>()> source) override;
    void setQuarters(bool on) override;
    void setScrollBack(bool on) override;
    void setLowTiles(bool on) override;
    void setBlocks(bool on) override;
    void setZstd(bool on) override;
    void setColumns(bool on) override;
    void setTopFPS(std::int64_t fps) override;
    void setStream(bool on) override;
    void setLaneThreads(bool on) override;
    void setTrains(bool on) override;
    void setIntraCodecs(const std::vector<std::string>& codecs) override;
    void setStore(bool storing, const std::optional<ScreenCodec::TileSummaryBytes>& summary) override;
    void addStoredTiles(const ScreenCodec::StoredTileMap& tiles) override;
    void storedTiles(std::function<void(ScreenCodec::StoredTileMap, std::unordered_set<std::uint64_t>)> completion) override;
    std::string captureInfo() const override;
    void sampleColors(std::vector<std::pair<double, double>> points, int radius,
                      std::function<void(std::optional<ScreenCodec::ColorSampleList>, std::optional<std::string>)> completion) override;
    void displayWokeUp() override;
    void diagnostics(std::function<void(std::string)> completion) override;

    // Readers for the owner and the tests.
    const std::shared_ptr<ScreenCodecEncoder>& encoder() const { return encoder_; }
    const std::shared_ptr<ScreenCodecCapture>& capture() const { return capture_; }
    // The piece encoder when the picture travels as pieces (it stays stopped once the picture stopped).
    const std::shared_ptr<PieceEncoder>& pieces() const { return pieces_; }
    bool started() const { return started_; }
    std::int64_t restarts() const { return restarts_; }
    bool troubled() const { return troubled_; }
    std::int64_t topFPS() const { return topFPS_; }
    double linkBits() const { return linkBits_; }
    // The capture scale for a view size with the current display, density, slowness and load.
    double captureScaleFor(ScreenCodec::ViewSizeArg size, bool reduce) const;

private:
    ScreenCodecHost(Hooks hooks, Environment environment);
    void wire();
    void wirePieces();
    // Where the capture's frames go: the piece encoder when there is one, else the tile encoder.
    ScreenCodecCapture::FrameHook frameIntake() const;
    bool adoptAhead();
    std::uint8_t reasons() const;
    void startCapture();
    void armWatch(std::int64_t token);
    void restart(const std::string& reason);
    void reduceChanged(bool slow, bool busy);
    using ChainTask = std::move_only_function<void(std::move_only_function<void()> done)>;
    void chain(ChainTask task);
    void chainNext();

    Hooks hooks_;
    Environment env_;
    std::shared_ptr<ScreenCodecEncoder> encoder_;
    std::shared_ptr<ScreenCodecCapture> capture_;
    std::shared_ptr<PieceEncoder> pieces_;
    std::optional<ProcessCPU::Sample> cpuBefore_;
    long videoBefore_ = 0;
    std::uint32_t displayID_ = 0;
    double scale_ = 2.0;
    bool everStarted_ = false;
    std::int64_t topFPS_ = 60;
    bool busy_ = false;
    std::int64_t watching_ = 0;
    std::int64_t restarts_ = 0;
    bool troubled_ = false;
    double lastWoke_ = -1e9;
    bool slow_ = false;
    bool started_ = false;
    ScreenCodec::ViewSizeArg maxSize_;
    dispatch::WorkItem resizeWork_;
    std::deque<ChainTask> chain_;
    bool chainRunning_ = false;
    double linkBits_ = 0;
    bool ownColors_ = false;
    std::function<std::optional<std::pair<double, double>>()> roundTripSource_;
};

}  // namespace kn
