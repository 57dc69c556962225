#pragma once
// The fan-out of this computer's encoded sound: each packet goes to every listener of its encoding at
// once, never waiting for a busy channel, and the sent and dropped packets are counted. Encoders call
// send() on their own threads; the listener list is swapped under a lock and never held while sending.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace kn {

struct AudioKind {
    enum class Codec { opus, aac };
    Codec codec = Codec::opus;
    int kbps = 24;
    std::uint32_t frames = 960;
    bool operator==(const AudioKind&) const = default;
};

// The sending end of one listener (a session's "audio" channel).
class AudioOutlet {
public:
    virtual ~AudioOutlet() = default;
    virtual bool isOpen() const = 0;
    virtual std::uint64_t bufferedAmount() const = 0;
    virtual bool send(const std::string& bytes) = 0;
};

// What the sound decisions read of a session: its wishes for this computer's sound and the customer's
// voice, the sending ends of its "audio" and "voice" channels (none until they exist) and the player of
// its technician's voice here.
class VoicePlayer;
struct SessionSoundFacts {
    bool wantsAudio = false;
    AudioKind kind;
    std::shared_ptr<AudioOutlet> audio, voice;
    int voiceKbpsWanted = 24, voiceLossWanted = 0;
    bool takesLongSound = false, takesVoicePauses = false;
    std::shared_ptr<VoicePlayer> player;
    // When the session was last heard (seconds of the wall clock; 0: never).
    double heardAt = 0;
};

class SoundFanout {
public:
    struct Listener {
        std::shared_ptr<AudioOutlet> outlet;
        AudioKind kind;
        bool stamped = false;
    };
    // A channel with more than this many bytes waiting misses packets, which keeps the sound current.
    static constexpr std::uint64_t kMostBuffered = 5999;

    void setListeners(std::vector<Listener> listeners);
    // One encoded packet of that kind; packetTime in seconds (0 or less: none).
    void send(const std::string& packet, const AudioKind& kind, double packetTime);
    // The packet with the 8-byte time field after its big-endian head word, bit 30 of the head word
    // set; a packet shorter than 5 bytes unchanged.
    static std::string stamp(const std::string& packet, double packetTime);

    struct Counts {
        std::int64_t sent = 0, dropped = 0;
    };
    Counts counts() const;
    // Called with the counts and seconds when a count line is due (every 30 s at most).
    std::function<void(std::int64_t sent, double seconds, std::int64_t dropped)> onCountLine;

private:
    mutable std::mutex lock_;
    // Swapped whole: a send copies only the pointer under the lock.
    std::shared_ptr<const std::vector<Listener>> listeners_ = std::make_shared<std::vector<Listener>>();
    std::int64_t sent_ = 0, dropped_ = 0;
    dispatch::TimePoint logged_{};
};

}  // namespace kn
