// The session: creation and teardown, the ICE callbacks and the arrival ring, the DTLS link with the
// authentication exchange, the tick and the sends.
#include <errno.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "connect/engine/rtc_session_internal.h"
#include "connect/engine/rtc_session_path.h"

enum { PACKET_BUFFER = 1088 };

double rtc_session_clock(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

void rtc_session_log(rtc_session *s, const char *format, ...) {
    if (!s->cb.log) return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    s->cb.log(s->cb.user, line);
}

void rtc_session_event(rtc_session *s, int event, long value) {
    if (s->cb.state) s->cb.state(s->cb.user, event, value);
}

void rtc_session_fail(rtc_session *s, int reason) {
    if (s->failed) return;
    s->failed = 1;
    rtc_session_event(s, RTC_EVENT_FAILED, reason);
    rtc_session_wake(s);
}

void rtc_session_wake(rtc_session *s) {
    pthread_mutex_lock(&s->state_lock);
    s->wake = 1;
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->state_lock);
}

// ---- ICE callbacks (the ICE thread) ----

static rtc_agent_flags *flags_of(rtc_session *s, ice_agent *agent) {
    if (agent == s->main_agent) return &s->main_flags;
    if (agent && agent == s->restart_agent) return &s->restart_flags;
    return NULL;
}

static void on_ice_state(ice_agent *agent, ice_agent_state state, void *user) {
    rtc_session *s = user;
    pthread_mutex_lock(&s->state_lock);
    rtc_agent_flags *f = flags_of(s, agent);
    if (f) {
        if (state == ICE_AGENT_CONNECTED || state == ICE_AGENT_COMPLETED) f->connected = 1;
        if (state == ICE_AGENT_FAILED) f->failed = 1;
    }
    s->wake = 1;
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->state_lock);
}

static void on_ice_gathered(ice_agent *agent, void *user) {
    rtc_session *s = user;
    pthread_mutex_lock(&s->state_lock);
    rtc_agent_flags *f = flags_of(s, agent);
    if (f) f->gathered = 1;
    s->wake = 1;
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->state_lock);
}

static void on_ice_candidate(ice_agent *agent, const char *line, void *user) {
    rtc_session *s = user;
    size_t n = strlen(line);
    pthread_mutex_lock(&s->state_lock);
    // Only the main agent trickles, and never after a promoted restart agent took its place. The taker
    // leaves out what the description carried already.
    if (agent == s->main_agent && !s->candidates_frozen && s->pending_length + n + 2 + 3 <= sizeof s->pending) {
        memcpy(s->pending + s->pending_length, line, n);
        s->pending_length += n;
        s->pending[s->pending_length++] = '\r';
        s->pending[s->pending_length++] = '\n';
    }
    s->wake = 1;
    pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->state_lock);
}

static void store_arrival(rtc_session *s, const uint8_t *bytes, size_t length, int tunnel) {
    double now = rtc_session_clock();
    pthread_mutex_lock(&s->state_lock);
    if (length == 0 || length > RTC_SESSION_MAX_DATAGRAM || s->ring_write - s->ring_read >= RTC_SESSION_RING) {
        atomic_fetch_add(&s->arrival_drops, 1);
    } else {
        rtc_arrival *slot = &s->ring[s->ring_write % RTC_SESSION_RING];
        memcpy(slot->bytes, bytes, length);
        slot->length = (uint16_t)length;
        slot->tunnel = (uint8_t)tunnel;
        slot->time = now;
        s->ring_write++;
        atomic_fetch_add(&s->bytes_received, length);
        atomic_fetch_add(&s->datagrams_received, 1);
        if (tunnel) s->last_tunnel_datagram = now;
        pthread_cond_signal(&s->cond);
    }
    pthread_mutex_unlock(&s->state_lock);
}

static void on_ice_datagram(ice_agent *agent, const uint8_t *bytes, size_t length, void *user) {
    rtc_session *s = user;
    // The ICE thread runs at normal priority on Linux: there are no service classes to raise it to.
    (void)agent;  // a retiring or restart agent's datagrams still belong to this DTLS connection
    store_arrival(s, bytes, length, 0);
}

