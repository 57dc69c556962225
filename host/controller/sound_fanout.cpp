#include "host/controller/sound_fanout.h"

#include <bit>
#include <cstring>
#include <optional>
#include <utility>

namespace kn {

void SoundFanout::setListeners(std::vector<Listener> listeners) {
    auto list = std::make_shared<const std::vector<Listener>>(std::move(listeners));
    std::lock_guard guard(lock_);
    listeners_ = std::move(list);
}

std::string SoundFanout::stamp(const std::string& packet, double packetTime) {
    if (packet.size() < 5) return packet;
    std::string out = packet;
    out[0] = char(std::uint8_t(out[0]) | 0x40);  // bit 30 of the big-endian head word
    std::uint64_t bits = std::bit_cast<std::uint64_t>(packetTime);
    char time[8];
    for (int i = 0; i < 8; ++i) time[i] = char(bits >> (56 - 8 * i));
    out.insert(4, time, 8);
    return out;
}

void SoundFanout::send(const std::string& packet, const AudioKind& kind, double packetTime) {
    std::shared_ptr<const std::vector<Listener>> listeners;
    {
        std::lock_guard guard(lock_);
        listeners = listeners_;
    }
    std::optional<std::string> stamped;
    std::int64_t sent = 0, dropped = 0;
    for (auto& l : *listeners) {
        if (!(l.kind == kind)) continue;
        const std::string* bytes = &packet;
        if (l.stamped && packetTime > 0) {
            if (!stamped) stamped = stamp(packet, packetTime);
            bytes = &*stamped;
        }
        if (l.outlet && l.outlet->isOpen() && l.outlet->bufferedAmount() <= kMostBuffered && l.outlet->send(*bytes)) ++sent;
        else ++dropped;
    }
    std::function<void(std::int64_t, double, std::int64_t)> line;
    std::int64_t lineSent = 0, lineDropped = 0;
    double seconds = 0;
    {
        std::lock_guard guard(lock_);
        auto now = dispatch::now();
        if (sent_ == 0 && dropped_ == 0) logged_ = now;
        sent_ += sent;
        dropped_ += dropped;
        seconds = std::chrono::duration<double>(now - logged_).count();
        if (seconds >= 30) {
            line = onCountLine;
            lineSent = std::exchange(sent_, 0);
            lineDropped = std::exchange(dropped_, 0);
            logged_ = now;
        }
    }
    if (line) line(lineSent, seconds, lineDropped);
}

SoundFanout::Counts SoundFanout::counts() const {
    std::lock_guard guard(lock_);
    return {sent_, dropped_};
}

}  // namespace kn
