#pragma once
// Shared encoding: viewers' encoders that get frames of the same named picture, at the same size and
// with the same codec, use one common encoder (the core) and each hand on its output restamped on the
// viewer's own RTP timeline. The core runs at the lowest bit rate among its viewers; viewers far below
// the others move to a low tier with a core of its own.
//
// Runs on the library's encoding threads and the cores' output threads; nothing here touches the main
// thread. Lock order: the registry lock before a stream's lock; a stream's feeding lock before its
// lock; a viewer's sharedLock never together with either; a viewer's sharedHanding around a hand-out.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/webrtc/video_codec.h"

namespace kn::SharedEncoding {

struct Key {
    std::string picture;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string codec;
    int tier = 0;
    bool operator==(const Key&) const = default;
    // "camera 1280x720 H264/42", with " low" for the low tier.
    std::string description() const;
};

// The upper-cased codec name, "/", and the first two characters of "profile-level-id" in lower case
// ("-" without one).
std::string codecLabel(const webrtc::Codec& codec);

// The common encoder of a stream. Its output goes to the `deliver` it was made with, with the capture
// time (ms) of the frame each picture was made of.
class Core {
public:
    virtual ~Core() = default;
    virtual void start(const webrtc::EncoderSettings& settings) = 0;
    virtual void encode(const webrtc::VideoFrame& frame, std::int64_t ms, bool keyFrame) = 0;
    virtual void setRate(std::uint32_t kbit) = 0;
    virtual void release() = 0;
};
using Deliver = std::function<void(const webrtc::EncodedImage&, std::int64_t ms)>;
using CoreMaker = std::function<std::unique_ptr<Core>(const webrtc::Codec& codec, Deliver deliver)>;
// The maker of cores (the program's low-latency encoder); set once at start, or by a test.
void setCoreMaker(CoreMaker maker);

struct Member;

// A viewer's encoder as shared encoding sees it.
struct Viewer {
    webrtc::Codec codecInfo;
    std::optional<webrtc::EncoderSettings> lastSettings;
    std::uint32_t bitrateKbit = 0;
    std::uint32_t framerate = 0;

    std::mutex lock;  // guards callback
    std::function<void(webrtc::EncodedImage)> callback;

    std::mutex sharedLock;  // guards sharedMembership, sharedTier
    std::shared_ptr<Member> sharedMembership;
    int sharedTier = 0;
    std::mutex sharedHanding;  // held while pictures are handed to this viewer
};

// The frame's picture name: the name its own buffer carries (TaggingSink), none for any other frame.
std::optional<std::string> pictureTag(const webrtc::VideoFrame& frame);

// One frame of a named picture for a viewer; `ms` is its capture time, `keyFrame` whether the library
// asked this viewer for a key frame.
void encode(const webrtc::VideoFrame& frame, std::int64_t ms, const std::string& picture, bool keyFrame,
            const std::shared_ptr<Viewer>& viewer);
// The viewer's member goes (taken from its sharedMembership by the caller): an untagged frame, a
// release or restart of its encoder.
void leave(const std::shared_ptr<Member>& member);
// The viewer's new bit rate and frame rate.
void noteRate(const std::shared_ptr<Viewer>& viewer, std::uint32_t kbit, std::uint32_t fps);
// Leaves the viewer's stream, if any (its encoder is released).
void release(const std::shared_ptr<Viewer>& viewer);

// What tests and the statistics look at.
std::size_t streamCount();
std::optional<Key> keyOf(const std::shared_ptr<Viewer>& viewer);
int tierOf(const std::shared_ptr<Viewer>& viewer);
// The low tier's back-off (s) and the time before which it opens no more (media clock s).
std::pair<double, double> tierTimes(const Key& key);
// Forgets every stream and tier state (tests).
void reset();

}  // namespace kn::SharedEncoding