ice_agent *rtc_session_new_agent(rtc_session *s, int with_turn) {
    ice_agent_config c;
    memset(&c, 0, sizeof c);
    c.bind_address = s->bind_address;
    c.stun = s->stun;
    if (with_turn) {
        memcpy(c.turn, s->turn, sizeof c.turn);
        c.turn_count = s->turn_count;
    }
    c.on_state = on_ice_state;
    c.on_candidate = on_ice_candidate;
    c.on_gathering_done = on_ice_gathered;
    c.on_datagram = on_ice_datagram;
    c.user = s;
    ice_agent *agent = ice_agent_create(&c);
    if (agent && ice_agent_set_controlling(agent, s->role == RTC_ROLE_VIEWER)) {
        ice_agent_destroy(agent);
        agent = NULL;
    }
    return agent;
}

// ---- agents destroyed off the worker ----

typedef struct {
    rtc_session *s;
    ice_agent *agent;
} destroy_job;

static void *destroy_thread(void *p) {
    destroy_job *job = p;
    rtc_session *s = job->s;
    ice_agent_destroy(job->agent);
    free(job);
    pthread_mutex_lock(&s->state_lock);
    s->agent_threads--;
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->state_lock);
    return NULL;
}

void rtc_session_retire_agent(rtc_session *s, ice_agent *agent) {
    if (!agent) return;
    destroy_job *job = malloc(sizeof *job);
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_mutex_lock(&s->state_lock);
    s->agent_threads++;
    pthread_mutex_unlock(&s->state_lock);
    if (job) {
        job->s = s;
        job->agent = agent;
    }
    if (!job || pthread_create(&thread, &attr, destroy_thread, job) != 0) {
        free(job);
        // No thread: destroying here waits for the ICE thread, which never waits for the session lock
        // while it destroys, so this is slow but safe.
        ice_agent_destroy(agent);
        pthread_mutex_lock(&s->state_lock);
        s->agent_threads--;
        pthread_mutex_unlock(&s->state_lock);
    }
    pthread_attr_destroy(&attr);
}

// ---- creation and teardown ----

static char *copy_text(const char *text) {
    if (!text) return NULL;
    size_t n = strlen(text);
    char *copy = malloc(n + 1);
    if (copy) memcpy(copy, text, n + 1);
    return copy;
}

static void free_server(ice_agent_server *server) {
    free((char *)server->host);
    free((char *)server->user);
    if (server->pass) mbedtls_platform_zeroize((char *)server->pass, strlen(server->pass));
    free((char *)server->pass);
    memset(server, 0, sizeof *server);
}

static int copy_server(ice_agent_server *out, const rtc_server *in) {
    out->host = copy_text(in->host);
    out->port = in->port;
    out->user = copy_text(in->user);
    out->pass = copy_text(in->pass);
    return out->host && (!in->user || out->user) && (!in->pass || out->pass) ? 0 : -1;
}

static void free_session(rtc_session *s) {
    ice_agent_destroy(s->main_agent);
    ice_agent_destroy(s->restart_agent);
    ice_agent_destroy(s->retiring_agent);
    pthread_mutex_lock(&s->state_lock);
    while (s->agent_threads > 0) pthread_cond_wait(&s->cond, &s->state_lock);
    pthread_mutex_unlock(&s->state_lock);
    rtc_reliable_free(s->reliable);
    rtc_reassembly_free(s->reassembly);
    rtc_dtls_free(s->dtls);
    if (s->drbg_ready) mbedtls_ctr_drbg_free(&s->drbg);
    mbedtls_entropy_free(&s->entropy);
    rtc_keys_free(s->keys);
    free(s->bind_address);
    free_server(&s->stun);
    for (int i = 0; i < ICE_AGENT_MAX_TURN; i++) free_server(&s->turn[i]);
    free(s->ring);
    pthread_cond_destroy(&s->cond);
    pthread_mutex_destroy(&s->lock);
    pthread_mutex_destroy(&s->state_lock);
    mbedtls_platform_zeroize(s, sizeof *s);
    free(s);
}

static void *free_thread(void *p) {
    free_session(p);
    return NULL;
}

