// Reliable delivery of the own transport, inside one session's DTLS connection: every payload (at most
// 1024 bytes) is one numbered message in one datagram; the receiver acknowledges with ranges; the sender
// detects losses and resends or drops according to the message's kind, and kinds 0 and 3 (with a
// sequence) are delivered in order. Kinds 0..2 leave at once; kinds 3..5 are paced by the congestion
// controller.
//
// Kinds: 0 input (ordered, reliable), 1 pointer (newest only, never resent), 2 screen-channel data
// (reliable), 3 pictures (a tag supersedes older ones; tag 0 is ordered and reliable), 4 screen probes,
// 5 file frames (reliable, paced).
//
// Every buffer is allocated at creation; queueing, sending and acknowledging allocate nothing. Not
// thread-safe: the owning session calls under its own lock. Times are seconds of a monotonic clock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RTC_RELIABLE_MAX_PAYLOAD = 1024,
    RTC_RELIABLE_DATA_HEADER = 15,
    RTC_RELIABLE_ACK_HEADER = 12,
    RTC_RELIABLE_MAX_RANGES = 16,
    RTC_RELIABLE_MAX_OUTSTANDING = 8190,
    // A buffer for rtc_reliable_next_* must be larger than this.
    RTC_RELIABLE_MIN_CAPACITY = 1038,
};

typedef struct rtc_reliable rtc_reliable;

typedef struct rtc_reliable_upcalls {
    // A message for the application, in order where the kind is ordered; the bytes are valid during the
    // call only.
    void (*deliver)(void *user, int kind, const uint8_t *bytes, size_t length, double now);
    void (*acked)(void *user, uint32_t id, int kind, uint32_t tag, double now);
    // Superseded, replaced or lost messages that will never be (re)sent.
    void (*dropped)(void *user, uint32_t id, int kind, uint32_t tag);
    void *user;
} rtc_reliable_upcalls;

// The transport statistics record, in the order the application reads it.
typedef struct rtc_transport_stats {
    uint64_t packets_sent;
    uint64_t retransmissions;
    uint64_t losses;
    uint64_t drops;
    uint64_t acknowledged;
    uint64_t bytes_delivered;
    uint64_t false_losses;
    double smoothed_rtt;  // 0 before a sample
    double min_rtt;       // 0 when none
    double bandwidth;     // bytes per second
    double bytes_in_flight;
    int32_t congestion_state;  // 0 start-up, 1 drain, 2 bandwidth probing
    double best_rate;
    double best_rate_rtt;
    double best_rate_interval;
    uint64_t best_rate_delivered;
    int32_t best_rate_app_limited;
} rtc_transport_stats;

typedef struct rtc_reliable_oldest_info {
    uint32_t tail;
    uint32_t head;
    int kind;  // -1 when the tail slot holds no message
    int state;
    int retransmissions;
    int losses;
    double age;  // -1 when the tail slot holds no message
} rtc_reliable_oldest_info;

// Everything allocated up front (about 17 MiB); NULL when any allocation fails.
rtc_reliable *rtc_reliable_create(const rtc_reliable_upcalls *upcalls);
void rtc_reliable_free(rtc_reliable *reliable);

// The message number (the first is 1), or 0 when refused: length over 1024, kind outside 0..5, or 8190
// messages outstanding.
uint32_t rtc_reliable_queue(rtc_reliable *reliable, int kind, uint32_t tag, const uint8_t *bytes, size_t length,
                            double now);

// 8190 minus the outstanding messages.
int rtc_reliable_free_slots(const rtc_reliable *reliable);

// A data or acknowledgement packet from the peer. Malformed packets are ignored.
void rtc_reliable_receive(rtc_reliable *reliable, const uint8_t *packet, size_t length, double now);

// The next urgent packet (kinds 0..2, first send or resend), bypassing window and pacing: its length, or 0.
size_t rtc_reliable_next_urgent(rtc_reliable *reliable, uint8_t *buffer, size_t capacity, double now);

// Loss detection, then an acknowledgement when due, an urgent packet, or a paced bulk packet: its
// length, or 0 when nothing may leave now.
size_t rtc_reliable_next_paced(rtc_reliable *reliable, uint8_t *buffer, size_t capacity, double now);

// The acknowledgement of the packets that arrived since the last one, before its deadline (to ride in
// the datagram of a packet that leaves anyway): its length, or 0 when nothing waits for one or it would
// be longer than capacity (nothing changes then).
size_t rtc_reliable_take_ack(rtc_reliable *reliable, uint8_t *buffer, size_t capacity, double now);
// Whether a new packet of kind 0..2 waits for an acknowledgement.
int rtc_reliable_urgent_unacked(const rtc_reliable *reliable);

// When the paced sender wants to run next; 0 when nothing is due.
double rtc_reliable_next_time(rtc_reliable *reliable, double now);

// Messages waiting in the send queues (with the kind-1 slot).
size_t rtc_reliable_waiting(const rtc_reliable *reliable);
uint64_t rtc_reliable_queued_bytes(const rtc_reliable *reliable);
uint64_t rtc_reliable_queued_file_bytes(const rtc_reliable *reliable);

void rtc_reliable_stats(const rtc_reliable *reliable, rtc_transport_stats *stats);
void rtc_reliable_receive_state(const rtc_reliable *reliable, uint32_t *cumulative, uint32_t *highest);
void rtc_reliable_oldest(const rtc_reliable *reliable, double now, rtc_reliable_oldest_info *info);

// The paced sender's current rate (bytes per second) and the RTT its window and probing phases use.
double rtc_reliable_pacing_rate(const rtc_reliable *reliable, double now);
double rtc_reliable_bdp_rtt(const rtc_reliable *reliable);

// The application's rate floor in bytes per second: 0 or less clears it; a value at or above the
// ceiling remembered from a withdrawn floor is ignored.
void rtc_reliable_set_send_rate(rtc_reliable *reliable, double bytes_per_second);
// For the next 50 ms start-up runs at gain 2 and packets do not count as application-limited.
void rtc_reliable_mark_burst(rtc_reliable *reliable, double now);

#ifdef __cplusplus
}
#endif
