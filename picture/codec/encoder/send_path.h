#pragma once
// The rules of the send path: the rate at which parts leave the send queue (raised while the viewer
// keeps up, cut when its sockets overflow), the send queue's token bucket, and the pacing bucket of the
// outbox. Plain values that take the time as an argument; the encoder holds them under its locks.

#include <cstdint>
#include <mutex>

namespace kn {

// Compression and sending beside the encoder queue, with the rate the send queue lets parts out at.
struct AsideWork {
    std::mutex lock;
    std::int64_t bytes = 0;   // handed on and not yet sent
    double seconds = 0;       // spent in the send hook
    bool adaptive = false;    // the viewer answers probe trains: the level may rise
    double level = 30'000'000;
    double top = 150'000'000;
    std::int64_t heldBytes = 0;
    double raisedAt = 0, overflowAt = 0;

    // Bytes a second for the next part; call under `lock`.
    double sendRate(bool starved, std::int64_t n, double now);
    // The viewer's sockets overflowed; call under `lock`. Returns the new level.
    double overflowed(double now);
};

// The send queue's bucket: 256,000 bytes deep.
struct SendTokens {
    double tokens = 256'000;
    double refill = 0;
    // Takes n bytes at the rate; the seconds the send queue must wait before the part leaves.
    double take(std::int64_t n, double rate, double now);
};

// The outbox's pacing bucket: at most 20 ms of the pace (4,000 bytes at least) saved up.
struct PaceTokens {
    double tokens = 0;
    double refill = 0;
    void refillAt(double pace, double now);
    // How long the outbox waits for the debt to clear, kept within 1 ms and 100 ms.
    double waitFor(double pace) const;
};

}  // namespace kn