void rtc_session_destroy(rtc_session *s) {
    if (!s) return;
    pthread_mutex_lock(&s->state_lock);
    int later = s->restart_agent || s->retiring_agent || s->agent_threads > 0;
    pthread_mutex_unlock(&s->state_lock);
    if (later) {
        pthread_t thread;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        int started = pthread_create(&thread, &attr, free_thread, s) == 0;
        pthread_attr_destroy(&attr);
        if (started) return;
    }
    free_session(s);
}

static void deliver_upcall(void *user, int kind, const uint8_t *bytes, size_t length, double now) {
    rtc_session *s = user;
    rtc_reassembly_deliver(s->reassembly, kind, bytes, length, now);
}

static void acked_upcall(void *user, uint32_t id, int kind, uint32_t tag, double now) {
    (void)now;
    rtc_session *s = user;
    s->last_progress = s->now;
    if (s->cb.acked) s->cb.acked(s->cb.user, id, kind, tag);
}

static void dropped_upcall(void *user, uint32_t id, int kind, uint32_t tag) {
    rtc_session *s = user;
    if (s->cb.dropped) s->cb.dropped(s->cb.user, id, kind, tag);
}

static int valid_id(const char *id) { return id && id[0] && strlen(id) <= RTC_SESSION_MAX_ID; }

rtc_session *rtc_session_create(int role, const char *local_id, const char *peer_id, const uint8_t device_key[64],
                                const char *bind_address, const rtc_server *servers, size_t count,
                                const rtc_callbacks *callbacks) {
    if ((role != RTC_ROLE_HOST && role != RTC_ROLE_VIEWER) || !valid_id(local_id) || !valid_id(peer_id) ||
        !device_key || (count && !servers))
        return NULL;
    rtc_session *s = calloc(1, sizeof *s);
    if (!s) return NULL;
    pthread_mutexattr_t recursive;
    pthread_mutexattr_init(&recursive);
    pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&s->lock, &recursive);
    pthread_mutexattr_destroy(&recursive);
    pthread_mutex_init(&s->state_lock, NULL);
    pthread_condattr_t monotonic;
    pthread_condattr_init(&monotonic);
    pthread_condattr_setclock(&monotonic, CLOCK_MONOTONIC);
    pthread_cond_init(&s->cond, &monotonic);
    pthread_condattr_destroy(&monotonic);
    mbedtls_entropy_init(&s->entropy);
    mbedtls_ctr_drbg_init(&s->drbg);
    s->drbg_ready = 1;

    s->role = role;
    strcpy(s->local_id, local_id);
    strcpy(s->peer_id, peer_id);
    memcpy(s->device_key, device_key, 64);
    if (callbacks) s->cb = *callbacks;
    s->trickle = 1;
    s->kem_wanted = 1;
    s->ring = calloc(RTC_SESSION_RING, sizeof *s->ring);
    s->keys = rtc_keys_create();
    static const unsigned char personal[11] = "kn-session1";
    if (!s->ring || !s->keys ||
        mbedtls_ctr_drbg_seed(&s->drbg, mbedtls_entropy_func, &s->entropy, personal, sizeof personal) ||
        rtc_keys_public(s->keys, s->own_point))
        goto fail;
    if (role == RTC_ROLE_HOST) {
        if (mbedtls_ctr_drbg_random(&s->drbg, s->session_id, sizeof s->session_id)) goto fail;
        uint8_t key[RTC_KEYS_KEM_KEY_BYTES];
        s->kem_keys_made = rtc_keys_kem_public(s->keys, key) == 0;
    }
    rtc_reliable_upcalls up = {deliver_upcall, acked_upcall, dropped_upcall, s};
    s->reliable = rtc_reliable_create(&up);
    s->reassembly = rtc_reassembly_create();
    if (!s->reliable || !s->reassembly) goto fail;
    s->message_number = 1;
    s->backoff = 10;
    s->created = rtc_session_clock();
    s->now = s->created;
    s->last_progress = s->created;
    if (bind_address && !(s->bind_address = copy_text(bind_address))) goto fail;
    for (size_t i = 0; i < count; i++) {
        const rtc_server *server = &servers[i];
        if (!server->host) continue;
        if (server->turn) {
            if (s->turn_count < ICE_AGENT_MAX_TURN && copy_server(&s->turn[s->turn_count++], server)) goto fail;
        } else if (!s->stun.host) {
            if (copy_server(&s->stun, server)) goto fail;
        }
    }
    s->main_agent = rtc_session_new_agent(s, 1);
    if (!s->main_agent) goto fail;
    s->gather_start = rtc_session_clock();
    if (ice_agent_gather(s->main_agent)) goto fail;
    return s;
