#include "platform/video/worker_session.h"

namespace kn::video {

WorkerSession::WorkerSession(int width, int height)
    : width_(width), height_(height), queue_(dispatch::makeSerialQueue("kestrelon.video.session")) {}

void WorkerSession::finish() {
    invalidate();
    completeFrames();
}

int WorkerSession::encode(Picture picture, std::int64_t pts, int, bool forceKeyFrame, OutputHandler handler) {
    {
        std::lock_guard guard(mutex_);
        if (invalid_) return statusInvalidSession;
    }
    const std::size_t chroma = static_cast<std::size_t>((width_ + 1) / 2) * ((height_ + 1) / 2);
    if (picture.width != width_ || picture.height != height_ ||
        picture.i420.size() != static_cast<std::size_t>(width_) * height_ + 2 * chroma)
        return statusBadPicture;
    queue_->async([this, picture = std::move(picture), pts, forceKeyFrame, handler = std::move(handler)]() mutable {
        auto [status, sample] = encodeNow(picture, pts, forceKeyFrame);
        handler(status, std::move(sample));
    });
    return statusOK;
}

Result<void> WorkerSession::setRates(const RateSettings& rates) {
    Result<void> result;
    queue_->sync([&] { result = reconfigure(rates); });
    return result;
}

void WorkerSession::completeFrames() { queue_->sync([] {}); }

void WorkerSession::invalidate() {
    std::lock_guard guard(mutex_);
    invalid_ = true;
}

void appendUnit(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> unit) {
    const auto n = static_cast<std::uint32_t>(unit.size());
    const std::uint8_t length[] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), unit.begin(), unit.end());
}

std::vector<std::span<const std::uint8_t>> annexBUnits(std::span<const std::uint8_t> s) {
    std::vector<std::span<const std::uint8_t>> units;
    // Positions just past each start code.
    std::vector<std::pair<std::size_t, std::size_t>> starts;  // (code begins, payload begins)
    for (std::size_t i = 0; i + 3 <= s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            const std::size_t begin = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
            starts.emplace_back(begin, i + 3);
            i += 2;
        }
    }
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t from = starts[k].second;
        const std::size_t to = k + 1 < starts.size() ? starts[k + 1].first : s.size();
        if (to > from) units.push_back(s.subspan(from, to - from));
    }
    return units;
}

Result<std::unique_ptr<CompressionSession>> makeCompressionSession(const SessionSettings& settings,
                                                                     const RateSettings& rates) {
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
        settings.width > 16384 || settings.height > 16384)
        return failure("The video coder cannot take pictures of this size.");
    if (settings.codec == CodecType::hevc) return makeX265Session(settings, rates);
    if (settings.coder == Coder::openH264) return makeOpenH264Session(settings, rates);
    return makeX264Session(settings, rates);
}

}  // namespace kn::video
