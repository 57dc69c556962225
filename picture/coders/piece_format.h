#pragma once
// The piece codec's bytes: the messages between host and viewer (chunk heads, the picture-anew request
// and acknowledgements), the frame with its seven ops as the viewer applies it to its canvas, and the
// body of a moving-area video picture. Every value is little-endian; colours travel as B, G, R and land
// on the canvas opaque.
//
// Everything here reads outside bytes: each count and size is checked against the bytes that are left
// and against the canvas before anything is allocated, and a canvas or dictionary past the limits below
// makes the frame damaged, which the decoder answers with a picture-anew request.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "picture/codec/codec_bytes.h"
#include "picture/codec/scroll_back_memory.h"

namespace kn::piece {

inline constexpr std::uint8_t kMagic = 0x50;
inline constexpr std::uint8_t kKindFrame = 1;
inline constexpr std::uint8_t kKindPictureAnew = 2;
inline constexpr std::uint8_t kKindVideo = 3;
inline constexpr std::uint8_t kKindAcknowledgement = 4;

inline constexpr std::uint8_t kChunkLast = 0x01;
inline constexpr std::uint8_t kChunkStreamFresh = 0x02;  // frame chunks
inline constexpr std::uint8_t kChunkKeyPicture = 0x02;   // video chunks

inline constexpr std::size_t kHeadSize = 11;
inline constexpr std::size_t kChunkSize = 16000;

inline constexpr std::uint8_t kFrameFresh = 0x01;
inline constexpr std::uint8_t kFrameResetDictionary = 0x02;
inline constexpr std::uint8_t kFrameWide = 0x04;
inline constexpr std::uint8_t kFrameScrollBack = 0x08;

inline constexpr int kCellSize = 128;        // cells of the under-picture
inline constexpr int kScrollColumn = 64;     // columns of the scroll-back memory
inline constexpr std::int64_t kScrollBackBudget = 16 * 1024 * 1024;

// Limits of this viewer. The host empties its dictionary past 24,000,000 pixels or 3,000,000 ids at the
// start of a frame; one frame may add to that, so the viewer allows twice as much. A canvas holds at most
// 2^26 pixels (8192 x 8192, more than an 8K display).
// The encoder's own bounds: a canvas side, and the rectangles op 6 puts back in one frame.
inline constexpr int kMaxCanvasSide = 16384;
inline constexpr int kMaxUnderRects = 4096;
inline constexpr std::uint64_t kMaxDictionaryPixels = 48'000'000;
inline constexpr std::size_t kMaxDictionaryPieces = 6'000'000;
// The largest stated frame length the viewer takes.
inline constexpr std::uint32_t kMaxFrameLength = 399'999'999;

struct ChunkHead {
    std::uint8_t kind = 0;  // kKindFrame or kKindVideo
    std::uint8_t flags = 0;
    std::uint32_t number = 0;
    std::uint32_t length = 0;  // frame: its length after decompression; video: the whole body's
    bool last() const { return flags & kChunkLast; }
};

// The head of a host message: at least 11 bytes, 0x50, kind 1 or 3. The chunk is what follows it.
std::optional<ChunkHead> readChunkHead(CodecView message);

// The chunk size: 16000, or a quarter of the rate cap (bytes per second) within 2000 to 16000.
std::size_t chunkSize(std::optional<double> rateCapBytesPerSecond);

// The body cut into messages of `size` bytes each with the 11-byte head; the last carries kChunkLast on
// top of `flags`. An empty body gives no message.
std::vector<CodecBytes> splitIntoChunks(std::uint8_t kind, std::uint8_t flags, std::uint32_t number, std::uint32_t length,
                                        CodecView body, std::size_t size);

// The viewer's messages.
CodecBytes pictureAnewRequest();
CodecBytes acknowledgement(std::uint8_t kind, std::uint32_t number);

// What the host reads of the viewer's message: a picture-anew request, or an acknowledgement of a frame
// or video picture. Anything else (too short, another first byte or kind) is none.
struct Feedback {
    bool pictureAnew = false;
    bool video = false;  // the acknowledgement is of a video picture
    std::uint32_t number = 0;
};
std::optional<Feedback> readFeedback(CodecView message);

// An unsigned LEB128 number of at most 6 bytes; none when the bytes end first or a sixth byte has its
// top bit set.
std::optional<std::uint64_t> readVarint(ScreenCodec::Reader& reader);

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;
};

struct Piece {
    int w = 0, h = 0;
    std::vector<std::uint32_t> pixels;
};

// The viewer's picture and what the frames build on: the dictionary, the under-picture and the
// scroll-back memory.
struct Canvas {
    int width = 0, height = 0;  // 0 while there is no canvas
    bool wide = false;          // Display P3
    std::vector<std::uint32_t> pixels;
    std::vector<Piece> dictionary;
    std::uint64_t dictionaryPixels = 0;
    std::vector<std::uint32_t> under;  // width x height once op 6 used it
    ScrollBackMemory<ScrollBackPixels> scrollBack{kScrollBackBudget};

    bool exists() const { return width > 0; }
    void clearDictionary() {
        dictionary.clear();
        dictionaryPixels = 0;
    }
    // Back to no canvas; the dictionary and the under-picture go too.
    void reset();
};

struct FrameResult {
    bool fresh = false;              // a new canvas started
    std::vector<Rect> changed;       // in op order
    std::uint64_t changedArea = 0;   // ops 2 and 4
};

// Applies one decompressed frame; none when the frame is damaged (the canvas may then hold part of it).
// `freshStarted`, when given, learns whether a new canvas was started, also for a frame damaged later.
std::optional<FrameResult> applyFrame(Canvas& canvas, CodecView frame, bool* freshStarted = nullptr);

// A moving-area picture's body after its chunks were joined.
struct VideoBody {
    int x = 0, y = 0, w = 0, h = 0;
    std::uint8_t codec = 0;  // 1 HEVC, 2 H.264
    int nalLength = 0;
    int top = 0, fullHeight = 0;
    std::vector<CodecView> parameterSets;
    CodecView sample;
};
// None when the body is damaged: its length differs from the head's, the codec is not 1 or 2, a size
// is 0 or odd where it must be even, the window does not fit, or it leaves the picture.
std::optional<VideoBody> readVideoBody(CodecView body, std::uint32_t headLength, int canvasWidth, int canvasHeight);
// The body of a moving-area picture: the shown rectangle, the codec byte (the kind's own number: 1
// HEVC, 2 H.264), the NAL length (0x80 added with a window), the parameter sets and the sample. With a
// window (its top row and the picture's full height) the picture is a clipped one.
CodecBytes writeVideoBody(int x, int y, int w, int h, std::uint8_t codec, std::uint8_t nalLength,
                          const std::vector<std::vector<std::uint8_t>>& parameterSets, CodecView sample,
                          std::optional<std::pair<int, int>> window);

}  // namespace kn::piece