fail:
    free_session(s);
    return NULL;
}

// ---- the DTLS link ----

static void dtls_send(void *user, const uint8_t *bytes, size_t length) { rtc_session_path_send(user, bytes, length); }

static size_t dtls_receive(void *user, uint8_t *buffer, size_t capacity) {
    rtc_session *s = user;
    size_t n = 0;
    pthread_mutex_lock(&s->state_lock);
    if (s->ring_read < s->ring_write) {
        rtc_arrival *slot = &s->ring[s->ring_read % RTC_SESSION_RING];
        n = slot->length < capacity ? slot->length : capacity;
        memcpy(buffer, slot->bytes, n);
        s->read_time = slot->time;
        s->read_tunnel = slot->tunnel;
        s->read_from_ring = 1;
        s->ring_read++;
    }
    pthread_mutex_unlock(&s->state_lock);
    return n;
}

// The host's view of the viewer's version-2 identity: session id, then a ciphertext it can decapsulate.
static int check_identity(void *user, const uint8_t *identity, size_t length, uint8_t psk[32]) {
    rtc_session *s = user;
    if (length != RTC_PSK_IDENTITY_V2 || memcmp(identity, s->session_id, 16) != 0) return -1;
    if (rtc_keys_accept_ciphertext(s->keys, identity + 16) != 0 || !rtc_keys_psk(s->keys)) return -1;
    memcpy(psk, rtc_keys_psk(s->keys), 32);
    return 0;
}

int rtc_session_setup_dtls(rtc_session *s) {
    if (s->dtls_setup) return 0;
    int v2 = rtc_keys_version(s->keys) == 2;
    int host = s->role == RTC_ROLE_HOST;
    rtc_dtls_params p;
    memset(&p, 0, sizeof p);
    p.server = host;
    if (host && v2) {
        p.check_identity = check_identity;
        p.check_user = s;
    } else {
        p.psk = rtc_keys_psk(s->keys);
        p.identity = s->psk_identity;
        p.identity_length = s->psk_identity_length;
        if (!p.psk) return -1;
    }
    if (host) {
        p.transport_id = (const uint8_t *)s->peer_id;
        p.transport_id_length = strlen(s->peer_id);
    }
    p.mtu = v2 ? RTC_SESSION_MAX_DATAGRAM : 0;
    p.random = mbedtls_ctr_drbg_random;
    p.random_user = &s->drbg;
    p.send = dtls_send;
    p.receive = dtls_receive;
    p.io_user = s;
    s->dtls = rtc_dtls_create(&p, NULL);
    if (!s->dtls) return -1;
    s->dtls_setup = 1;
    return 0;
}

// Writes one application datagram; write errors are counted, never reported.
void rtc_session_write(rtc_session *s, const uint8_t *bytes, size_t length) {
    s->writing = bytes[0];
    if (rtc_dtls_write(s->dtls, bytes, length, s->now)) atomic_fetch_add(&s->send_failures, 1);
    s->writing = 0;
}

static void handshake_step(rtc_session *s) {
    int r = rtc_dtls_handshake(s->dtls, s->now);
    if (r == 1) {
        s->dtls_done = 1;
        s->dtls_done_at = s->now;
        rtc_session_log(s, "DTLS: %s, key agreement version %d", rtc_dtls_suite(s->dtls), rtc_keys_version(s->keys));
        s->next_auth = s->now;
        rtc_session_event(s, RTC_EVENT_DTLS, 0);
    } else if (r < 0 && !s->failed) {
        rtc_session_log(s, "DTLS failed: mbedtls error -0x%04X", (unsigned)-r);
        rtc_session_fail(s, 2);
    }
}

