#pragma once
// The receiving end of the own screen codec for one session. Every buffer of the "screen" channel goes
// through the screen lanes, which put numbered messages back into the host's order, and on into the
// decoder, or into the piece decoder when the message begins with 0x50 (the host sends pieces); the
// decoders' answers and the lanes' confirmations go back on the "screen" channel.
//
// The controller makes one per screen session and wires the decoder's hooks (pictures, reductions, a
// damaged stream) to itself; the session window takes the pictures from the controller, never from here.
//
// Threads: receive() runs on the thread that delivered the buffer (the router's), setChannel() on any;
// the decoder and the lanes keep their own threads (see their headers).

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "picture/codec/decoder/screen_codec_decoder.h"
#include "picture/lanes/screen_lanes_viewer.h"
#include "viewer/viewer_channel.h"
#include "viewer/viewer_services.h"

namespace kn {

class PieceDecoder;

class ViewerScreenCodec final : public ScreenLanes, public std::enable_shared_from_this<ViewerScreenCodec> {
public:
    static std::shared_ptr<ViewerScreenCodec> make();
    ~ViewerScreenCodec() override;

    // One buffer of the "screen" channel. Text buffers carry nothing of the codec and are dropped.
    void receive(const std::string& bytes, bool binary) override;
    std::vector<std::shared_ptr<webrtc::PeerConnection>> connections() const override { return lanes_->connections(); }
    // The channel answers go to; none drops them (between connections).
    void setChannel(std::shared_ptr<ViewerChannel> screen);
    // Ends the decoder's work and closes the lanes; later buffers are dropped.
    void end();

    // The intra picture formats the decoder draws, for the host's choice: the video kinds this computer
    // decodes, then the exact LZMA cells.
    static std::vector<std::string> intraFormats();

    // What the piece codec drew since the last reading (frames and their bytes), for the session's
    // statistics; reading starts the count again from 0. Any thread.
    struct PieceCounts {
        std::int64_t frames = 0, bytes = 0;
    };
    PieceCounts takePieceCounts();

    ScreenCodecDecoder& decoder() { return *decoder_; }
    PieceDecoder& pieceDecoder() { return *pieces_; }
    const std::shared_ptr<ScreenCodecDecoder>& sharedDecoder() const { return decoder_; }
    ScreenLanesViewer& lanes() { return *lanes_; }

private:
    ViewerScreenCodec();
    void answer(const CodecBytes& bytes);

    std::shared_ptr<ScreenCodecDecoder> decoder_;
    std::shared_ptr<PieceDecoder> pieces_;
    std::shared_ptr<ScreenLanesViewer> lanes_;
    std::mutex lock_;
    std::shared_ptr<ViewerChannel> channel_;
    bool ended_ = false;
};

}  // namespace kn
