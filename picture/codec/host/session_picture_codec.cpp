#include "picture/codec/host/session_picture_codec.h"

#include <algorithm>

#include "picture/codec/host/screen_broadcast.h"
#include "picture/codec/host/screen_codec_host.h"

namespace kn {

namespace {

// The session's hooks in the coder's shape: parts as bytes, the queued bytes as a signed count.
ScreenBroadcast::Hooks coderHooks(const PictureCodec::Hooks& hooks) {
    ScreenBroadcast::Hooks h;
    h.send = [send = hooks.send](CodecBytes part) {
        if (send) send(part);
    };
    h.buffered = [queued = hooks.queuedBytes]() -> std::int64_t {
        return queued ? std::int64_t(std::min<std::uint64_t>(queued(), INT64_MAX)) : 0;
    };
    h.probe = hooks.screenProbe;
    return h;
}

}  // namespace

std::shared_ptr<SessionPictureCodec> SessionPictureCodec::makePrivate(PictureCodec::Hooks hooks, int piecesFormat,
                                                                     std::optional<ScreenCodec::IntraKind> piecesVideo) {
    auto h = coderHooks(hooks);
    ScreenCodecHost::Hooks hostHooks{.send = std::move(h.send), .buffered = h.buffered, .sendProbe = std::move(h.probe)};
    hostHooks.piecesFormat = std::max(piecesFormat, 0);
    hostHooks.piecesVideo = piecesVideo;
    hostHooks.bufferedNow = std::move(h.buffered);
    auto host = ScreenCodecHost::make(std::move(hostHooks));
    host->onTrouble = hooks.captureTrouble;
    return std::make_shared<SessionPictureCodec>(host);
}

std::shared_ptr<PictureCodec> makeSessionPictureCodec(bool shared, int piecesFormat, PictureCodec::Hooks hooks,
                                                      std::optional<ScreenCodec::IntraKind> piecesVideo) {
    // The shared picture has no piece encoder: a session of pieces always has its own picture.
    if (piecesFormat > 0) return SessionPictureCodec::makePrivate(std::move(hooks), piecesFormat, piecesVideo);
    if (!shared) return SessionPictureCodec::makePrivate(std::move(hooks));
    return std::make_shared<SessionPictureCodec>(ScreenBroadcast::shared()->join(coderHooks(hooks)));
}

std::optional<ScreenCodec::IntraKind> pieceVideoKind(const std::vector<std::string>& viewerFormats, bool hardwareHEVC) {
    auto takes = [&](const char* name) { return std::ranges::find(viewerFormats, name) != viewerFormats.end(); };
    if (hardwareHEVC && takes("hevc")) return ScreenCodec::IntraKind::hevc;
    if (takes("h264")) return ScreenCodec::IntraKind::h264;
    return std::nullopt;
}

void SessionPictureCodec::setOptions(const CodecOptions& o) {
    codec_->setColorMode(o.colorMode);
    codec_->setOwnColors(o.ownColors);
    codec_->setQuarters(o.quarters);
    codec_->setScrollBack(o.scrollBack);
    codec_->setBlocks(o.blocks);
    codec_->setTrains(o.timesBursts);
    codec_->setZstd(o.zstd);
    codec_->setColumns(o.columns);
    codec_->setStream(o.stream);
    codec_->setLaneThreads(o.laneThreads);
    codec_->setIntraCodecs(o.intra);
}

void SessionPictureCodec::setStore(bool store, const std::optional<hostside::TileSummary>& summary) {
    std::optional<ScreenCodec::TileSummaryBytes> bytes;
    if (summary) bytes = ScreenCodec::TileSummaryBytes{summary->k, summary->bytes};
    codec_->setStore(store, bytes);
}

// The ledger keeps what the coder handed over at the last stop: each tile's quality, as its stamp.
void SessionPictureCodec::setKeptTiles(const KeptTiles& tiles) {
    ScreenCodec::StoredTileMap map;
    map.reserve(tiles.size());
    for (const auto& [hash, stamp] : tiles) map.emplace(hash, std::uint8_t(std::min<std::uint64_t>(stamp, 255)));
    codec_->addStoredTiles(map);
}

void SessionPictureCodec::start(std::uint32_t displayID, std::optional<std::pair<std::int64_t, std::int64_t>> viewSize,
                                bool viewSizeReported, double scale) {
    ScreenCodec::ViewSizeArg size;
    if (viewSize && viewSizeReported) size = std::pair{double(viewSize->first), double(viewSize->second)};
    codec_->showDisplay(displayID, size, scale);
}

void SessionPictureCodec::stop(std::function<void(KeptTiles tiles, std::set<std::uint64_t> used)> handOver) {
    codec_->storedTiles([handOver = std::move(handOver)](ScreenCodec::StoredTileMap here, std::unordered_set<std::uint64_t> used) {
        if (!handOver) return;
        KeptTiles tiles;
        for (const auto& [hash, quality] : here) tiles.emplace(hash, quality);
        handOver(std::move(tiles), std::set<std::uint64_t>(used.begin(), used.end()));
    });
    codec_->stopPicture();
}

void SessionPictureCodec::receive(const std::string& bytes) {
    codec_->receiveViewerData(CodecView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string SessionPictureCodec::diagnosticsLine() {
    std::string line = std::exchange(*latest_, std::string());
    std::weak_ptr<std::string> latest = latest_;
    codec_->diagnostics([latest](std::string next) {
        if (auto slot = latest.lock()) *slot = std::move(next);
    });
    return line;
}

}  // namespace kn