static void check_auth(rtc_session *s, const uint8_t *record, size_t length) {
    uint8_t key[64];
    if (rtc_keys_verify_auth(s->keys, record, length, key) == 0 && memcmp(key, s->peer_device, 64) == 0 &&
        s->cb.verify && s->cb.verify(s->cb.user, s->peer_id, key)) {
        s->authenticated = 1;
        s->authenticated_at = s->now;
        s->last_progress = s->now;
        if (s->role == RTC_ROLE_VIEWER) s->next_upgrade = s->now + 5;
        rtc_session_event(s, RTC_EVENT_AUTHENTICATED, 0);
    } else {
        rtc_session_fail(s, 3);
    }
}

static void yield_to_senders(rtc_session *s) {
    if (atomic_load(&s->senders_waiting) == 0) return;
    rtc_session_flush(s);
    pthread_mutex_unlock(&s->lock);
    double until = rtc_session_clock() + 0.001;
    while (atomic_load(&s->senders_waiting) > 0 && rtc_session_clock() < until) sched_yield();
    pthread_mutex_lock(&s->lock);
}

// Writes one packet of the reliable layer: 0 or the DTLS error. While batching, a data packet takes the
// acknowledgement that waits for its deadline along in the same datagram, when both fit: the peer gets
// it a few milliseconds early and one datagram fewer goes out. That is done when the packet is urgent
// (kinds 0..2: input, pointer, answers) or answers urgent ones (a picture after input), not between
// two bulk flows, where it would add an acknowledgement to every packet (an acknowledgement that is due
// joins the packets of its step anyway).
static int write_packet(rtc_session *s, const uint8_t *packet, size_t n) {
    if (s->batching && (packet[0] & 3) == 1 && (packet[0] >> 2 <= 2 || rtc_reliable_urgent_unacked(s->reliable))) {
        size_t expansion = rtc_dtls_expansion(s->dtls);
        size_t used = n + 2 * expansion;
        size_t room = used < RTC_SESSION_MAX_DATAGRAM ? RTC_SESSION_MAX_DATAGRAM - used : 0;
        uint8_t ack[RTC_RELIABLE_ACK_HEADER + 8 * RTC_RELIABLE_MAX_RANGES];
        size_t a = rtc_reliable_take_ack(s->reliable, ack, room < sizeof ack ? room : sizeof ack, s->now);
        // The batch starts afresh when the two would not fit behind what it holds.
        if (a && s->batch_length + a + n + 2 * expansion > RTC_SESSION_MAX_DATAGRAM) rtc_session_flush(s);
        if (a) rtc_session_write(s, ack, a);
    }
    s->writing = packet[0];
    int r = rtc_dtls_write(s->dtls, packet, n, s->now);
    s->writing = 0;
    return r;
}

static void send_urgent(rtc_session *s) {
    uint8_t packet[PACKET_BUFFER];
    size_t n;
    while (!s->failed && (n = rtc_reliable_next_urgent(s->reliable, packet, sizeof packet, s->now)) > 0)
        if (write_packet(s, packet, n)) atomic_fetch_add(&s->send_failures, 1);
}

void rtc_session_receive(rtc_session *s, double now) {
    uint8_t record[RTC_DTLS_MAX_RECORD];
    while (!s->failed && !s->closed) {
        uint16_t epoch = 0;
        uint64_t sequence = 0;
        // A datagram may hold several records: the rest of one keeps its arrival time and path.
        if (!rtc_dtls_pending(s->dtls)) s->read_from_ring = 0;
        int n = rtc_dtls_read(s->dtls, record, sizeof record, s->now, &epoch, &sequence);
        if (n == 0) break;
        if (n == RTC_DTLS_CLOSED) {
            s->closed = 1;
            rtc_session_event(s, RTC_EVENT_CLOSED, 0);
            break;
        }
        if (n < 0) {
            rtc_session_log(s, "DTLS failed: mbedtls error -0x%04X", (unsigned)-n);
            rtc_session_fail(s, 2);
            break;
        }
        if (!rtc_replay_accept(&s->replay, epoch, sequence)) {
            atomic_fetch_add(&s->replay_drops, 1);
            continue;
        }
        double arrival = s->read_from_ring ? s->read_time : now;
        int tunnel = s->read_from_ring && s->read_tunnel;
        rtc_session_path_arrival(s, tunnel, arrival);
        uint8_t first = record[0];
        if (first == 'H' || first == 'V') {
            if (!s->authenticated) check_auth(s, record, (size_t)n);
            continue;
        }
        if (!s->authenticated) continue;
        if (first == 'K') continue;
        if (first == 'P' || first == 'N' || first == 'I') {
            rtc_session_path_message(s, record, (size_t)n, tunnel);
            continue;
        }
        s->first_data = 1;
        rtc_reliable_receive(s->reliable, record, (size_t)n, arrival > s->now ? arrival : s->now);
        if (atomic_load(&s->senders_waiting) > 0) {
            yield_to_senders(s);
            send_urgent(s);
        }
    }
}

