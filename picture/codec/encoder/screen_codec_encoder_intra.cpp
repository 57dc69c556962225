// Coarse hardware pictures and exact LZMA bands: the choice of the intra coder, and the step of the
// tile pass that turns the tiles the coder left to pictures or bands into picture records. A band that
// yields no picture never loses its tiles: they fall back to the tile coders in the same run.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "picture/capture/screen_capturer.h"
#include "picture/codec/encoder/screen_codec_encoder.h"
#include "platform/log/log.h"

namespace kn {

using ScreenCodec::IntraKind;

namespace {

void detail(const std::string& sentence) {
    if (detailedLogging.load()) log::write("host", sentence);
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

void ScreenCodecEncoder::setIntraCodecs(std::vector<std::string> names) {
    onQueue([names = std::move(names)](ScreenCodecEncoder& e) { e.chooseIntraCoder(names); });
}

void ScreenCodecEncoder::intraReadyAhead(std::shared_ptr<IntraBandCoder> encoder) {
    onQueue([encoder = std::move(encoder)](ScreenCodecEncoder& e) mutable {
        if (!encoder) return;
        if (e.s_.intraEncoder && e.s_.intraEncoder->kind() == encoder->kind()) e.s_.intraEncoder = std::move(encoder);
        else if (!e.s_.intraChosen) e.s_.readyIntra = std::move(encoder);
    });
}

void ScreenCodecEncoder::chooseIntraCoder(const std::vector<std::string>& names) {
    auto named = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    std::optional<IntraKind> kind;
    if (hardwareHEVCAvailable.load() && named("hevc")) kind = IntraKind::hevc;
    else if (named("h264")) kind = IntraKind::h264;
    s_.lzmaOffered = named("lzma");
    auto ready = std::move(s_.readyIntra);
    s_.readyIntra.reset();
    s_.intraChosen = true;
    if (!s_.intraEncoder ? !kind : (kind && *kind == s_.intraEncoder->kind())) return;
    s_.intraEncoder.reset();
    if (kind) {
        if (ready && ready->kind() == *kind) s_.intraEncoder = std::move(ready);
        else if (hooks.makeIntraEncoder) s_.intraEncoder = hooks.makeIntraEncoder(*kind, nullptr);
    }
    detail(fmt::format("coarse pass {}", !kind ? "as tiles" : *kind == IntraKind::hevc ? "as HEVC pictures" : "as H.264 pictures"));
}

bool ScreenCodecEncoder::exactBandsLink() const {
    if (!s_.lzmaOffered || s_.lan || !hooks.packBandLZMA) return false;
    if (s_.paceRate > 0 && s_.paceRamping && !s_.slow && s_.rate <= 0) return false;
    const double rate = s_.paceRate > 0 ? s_.paceRate : s_.rate;
    return rate > 0 && rate < 1'000'000;
}

std::vector<std::int64_t> ScreenCodecEncoder::codeHardwarePictures(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                                   const std::vector<std::int64_t>& tiles,
                                                                   const std::vector<CodecBytes>& records,
                                                                   CodecBytes& body, std::vector<std::int64_t>& fallback) {
    std::vector<std::int64_t> written;
    if (!s_.intraEncoder || tiles.empty()) {
        fallback.insert(fallback.end(), tiles.begin(), tiles.end());
        return written;
    }
    const BandPlan plan = planHardwareBands(tiles, s_.cols, s_.width, s_.height, s_.intraEncoder->kind());
    fallback.insert(fallback.end(), plan.fallback.begin(), plan.fallback.end());
    if (plan.bands.empty()) return written;
    const auto start = std::chrono::steady_clock::now();
    auto pictures = s_.intraEncoder->encodeBands(pixels, bytesPerRow, plan.bands);
    s_.intraLog.time += seconds(start);
    std::map<std::int64_t, std::size_t> recordOf;
    for (std::size_t i = 0; i < tiles.size(); ++i) recordOf[tiles[i]] = i;
    for (std::size_t b = 0; b < plan.bands.size(); ++b) {
        const auto& members = plan.bandTiles[b];
        if (b >= pictures.size() || !pictures[b]) {
            fallback.insert(fallback.end(), members.begin(), members.end());
            continue;
        }
        const std::size_t at = body.size();
        pictures[b]->appendRecord(body, static_cast<std::int64_t>(members.size()));
        for (std::int64_t t : members) {
            const CodecBytes& record = records[recordOf[t]];
            body.insert(body.end(), record.begin(), record.end());
            written.push_back(t);
        }
        ++s_.intraLog.bands;
        s_.intraLog.tiles += static_cast<std::int64_t>(members.size());
        s_.intraLog.bytes += static_cast<std::int64_t>(body.size() - at);
    }
    return written;
}

std::vector<std::int64_t> ScreenCodecEncoder::codeExactBands(const std::uint8_t* pixels, std::size_t bytesPerRow,
                                                             const std::vector<std::int64_t>& tiles,
                                                             const std::vector<CodecBytes>& records, CodecBytes& body,
                                                             std::uint32_t frameNumber, std::vector<std::int64_t>& fallback) {
    std::vector<std::int64_t> written;
    if (tiles.empty()) return written;
    BandPlan plan = planExactBands(tiles, s_.cols, s_.width, s_.height);
    const double rate = s_.paceRate > 0 ? s_.paceRate : s_.rate;
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const ExactBandsCost cost = exactBandsCost(plan.rawSizes, processors, s_.lzmaSpeed, s_.lzmaRatio, rate);
    if (!cost.pays() || !hooks.packBandLZMA) {
        detail(fmt::format("codec exact bands not worth it: {} tiles, {:.0f} ms to send, {:.0f} ms to pack", tiles.size(),
                           cost.sendSeconds * 1000, cost.packSeconds * 1000));
        fallback.insert(fallback.end(), tiles.begin(), tiles.end());
        return written;
    }
    fallback.insert(fallback.end(), plan.fallback.begin(), plan.fallback.end());
    const auto start = std::chrono::steady_clock::now();
    // The bands pack on other threads while this queue keeps the paced outbox moving.
    struct Band {
        std::optional<CodedIntraPicture> picture;
        double seconds = 0;
    };
    const std::size_t n = plan.bands.size();
    std::vector<Band> bands(n);
    std::vector<std::promise<void>> done(n);
    std::vector<std::future<void>> waits;
    for (auto& d : done) waits.push_back(d.get_future());
    auto pack = hooks.packBandLZMA;
    std::jthread packer([&] {
        dispatch::concurrentPerform(n, [&](std::size_t b) {
            const auto t0 = std::chrono::steady_clock::now();
            bands[b].picture = pack(pixels, bytesPerRow, plan.bands[b]);
            bands[b].seconds = seconds(t0);
            done[b].set_value();
        });
    });
    std::map<std::int64_t, std::size_t> recordOf;
    for (std::size_t i = 0; i < tiles.size(); ++i) recordOf[tiles[i]] = i;
    std::int64_t carried = 0, bytes = 0;
    for (std::size_t b = 0; b < n; ++b) {
        while (waits[b].wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) drainOutbox();
        const auto& members = plan.bandTiles[b];
        if (!bands[b].picture) {
            fallback.insert(fallback.end(), members.begin(), members.end());
            continue;
        }
        const std::size_t at = body.size();
        bands[b].picture->appendRecord(body, static_cast<std::int64_t>(members.size()));
        const std::size_t packed = bands[b].picture->sample.size();
        for (std::int64_t t : members) {
            const CodecBytes& record = records[recordOf[t]];
            body.insert(body.end(), record.begin(), record.end());
            written.push_back(t);
        }
        carried += static_cast<std::int64_t>(members.size());
        bytes += static_cast<std::int64_t>(body.size() - at);
        std::int64_t raw = 0;
        for (const auto& r : plan.bands[b].tiles) raw += r.w * r.h * 3;
        if (raw >= 500'001 && bands[b].seconds > 0) {
            s_.lzmaSpeed = 0.5 * s_.lzmaSpeed + 0.5 * static_cast<double>(raw) / bands[b].seconds;
            s_.lzmaRatio = 0.5 * s_.lzmaRatio + 0.5 * static_cast<double>(raw) / std::max<double>(1, static_cast<double>(packed));
        }
        flushPart(body, frameNumber, false);
        drainOutbox();
    }
    detail(fmt::format("codec exact bands: {} tiles, {} KB, {:.0f} ms (LZMA {:.1f} MB/s a core, 1:{:.0f})", carried,
                       bytes / 1000, seconds(start) * 1000, s_.lzmaSpeed / 1'000'000, s_.lzmaRatio));
    return written;
}

}  // namespace kn
