// One connection of the own transport between a host (role 1) and a viewer (role 2): ICE (or the
// relay tunnel) carries DTLS keyed by the key agreement, both device keys are proven inside it, and
// messages of kinds 0..5 travel through framing, reliable delivery and congestion control.
//
// No thread of its own drives a session: the caller's worker loop runs
//     now = rtc_session_clock(); next = rtc_session_tick(s, now); rtc_session_wait(s, min(now + 0.05, next));
// ICE calls in from its own thread; any thread may send and read statistics. Everything is reported
// through the callbacks, copied at creation.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "connect/engine/rtc_reliable.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rtc_session rtc_session;

enum {
    RTC_ROLE_HOST = 1,
    RTC_ROLE_VIEWER = 2,
    RTC_SESSION_MAX_ID = 32,
    RTC_SESSION_MAX_DATAGRAM = 1200,
    RTC_SESSION_RING = 1024,
    RTC_SESSION_MIN_DESCRIPTION = 2048,
    RTC_SESSION_TEXT_BYTES = 4096,
};

// State events (event, value).
enum {
    RTC_EVENT_DESCRIPTION = 1,    // 0: the local description can be made
    RTC_EVENT_PATH = 2,           // first path: 1 direct pair, 2 relay pair, 3 tunnel
    RTC_EVENT_DTLS = 3,           // 0: handshake done
    RTC_EVENT_AUTHENTICATED = 4,  // 0: messages flow from now on
    RTC_EVENT_FAILED = 5,         // reason: 1 ICE and no tunnel, 2 DTLS or setup, 3 keys or auth, 4 time-out
    RTC_EVENT_CLOSED = 6,         // 0: the peer closed DTLS
    RTC_EVENT_LINES = 7,          // 0: trickle lines are ready to take
    RTC_EVENT_TUNNEL = 8,         // 1 the tunnel is wanted, 0 it may close
    RTC_EVENT_PATH_CHANGED = 9,   // path code as for event 2
};

typedef struct rtc_server {
    const char *host;  // a record without host is skipped
    uint16_t port;
    const char *user;
    const char *pass;
    int32_t turn;  // non-zero: TURN relay, zero: STUN
} rtc_server;

typedef struct rtc_callbacks {
    void (*state)(void *user, int event, long value);
    void (*message)(void *user, int kind, const uint8_t *bytes, size_t length);
    void (*acked)(void *user, uint32_t id, int kind, uint32_t tag);
    void (*dropped)(void *user, uint32_t id, int kind, uint32_t tag);
    // ECDSA P-256 over SHA-256 of the message, DER, at most 80 bytes; 0 = failure.
    size_t (*sign)(void *user, const uint8_t *message, size_t length, uint8_t *out, size_t capacity);
    // Whether this device key is acceptable for the peer id.
    int (*verify)(void *user, const char *peer_id, const uint8_t key[64]);
    void (*log)(void *user, const char *text);
    void *user;
} rtc_callbacks;

// NULL for a role other than 1 or 2, an id that is empty or over 32 bytes, no device key, or a failure.
rtc_session *rtc_session_create(int role, const char *local_id, const char *peer_id, const uint8_t device_key[64],
                                const char *bind_address, const rtc_server *servers, size_t count,
                                const rtc_callbacks *callbacks);
// The worker loop must have stopped. While retired ICE agents still run, a detached thread frees the
// session later. NULL is allowed.
void rtc_session_destroy(rtc_session *session);

double rtc_session_clock(void);  // CLOCK_MONOTONIC seconds
double rtc_session_tick(rtc_session *session, double now);
void rtc_session_wait(rtc_session *session, double deadline);

// Message id, or 0 when not authenticated, failed, closed, too long, kind 6 or more, or no room.
uint32_t rtc_session_send(rtc_session *session, int kind, uint32_t tag, const uint8_t *bytes, size_t length,
                          double now);

// Descriptions and trickled lines.
int rtc_session_local_description(rtc_session *session, char *buffer, size_t capacity);
size_t rtc_session_take_lines(rtc_session *session, char *buffer, size_t capacity);
int rtc_session_set_remote_description(rtc_session *session, const char *text);
int rtc_session_add_remote_lines(rtc_session *session, const char *text);
void rtc_session_set_kem_wanted(rtc_session *session, int on);
void rtc_session_set_trickle(rtc_session *session, int on);
int rtc_session_key_version(rtc_session *session);

// Paths and the relay tunnel.
typedef int (*rtc_tunnel_sender)(void *context, const uint8_t *bytes, size_t length);
void rtc_session_set_path_mode(rtc_session *session, unsigned bits);
void rtc_session_set_tunnel(rtc_session *session, rtc_tunnel_sender sender, void *context);
void rtc_session_tunnel_gone(rtc_session *session);
void rtc_session_tunnel_input(rtc_session *session, const uint8_t *bytes, size_t length);
int rtc_session_tunnel_id(rtc_session *session, char out[33]);
void rtc_session_network_changed(rtc_session *session);

// Statistics.
uint64_t rtc_session_queued_bytes(rtc_session *session);
uint64_t rtc_session_queued_file_bytes(rtc_session *session);
void rtc_session_traffic(rtc_session *session, uint64_t *sent, uint64_t *received);
// Datagrams sent and received (one datagram may carry several records of the reliable layer).
void rtc_session_datagrams(rtc_session *session, uint64_t *sent, uint64_t *received);
uint64_t rtc_session_arrival_drops(rtc_session *session);
uint64_t rtc_session_replay_drops(rtc_session *session);
uint64_t rtc_session_send_failures(rtc_session *session);
uint64_t rtc_session_tunnel_failures(rtc_session *session);
size_t rtc_session_waiting_messages(rtc_session *session);
void rtc_session_transport_stats(rtc_session *session, rtc_transport_stats *stats);
void rtc_session_receive_state(rtc_session *session, uint32_t *cumulative, uint32_t *highest);
void rtc_session_oldest_message(rtc_session *session, double now, rtc_reliable_oldest_info *info);
void rtc_session_set_send_rate(rtc_session *session, double bytes_per_second);
void rtc_session_mark_burst(rtc_session *session, double now);

// For tests and benchmarks: the loss shim on the main ICE agent's send path (see platform/ice).
struct ice_agent_shim;
void rtc_session_set_ice_shim(rtc_session *session, const struct ice_agent_shim *shim);

#ifdef __cplusplus
}
#endif