// ---- the tick ----

static void deliver_all(rtc_session *s) {
    // The delivery list is the worker's alone, so the message callback runs without the session lock.
    // What was written so far leaves first: the callback may take its time.
    int batching = s->batching;
    rtc_session_batch(s, 0);
    pthread_mutex_unlock(&s->lock);
    rtc_reassembly_drain(s->reassembly, s->cb.message, s->cb.user);
    pthread_mutex_lock(&s->lock);
    s->batching = batching;
}

static void paced_sender(rtc_session *s) {
    uint8_t packet[PACKET_BUFFER];
    pthread_mutex_lock(&s->state_lock);
    uint64_t arrivals = s->ring_write;
    pthread_mutex_unlock(&s->state_lock);
    double began = rtc_session_clock();
    for (;;) {
        if (s->failed || s->closed) return;
        size_t n = rtc_reliable_next_paced(s->reliable, packet, sizeof packet, s->now);
        if (n == 0) return;
        if (write_packet(s, packet, n)) {
            atomic_fetch_add(&s->send_failures, 1);
            return;
        }
        yield_to_senders(s);
        pthread_mutex_lock(&s->state_lock);
        int arrived = s->ring_write != arrivals;
        pthread_mutex_unlock(&s->state_lock);
        double t = rtc_session_clock();
        if (arrived && t - began > 0.0005) {
            // Let the acknowledgements in: read, deliver the urgent kinds, and come back at once.
            if (t > s->now) s->now = t;
            rtc_session_receive(s, s->now);
            deliver_all(s);
            rtc_session_wake(s);
            return;
        }
        if (t > s->now) s->now = t;
    }
}

static void progress_check(rtc_session *s) {
    int busy = rtc_reliable_queued_bytes(s->reliable) > 0 || rtc_reliable_waiting(s->reliable) > 0;
    rtc_transport_stats st;
    rtc_reliable_stats(s->reliable, &st);
    busy = busy || st.bytes_in_flight > 0;
    if (!busy) {
        s->last_progress = s->now;
        return;
    }
    double limit = 8;
    int watch = s->path_mode && (s->path_mode & 4);
    if (s->deaf || (!s->ice_connected && s->path_mode && watch)) limit = s->tunnel_gone ? 8 : 15;
    if (s->tunnel_up_once && !s->tunnel_up && !s->tunnel_gone && (s->deaf || !s->ice_connected)) limit = 30;
    if (s->now - s->last_progress > limit) rtc_session_fail(s, 4);
}

static double earliest(double a, double b) { return b > 0 && b < a ? b : a; }

