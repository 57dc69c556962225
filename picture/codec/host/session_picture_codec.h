#pragma once
// The session's door to the screen codec: the host session speaks the shape of host/session's
// PictureCodec (its own order of settings, a stop that hands the kept tiles back, a diagnostics line it
// polls), and this adapter turns each call into the picture codec operations of a ScreenCodecHost or of a
// seat in the shared picture.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/session/picture_codec.h"
#include "picture/codec/codec_records.h"
#include "picture/codec/host/picture_codec.h"

namespace kn {

class SessionPictureCodec final : public PictureCodec {
public:
    explicit SessionPictureCodec(std::shared_ptr<ScreenCodec::PictureCodec> codec) : codec_(std::move(codec)) {}

    // The private picture of one viewer on this computer's screen, wired to the session's hooks; as
    // pieces of that format when `piecesFormat` is above 0, the moving area coded as `piecesVideo`.
    static std::shared_ptr<SessionPictureCodec> makePrivate(PictureCodec::Hooks hooks, int piecesFormat = 0,
                                                            std::optional<ScreenCodec::IntraKind> piecesVideo = std::nullopt);

    void setSlowLink(bool slow) override { codec_->setSlow(slow); }
    void setRoundTrip(double seconds) override { codec_->noteRoundTrip(seconds); }
    void setLinkRate(double bitsPerSecond) override { codec_->setLinkBits(bitsPerSecond); }
    void setHidden(bool hidden) override { codec_->setHidden(hidden); }
    void setLAN(bool lan) override { codec_->setLAN(lan); }
    void setRelayed(bool relayed) override { codec_->setRelayed(relayed); }
    void setLanes(bool lanes) override { codec_->setLanes(lanes); }
    void setOwnLink(bool on) override { codec_->setOwnConnection(on); }
    void setOptions(const CodecOptions& options) override;
    void setStore(bool store, const std::optional<hostside::TileSummary>& summary) override;
    void setKeptTiles(const KeptTiles& tiles) override;
    void setPaused(bool paused) override { codec_->setPaused(paused); }
    void setHalf(bool half) override { codec_->setLowTiles(half); }
    void setFrameRate(int fps) override { codec_->setTopFPS(fps); }
    void start(std::uint32_t displayID, std::optional<std::pair<std::int64_t, std::int64_t>> viewSize, bool viewSizeReported,
               double scale) override;
    void setRateCap(double bytesPerSecond) override { codec_->setRateCap(bytesPerSecond); }
    void stop(std::function<void(KeptTiles tiles, std::set<std::uint64_t> used)> handOver) override;
    void receive(const std::string& bytes) override;
    // The line of the period that ended at the previous call (empty at first); starts the next period.
    std::string diagnosticsLine() override;

    const std::shared_ptr<ScreenCodec::PictureCodec>& codec() const { return codec_; }

private:
    std::shared_ptr<ScreenCodec::PictureCodec> codec_;
    std::shared_ptr<std::string> latest_ = std::make_shared<std::string>();
};

// The coder a session gets: a private picture as pieces when `piecesFormat` is above 0, else a seat in
// the shared picture when it shares, else a private picture of tiles.
std::shared_ptr<PictureCodec> makeSessionPictureCodec(bool shared, int piecesFormat, PictureCodec::Hooks hooks,
                                                      std::optional<ScreenCodec::IntraKind> piecesVideo = std::nullopt);

// The video kind of the piece codec's moving area from the formats the viewer decodes: HEVC where this
// computer has a hardware HEVC encoder and the viewer takes it, else H.264 when the viewer takes it, else
// none (the area then stays pieces).
std::optional<ScreenCodec::IntraKind> pieceVideoKind(const std::vector<std::string>& viewerFormats, bool hardwareHEVC);

}  // namespace kn
