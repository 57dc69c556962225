#pragma once
// Two engine sessions in one process over libnice on loopback, each driven by its own worker loop, with
// the descriptions and trickled lines carried across as text by the test's thread (never from inside a
// callback, so that no session waits for the other's lock).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connect/engine/device_key_test_support.h"
#include "connect/engine/rtc_session.h"
#include "platform/ice/ice_agent.h"

namespace kn::engine_test {

struct Received {
    int kind;
    Bytes bytes;
};

struct SessionSide {
    rtc_session* s = nullptr;
    DeviceKey key;
    Bytes peerKey;  // what verify accepts
    std::mutex lock;
    std::vector<std::pair<int, long>> events;
    std::vector<std::string> logs;
    std::vector<Received> messages;
    bool keepMessages = true;
    std::atomic<uint64_t> receivedBytes{0};
    std::atomic<uint64_t> receivedCount{0};
    std::atomic<uint64_t> acked{0};
    std::atomic<uint64_t> droppedOfKind[6] = {};
    std::function<void(int, const uint8_t*, size_t)> onMessage;  // on the worker, no lock held
    std::atomic<bool> linesReady{false}, descriptionReady{false}, authenticated{false}, failed{false};
    std::atomic<bool> stop{false};
    std::thread worker;
    bool descriptionSent = false;

    SessionSide(int role, const char* me, const char* peer) {
        rtc_callbacks cb{};
        cb.state = [](void* u, int event, long value) {
            auto* self = static_cast<SessionSide*>(u);
            {
                std::lock_guard g(self->lock);
                self->events.emplace_back(event, value);
            }
            if (event == RTC_EVENT_DESCRIPTION) self->descriptionReady = true;
            if (event == RTC_EVENT_LINES) self->linesReady = true;
            if (event == RTC_EVENT_AUTHENTICATED) self->authenticated = true;
            if (event == RTC_EVENT_FAILED) self->failed = true;
        };
        cb.message = [](void* u, int kind, const uint8_t* bytes, size_t length) {
            auto* self = static_cast<SessionSide*>(u);
            self->receivedBytes += length;
            self->receivedCount++;
            if (self->onMessage) self->onMessage(kind, bytes, length);
            if (!self->keepMessages) return;
            std::lock_guard g(self->lock);
            self->messages.push_back({kind, Bytes(bytes, bytes + length)});
        };
        cb.acked = [](void* u, uint32_t, int, uint32_t) { static_cast<SessionSide*>(u)->acked++; };
        cb.dropped = [](void* u, uint32_t, int kind, uint32_t) {
            if (kind >= 0 && kind < 6) static_cast<SessionSide*>(u)->droppedOfKind[kind]++;
        };
        cb.sign = [](void* u, const uint8_t* message, size_t length, uint8_t* out, size_t capacity) -> size_t {
            auto* self = static_cast<SessionSide*>(u);
            Bytes sig = self->key.sign(Bytes(message, message + length));
            if (sig.size() > capacity) return 0;
            std::memcpy(out, sig.data(), sig.size());
            return sig.size();
        };
        cb.verify = [](void* u, const char*, const uint8_t key[64]) -> int {
            auto* self = static_cast<SessionSide*>(u);
            return self->peerKey.size() == 64 && std::memcmp(self->peerKey.data(), key, 64) == 0;
        };
        cb.log = [](void* u, const char* text) {
            auto* self = static_cast<SessionSide*>(u);
            std::lock_guard g(self->lock);
            self->logs.emplace_back(text);
        };
        cb.user = this;
        s = rtc_session_create(role, me, peer, key.publicKey.data(), "127.0.0.1", nullptr, 0, &cb);
    }

    void start() {
        worker = std::thread([this] {
            while (!stop) {
                double now = rtc_session_clock();
                double next = rtc_session_tick(s, now);
                rtc_session_wait(s, std::min(now + 0.05, next));
            }
        });
    }

    void halt() {
        stop = true;
        if (worker.joinable()) worker.join();
    }

    ~SessionSide() {
        halt();
        rtc_session_destroy(s);
    }

    bool sawEvent(int event, long value = -1) {
        std::lock_guard g(lock);
        for (auto& e : events)
            if (e.first == event && (value < 0 || e.second == value)) return true;
        return false;
    }
    bool sawLog(const std::string& text) {
        std::lock_guard g(lock);
        for (auto& l : logs)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
};

template <class F>
bool waitUntil(F f, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct SessionPair {
    SessionSide host{RTC_ROLE_HOST, "123456789", "987654321"};
    SessionSide viewer{RTC_ROLE_VIEWER, "987654321", "123456789"};

    SessionPair(bool trickle = true, bool kem = true) {
        host.peerKey = viewer.key.publicKey;
        viewer.peerKey = host.key.publicKey;
        for (SessionSide* side : {&host, &viewer}) {
            rtc_session_set_trickle(side->s, trickle);
            rtc_session_set_kem_wanted(side->s, kem);
        }
        host.start();
        viewer.start();
    }

    // Both workers stop before either session goes: a tunnel sender may carry into the other.
    ~SessionPair() {
        host.halt();
        viewer.halt();
    }

    // One round of carrying text across; false when a side refused what it was given.
    bool pump() {
        bool ok = true;
        for (auto [from, to] : {std::pair{&host, &viewer}, std::pair{&viewer, &host}}) {
            if (from->descriptionReady && !from->descriptionSent) {
                char text[8192];
                if (rtc_session_local_description(from->s, text, sizeof text) > 0) {
                    from->descriptionSent = true;
                    ok = rtc_session_set_remote_description(to->s, text) == 0 && ok;
                }
            }
            if (from->linesReady.exchange(false)) {
                char lines[8192];
                if (rtc_session_take_lines(from->s, lines, sizeof lines) > 0)
                    ok = rtc_session_add_remote_lines(to->s, lines) == 0 && ok;
            }
        }
        return ok;
    }

    // Carries descriptions and lines until both sides are authenticated; false on a refusal, a failure
    // or the time running out.
    bool connect(double seconds = 15) {
        bool ok = true;
        waitUntil(
            [&] {
                ok = pump() && ok;
                return !ok || host.failed || viewer.failed || (host.authenticated && viewer.authenticated);
            },
            seconds);
        return ok && host.authenticated && viewer.authenticated;
    }
};

}  // namespace kn::engine_test
