#pragma once
// A simulated path for the reliable layer's tests: two sides with recorded upcalls, links with a
// bottleneck, delay, loss, duplication and reordering, and a fixed-step clock that drives both.

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "connect/engine/rtc_framing.h"
#include "connect/engine/rtc_reliable.h"

namespace kn::engine_sim {

using Bytes = std::vector<uint8_t>;

struct Delivered {
    int kind;
    Bytes bytes;
};

// One side: the reliable layer with upcalls recorded (and, for framing, a reassembly behind deliver).
struct Side {
    std::vector<Delivered> delivered;
    uint64_t deliveredBytes = 0;
    bool record = true;  // keep the messages, not only count their bytes
    std::vector<uint32_t> acked, dropped;
    rtc_reassembly* reassembly = nullptr;
    rtc_reliable* r = nullptr;

    explicit Side(bool framed = false) {
        if (framed) reassembly = rtc_reassembly_create();
        rtc_reliable_upcalls up{};
        up.deliver = [](void* user, int kind, const uint8_t* bytes, size_t length, double now) {
            auto* self = static_cast<Side*>(user);
            self->deliveredBytes += length;
            if (self->reassembly) rtc_reassembly_deliver(self->reassembly, kind, bytes, length, now);
            else if (self->record) self->delivered.push_back({kind, Bytes(bytes, bytes + length)});
        };
        up.acked = [](void* user, uint32_t id, int, uint32_t, double) { static_cast<Side*>(user)->acked.push_back(id); };
        up.dropped = [](void* user, uint32_t id, int, uint32_t) { static_cast<Side*>(user)->dropped.push_back(id); };
        up.user = this;
        r = rtc_reliable_create(&up);
    }
    ~Side() {
        rtc_reliable_free(r);
        rtc_reassembly_free(reassembly);
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;

    uint32_t queue(int kind, uint32_t tag, const Bytes& bytes, double now) {
        return rtc_reliable_queue(r, kind, tag, bytes.data(), bytes.size(), now);
    }
    rtc_transport_stats stats() const {
        rtc_transport_stats s{};
        rtc_reliable_stats(r, &s);
        return s;
    }
};

// One direction of a simulated path: a bottleneck of `rate` bytes per second (0: none) with a drop-tail
// queue, a propagation delay, and seeded loss, duplication and reordering.
struct Link {
    double delay = 0.01;
    double rate = 0;
    double queueLimit = 256 * 1024;
    double loss = 0, duplicate = 0, reorder = 0;
    bool silenced = false;
    std::mt19937 rng{1};
    std::multimap<double, Bytes> inTransit;
    double busyUntil = 0;
    uint64_t sent = 0;
    uint64_t dataBytesByKind[6] = {};

    void send(const uint8_t* p, size_t n, double now) {
        sent++;
        if (n >= 15 && (p[0] & 3) == 1 && p[0] <= 23) dataBytesByKind[p[0] >> 2] += n;
        std::uniform_real_distribution<double> u(0, 1);
        if (silenced || u(rng) < loss) return;
        double leave = now;
        if (rate > 0) {
            if ((busyUntil - now) * rate > queueLimit) return;
            busyUntil = std::max(busyUntil, now) + double(n) / rate;
            leave = busyUntil;
        }
        double arrive = leave + delay + (u(rng) < reorder ? delay * u(rng) : 0);
        inTransit.emplace(arrive, Bytes(p, p + n));
        if (u(rng) < duplicate) inTransit.emplace(arrive + 0.001, Bytes(p, p + n));
    }
    void deliverUntil(double now, rtc_reliable* to) {
        while (!inTransit.empty() && inTransit.begin()->first <= now) {
            Bytes p = std::move(inTransit.begin()->second);
            inTransit.erase(inTransit.begin());
            rtc_reliable_receive(to, p.data(), p.size(), now);
        }
    }
};

inline void pump(rtc_reliable* r, Link& link, double now) {
    uint8_t buf[1100];
    for (int i = 0; i < 10000; i++) {
        size_t n = rtc_reliable_next_paced(r, buf, sizeof buf, now);
        if (!n) break;
        link.send(buf, n, now);
    }
}

// Runs both sides on a fixed step; `each` may queue more per step.
template <typename Each>
double run(Side& a, Side& b, Link& ab, Link& ba, double from, double until, Each each, double step = 0.0005) {
    double now = from;
    for (; now < until; now += step) {
        each(now);
        ab.deliverUntil(now, b.r);
        ba.deliverUntil(now, a.r);
        pump(a.r, ab, now);
        pump(b.r, ba, now);
    }
    return now;
}

}  // namespace kn::engine_sim