double rtc_session_tick(rtc_session *s, double now) {
    if (!s) return now + 1;
    pthread_mutex_lock(&s->lock);
    if (now < s->now) now = s->now;
    s->now = now;
    pthread_mutex_lock(&s->state_lock);
    s->wake = 0;
    if (!s->gather_2s && now - s->gather_start >= 2) s->gather_2s = 1;
    int raise_lines = rtc_session_lines_ready(s);
    if (raise_lines) s->lines_raised = 1;
    int gathered = s->main_flags.gathered;
    pthread_mutex_unlock(&s->state_lock);
    if (raise_lines) rtc_session_event(s, RTC_EVENT_LINES, 0);

    if (s->expecting_candidates && now - s->expecting_since >= 5) {
        ice_agent_remote_gathering_done(s->main_agent);
        s->expecting_candidates = 0;
    }
    if (!s->description_event_raised && (s->trickle || gathered || s->gather_2s)) {
        s->description_event_raised = 1;
        rtc_session_event(s, RTC_EVENT_DESCRIPTION, 0);
    }

    if (s->remote_applied && !s->failed && !s->closed) {
        rtc_session_path_step(s);
        if ((s->ice_connected || s->tunnel_up) && !s->dtls_done && !s->failed) {
            if (!s->dtls_started) {
                s->dtls_started = 1;
                s->dtls_start = now;
            }
            if (s->dtls_setup) handshake_step(s);
            if (!s->dtls_done && now - s->dtls_start > 15) rtc_session_fail(s, 4);
        } else if (!s->dtls_done && s->dtls_started && now - s->dtls_start > 15) {
            rtc_session_fail(s, 4);
        }
    }

    if (s->dtls_done && !s->failed && !s->closed) {
        rtc_session_batch(s, 1);
        if (s->authenticated) send_urgent(s);
        rtc_session_receive(s, now);
        if (!s->failed && !s->closed && !s->first_data && now >= s->next_auth) {
            rtc_session_write(s, s->auth_record, s->auth_record_length);
            s->next_auth = now + (s->authenticated ? 2 : 0.5);
        }
        if (!s->authenticated && !s->failed && now - s->dtls_done_at > 10) rtc_session_fail(s, 4);
        if (s->authenticated && !s->failed && !s->closed) {
            deliver_all(s);
            paced_sender(s);
            rtc_session_probe_step(s);
            rtc_session_restart_step(s);
            progress_check(s);
        }
        rtc_session_batch(s, 0);
    }

    atomic_store(&s->queued_bytes, rtc_reliable_queued_bytes(s->reliable));
    atomic_store(&s->queued_file_bytes, rtc_reliable_queued_file_bytes(s->reliable));
    double next = s->now + 1;
    if (s->expecting_candidates) next = earliest(next, s->expecting_since + 5);
    if (!s->gather_2s) next = earliest(next, s->gather_start + 2);
    next = earliest(next, rtc_session_path_next(s));
    if (s->dtls_done && !s->first_data) next = earliest(next, s->next_auth);
    if (s->dtls_setup && !s->dtls_done) next = earliest(next, rtc_dtls_timer_deadline(s->dtls));
    if (s->authenticated) next = earliest(next, rtc_reliable_next_time(s->reliable, s->now));
    int cannot = !s->remote_applied || s->closed || s->failed || !(s->ice_connected || s->tunnel_up) ||
                 !(s->dtls_done || s->dtls_setup);
    pthread_mutex_lock(&s->state_lock);
    s->no_wake_for_datagrams = cannot;
    pthread_mutex_unlock(&s->state_lock);
    pthread_mutex_unlock(&s->lock);
    rtc_reassembly_drain(s->reassembly, s->cb.message, s->cb.user);
    return next;
}

