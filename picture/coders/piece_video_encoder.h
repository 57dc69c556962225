#pragma once
// The coder of the piece encoder's moving area: one compression session of the area's size (HEVC or
// H.264), screen pixels converted to 4:2:0 and handed in on the piece encoder's queue, results
// collected on the session's thread in a list the piece encoder drains. The session is remade when
// the size or the strictness changes and after a failed submission; a new rate is set in place.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "picture/coders/piece_encoder.h"
#include "platform/video/compression_session.h"

namespace kn {

class PieceVideoEncoder final : public PieceEncoder::VideoCoder {
public:
    using Kind = ScreenCodec::IntraKind;
    using Outcome = PieceEncoder::VideoOutcome;
    using MakeSession = std::function<Result<std::unique_ptr<video::CompressionSession>>(const video::SessionSettings&,
                                                                                         const video::RateSettings&)>;

    // `kind` hevc codes HEVC, any other kind H.264. `makeSession` is the platform's unless a test gives its own.
    explicit PieceVideoEncoder(Kind kind, MakeSession makeSession = video::makeCompressionSession);
    ~PieceVideoEncoder() override;

    bool encode(const std::uint32_t* pixels, int stride, int x, int y, int w, int h, std::int64_t bitRate, bool key,
                bool strict, std::optional<PieceEncoder::VideoWindow> shown) override;
    int flying() override;
    std::vector<Outcome> takeReady() override;
    bool hasSession() const override { return session_ != nullptr; }
    bool strict() const override { return strict_; }
    void completeFrames() override;

    // For tests: the session's size, its rate, and the pictures handed to it.
    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t rate() const { return rate_; }
    std::int64_t count() const { return count_; }

private:
    // What the session's handlers reach: it outlives the encoder while a handler still runs, and
    // drops what arrives once the encoder is gone.
    struct Results {
        std::mutex lock;
        std::vector<Outcome> ready;
        int flying = 0;
        PieceVideoEncoder* owner = nullptr;
    };

    bool makeSession(int w, int h, std::int64_t rate, bool strict);
    void dropSession();

    const Kind kind_;
    MakeSession makeSession_;
    std::unique_ptr<video::CompressionSession> session_;
    int width_ = 0, height_ = 0;
    std::int64_t rate_ = 0;
    std::int64_t count_ = 0;
    bool strict_ = false;
    // The parameter sets of the current session's stream: the session gives them with key pictures
    // only; its handlers (one at a time, on its thread) keep them for the pictures after.
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> sessionSets_;
    std::shared_ptr<Results> results_;
};

}  // namespace kn
