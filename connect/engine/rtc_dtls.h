// The own transport's DTLS 1.2 connection over Mbed TLS 2.28, keyed with a pre-shared key: the host is
// the server (with cookies), the viewer the client. The owner moves the datagrams (send and receive
// calls) and passes its clock to every call, so one connection runs inside an engine session as well as
// over a plain UDP socket. Anti-replay is the owner's, through rtc_replay_window on each record's epoch
// and sequence number.
//
// Not thread-safe: one thread drives a connection.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RTC_DTLS_PSK_BYTES = 32,
    RTC_DTLS_MAX_IDENTITY = 2048,
    RTC_DTLS_MAX_RECORD = 1200,
    RTC_DTLS_MAX_COOKIE_ROUNDS = 4,
    RTC_REPLAY_BITS = 4096,
};

typedef struct rtc_dtls rtc_dtls;

typedef struct rtc_dtls_params {
    int server;
    // Client, and a server without a check: the PSK and its identity.
    const uint8_t *psk;
    const uint8_t *identity;
    size_t identity_length;
    // Server: judges the client's identity and gives the PSK; 0 accept, else refuse.
    int (*check_identity)(void *user, const uint8_t *identity, size_t length, uint8_t psk[32]);
    void *check_user;
    // Server: the client's transport id for cookies (the peer's id in a session).
    const uint8_t *transport_id;
    size_t transport_id_length;
    uint16_t mtu;  // 0: the library's default
    // Randomness (the session's DRBG); NULL: a DRBG of the connection's own.
    int (*random)(void *user, unsigned char *out, size_t length);
    void *random_user;
    // Datagram I/O: send always takes the whole datagram; receive copies one into the buffer and gives
    // its length, or 0 when none waits.
    void (*send)(void *user, const uint8_t *bytes, size_t length);
    size_t (*receive)(void *user, uint8_t *buffer, size_t capacity);
    void *io_user;
} rtc_dtls_params;

// NULL when the parameters are refused or the library fails (*error gets its code, or -1).
rtc_dtls *rtc_dtls_create(const rtc_dtls_params *params, int *error);
void rtc_dtls_free(rtc_dtls *dtls);

// One handshake step: 1 done, 0 waiting for the peer or the timer, else the library's (negative) error.
// Cookie exchanges reset and repeat the handshake at once, at most four times in one step.
int rtc_dtls_handshake(rtc_dtls *dtls, double now);
const char *rtc_dtls_suite(const rtc_dtls *dtls);

// After the handshake. Write: 0 or the library's error. Read: the length of one record's data (its epoch
// and 48-bit sequence number given), 0 when nothing waits, RTC_DTLS_CLOSED when the peer closed, or the
// library's error.
enum { RTC_DTLS_CLOSED = -0x7880 };
int rtc_dtls_write(rtc_dtls *dtls, const uint8_t *bytes, size_t length, double now);
int rtc_dtls_read(rtc_dtls *dtls, uint8_t *buffer, size_t capacity, double now, uint16_t *epoch, uint64_t *sequence);
void rtc_dtls_close(rtc_dtls *dtls, double now);
// Whether the datagram last read still holds records not yet read (DTLS lets one datagram carry
// several records, written one after another).
int rtc_dtls_pending(const rtc_dtls *dtls);
// Bytes a record adds to its data: the record header, the explicit nonce and the tag.
size_t rtc_dtls_expansion(const rtc_dtls *dtls);

// When the handshake timer wants the next step; 0 when none runs.
double rtc_dtls_timer_deadline(const rtc_dtls *dtls);

// The owner's replay window: 4096 sequence numbers below the highest, per epoch.
typedef struct rtc_replay_window {
    int active;
    uint16_t epoch;
    uint64_t highest;
    uint64_t map[RTC_REPLAY_BITS / 64];
} rtc_replay_window;
// 1 accepted (and noted), 0 rejected: older epoch, too old, or seen.
int rtc_replay_accept(rtc_replay_window *window, uint16_t epoch, uint64_t sequence);

#ifdef __cplusplus
}
#endif