void rtc_session_wait(rtc_session *s, double deadline) {
    if (!s) return;
    double now = rtc_session_clock();
    struct timespec until;
    double whole = deadline > now ? deadline : now;
    until.tv_sec = (time_t)whole;
    until.tv_nsec = (long)((whole - (double)until.tv_sec) * 1e9);
    pthread_mutex_lock(&s->state_lock);
    while (!s->wake && !(s->ring_read < s->ring_write && !s->no_wake_for_datagrams)) {
        if (pthread_cond_timedwait(&s->cond, &s->state_lock, &until) == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&s->state_lock);
}

// ---- sends and statistics ----

static int sink_free(void *user) { return rtc_reliable_free_slots(((rtc_session *)user)->reliable); }

static uint32_t sink_queue(void *user, int kind, uint32_t tag, const uint8_t *bytes, size_t length, double now) {
    return rtc_reliable_queue(((rtc_session *)user)->reliable, kind, tag, bytes, length, now);
}

uint32_t rtc_session_send(rtc_session *s, int kind, uint32_t tag, const uint8_t *bytes, size_t length, double now) {
    if (!s || kind < 0 || kind >= RTC_FRAME_KINDS || (!bytes && length)) return 0;
    int urgent = kind <= 2;
    if (urgent) atomic_fetch_add(&s->senders_waiting, 1);
    pthread_mutex_lock(&s->lock);
    if (urgent) atomic_fetch_sub(&s->senders_waiting, 1);
    uint32_t id = 0;
    if (s->authenticated && !s->failed && !s->closed) {
        rtc_frame_sink sink = {sink_free, sink_queue, s};
        id = rtc_frame_send(&sink, &s->message_number, kind, tag, bytes, length, now);
        atomic_store(&s->queued_bytes, rtc_reliable_queued_bytes(s->reliable));
        atomic_store(&s->queued_file_bytes, rtc_reliable_queued_file_bytes(s->reliable));
    }
    pthread_mutex_unlock(&s->lock);
    if (id) rtc_session_wake(s);
    return id;
}

uint64_t rtc_session_queued_bytes(rtc_session *s) { return s ? atomic_load(&s->queued_bytes) : 0; }
uint64_t rtc_session_queued_file_bytes(rtc_session *s) { return s ? atomic_load(&s->queued_file_bytes) : 0; }

void rtc_session_traffic(rtc_session *s, uint64_t *sent, uint64_t *received) {
    if (sent) *sent = s ? atomic_load(&s->bytes_sent) : 0;
    if (received) *received = s ? atomic_load(&s->bytes_received) : 0;
}

void rtc_session_datagrams(rtc_session *s, uint64_t *sent, uint64_t *received) {
    if (sent) *sent = s ? atomic_load(&s->datagrams_sent) : 0;
    if (received) *received = s ? atomic_load(&s->datagrams_received) : 0;
}

uint64_t rtc_session_arrival_drops(rtc_session *s) { return s ? atomic_load(&s->arrival_drops) : 0; }
uint64_t rtc_session_replay_drops(rtc_session *s) { return s ? atomic_load(&s->replay_drops) : 0; }
uint64_t rtc_session_send_failures(rtc_session *s) { return s ? atomic_load(&s->send_failures) : 0; }
uint64_t rtc_session_tunnel_failures(rtc_session *s) { return s ? atomic_load(&s->tunnel_failures) : 0; }

size_t rtc_session_waiting_messages(rtc_session *s) {
    if (!s) return 0;
    pthread_mutex_lock(&s->lock);
    size_t n = rtc_reliable_waiting(s->reliable);
    pthread_mutex_unlock(&s->lock);
    return n;
}

void rtc_session_transport_stats(rtc_session *s, rtc_transport_stats *stats) {
    if (!s || !stats) return;
    pthread_mutex_lock(&s->lock);
    rtc_reliable_stats(s->reliable, stats);
    pthread_mutex_unlock(&s->lock);
}

void rtc_session_receive_state(rtc_session *s, uint32_t *cumulative, uint32_t *highest) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    rtc_reliable_receive_state(s->reliable, cumulative, highest);
    pthread_mutex_unlock(&s->lock);
}

void rtc_session_oldest_message(rtc_session *s, double now, rtc_reliable_oldest_info *info) {
    if (!s || !info) return;
    pthread_mutex_lock(&s->lock);
    rtc_reliable_oldest(s->reliable, now, info);
    pthread_mutex_unlock(&s->lock);
}

void rtc_session_set_send_rate(rtc_session *s, double bytes_per_second) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    rtc_reliable_set_send_rate(s->reliable, bytes_per_second);
    pthread_mutex_unlock(&s->lock);
}

void rtc_session_mark_burst(rtc_session *s, double now) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    rtc_reliable_mark_burst(s->reliable, now);
    pthread_mutex_unlock(&s->lock);
}

void rtc_session_set_ice_shim(rtc_session *s, const struct ice_agent_shim *shim) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    ice_agent_set_shim(s->main_agent, shim);
    pthread_mutex_unlock(&s->lock);
}

void rtc_session_tunnel_input(rtc_session *s, const uint8_t *bytes, size_t length) {
    if (s && bytes) store_arrival(s, bytes, length, 1);
}
