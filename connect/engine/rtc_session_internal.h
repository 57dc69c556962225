// The session block shared by the engine's session files. Locks: the session lock guards everything but
// the arrival ring and the agent flags, which the state lock guards; the session lock may be held while
// the state lock is taken, never the reverse.
#pragma once

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <pthread.h>
#include <stdatomic.h>

#include "connect/engine/rtc_attempt.h"
#include "connect/engine/rtc_dtls.h"
#include "connect/engine/rtc_framing.h"
#include "connect/engine/rtc_keys.h"
#include "connect/engine/rtc_lines.h"
#include "connect/engine/rtc_reliable.h"
#include "connect/engine/rtc_session.h"
#include "platform/ice/ice_agent.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RTC_PSK_IDENTITY_V2 = RTC_KEYS_SESSION_ID_BYTES + RTC_KEYS_KEM_CIPHERTEXT_BYTES,  // 1104
    RTC_KEM_LINE_MAX_VALUE = 1585,
    RTC_REMOTE_LINE_MAX = 511,
};

typedef struct rtc_arrival {
    uint16_t length;
    uint8_t tunnel;
    double time;
    uint8_t bytes[RTC_SESSION_MAX_DATAGRAM];
} rtc_arrival;

typedef struct rtc_agent_flags {
    int connected, failed, gathered;
} rtc_agent_flags;

struct rtc_session {
    pthread_mutex_t lock;        // the session lock (recursive: callbacks may call back in)
    pthread_mutex_t state_lock;  // ring indices, agent flags, wake flag, agent threads
    pthread_cond_t cond;

    // identity
    int role;
    char local_id[RTC_SESSION_MAX_ID + 1], peer_id[RTC_SESSION_MAX_ID + 1];
    uint8_t device_key[64];
    rtc_callbacks cb;
    rtc_keys *keys;
    uint8_t own_point[65], peer_point[65], peer_device[64], session_id[16];
    uint8_t psk_identity[RTC_PSK_IDENTITY_V2];
    size_t psk_identity_length;
    uint8_t auth_record[RTC_KEYS_MAX_AUTH_RECORD_BYTES];
    size_t auth_record_length;
    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    int drbg_ready;

    // descriptions
    int trickle, kem_wanted, kem_keys_made, description_made, kem_line_sent, v2_promised, full_key_owed;
    int waiting_host_key, remote_applied, expecting_candidates, end_of_candidates_sent, lines_raised;
    int description_event_raised;
    double expecting_since, remote_applied_at;
    char sent_description[RTC_SESSION_TEXT_BYTES];
    char queue[RTC_SESSION_TEXT_BYTES];
    size_t queue_length;
    // local candidate lines not yet taken (state lock: the ICE thread appends)
    char pending[RTC_SESSION_TEXT_BYTES];
    size_t pending_length;
    int candidates_frozen;  // a restart agent was promoted: no more trickling

    // ICE
    ice_agent *main_agent, *restart_agent, *retiring_agent;
    double retire_at;
    rtc_agent_flags main_flags, restart_flags;  // state lock
    int gather_2s;
    double gather_start;
    int agent_threads;  // state lock
    char *bind_address;
    ice_agent_server stun;
    ice_agent_server turn[ICE_AGENT_MAX_TURN];
    int turn_count;

    // arrival ring (state lock)
    rtc_arrival *ring;
    uint64_t ring_write, ring_read;
    _Atomic uint64_t arrival_drops;
    double read_time;  // arrival time and path of the record being read
    int read_tunnel, read_from_ring;

    // DTLS and authentication
    rtc_dtls *dtls;
    int dtls_setup, dtls_started, dtls_done;
    double dtls_start, dtls_done_at;
    uint8_t writing;  // first byte of the plaintext being written (0 during the handshake)
    // The worker's batch: records of the reliable layer written since the last flush, sent as one datagram.
    int batching;
    size_t batch_length;
    uint8_t batch[RTC_SESSION_MAX_DATAGRAM];
    rtc_replay_window replay;
    _Atomic uint64_t replay_drops;
    int authenticated, first_data;
    double next_auth, authenticated_at;

    // messages
    rtc_reliable *reliable;
    rtc_reassembly *reassembly;
    uint32_t message_number;

    // path machine
    unsigned path_mode;
    int tunnel_asked, tunnel_released, tunnel_gone, tunnel_up, tunnel_up_once, tunnel_up_since_release, tunnel_used;
    double tunnel_asked_at, last_tunnel_datagram;
    rtc_tunnel_sender tunnel_sender;
    void *tunnel_context;
    int ice_connected, ice_connected_once, via_tunnel, deaf;
    double ice_connected_at, watch_start, deaf_since;
    double last_datagram, last_ice_datagram, last_sent, next_probe, answer_until;
    int check_running, check_answered, check_failed;
    double check_deadline, no_check_before;
    int reported_path, pair_code, first_path_reported;
    double next_pair_check;
    // network changes and attempts
    double network_changed_at;
    uint32_t generation, last_generation;
    int generation_seen;
    int n_left;
    double next_n;
    int changed_while_down;
    int attempt_state;
    uint32_t attempt;
    double attempt_start, attempt_gather_start, attempt_sent_at;
    int resend_wanted, host_finished, attempt_upgrade, upgrades, attempt_dropped;
    double next_restart, backoff, next_upgrade;
    char attempt_description[RTC_SESSION_TEXT_BYTES];
    size_t attempt_description_length;
    rtc_attempt_text peer_attempt;

    // statistics
    _Atomic uint64_t bytes_sent, bytes_received, datagrams_sent, datagrams_received;
    _Atomic uint64_t queued_bytes, queued_file_bytes;
    _Atomic uint64_t send_failures, tunnel_failures;
    _Atomic int senders_waiting;

    int failed, closed;
    int wake, no_wake_for_datagrams;  // state lock
    double now, last_progress, created;
};

// Shared between the session files (all under the session lock).
void rtc_session_log(rtc_session *s, const char *format, ...) __attribute__((format(printf, 2, 3)));
void rtc_session_event(rtc_session *s, int event, long value);
void rtc_session_fail(rtc_session *s, int reason);
void rtc_session_wake(rtc_session *s);
int rtc_session_setup_dtls(rtc_session *s);
void rtc_session_apply_peer_lines(rtc_session *s, const char *text);
// Sends one DTLS record over ICE or the tunnel, whichever the path machine chose; while batching, the
// reliable layer's records wait in the batch (at most one datagram's worth) until the next flush.
void rtc_session_path_send(rtc_session *s, const uint8_t *bytes, size_t length);
// The first byte the batch's datagram is routed by: any record of the reliable layer.
enum { RTC_BATCH_RECORD = 1 };
// Batching on or off; either way what waits in the batch leaves first.
void rtc_session_batch(rtc_session *s, int on);
void rtc_session_flush(rtc_session *s);
// The lines-ready test of the tick, under both locks.
int rtc_session_lines_ready(rtc_session *s);

#ifdef __cplusplus
}
#endif
