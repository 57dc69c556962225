// Congestion control and pacing of the own transport's bulk kinds: a model-based controller (delivery
// rate samples, windowed maximum bandwidth, minimum-RTT based bandwidth-delay product, start-up, drain
// and probing) with the application's rate floor. Internal to the reliable layer, which owns one and
// calls it under the session lock; time is an argument of every call, so timelines replay exactly.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    RTC_CC_RING = 128,
    RTC_CC_RTT_RING = 16,
    RTC_CC_DELIVERY_RING = 8,
    RTC_CC_MIN_WINDOW = 66496,
    RTC_CC_MAX_PACKET = 1039,
};

// What the reliable layer knows that the controller reads.
typedef struct rtc_cc_inputs {
    double bytes_in_flight;
    double smoothed_rtt;  // 0 before a sample
    int urgent_recent;    // a kind 0..2 message was queued here or came from the peer in the last second
} rtc_cc_inputs;

typedef struct rtc_congestion {
    // delivery-rate state, snapshotted into each packet
    uint64_t delivered;
    double delivered_time;
    double first_sent_time;
    // period
    double period_start;
    int period_app_limited;
    uint32_t period_packets;
    int period_sample;  // a non-application-limited sample arrived
    double period_best_a, period_best_c;
    double best_rate, best_rate_rtt, best_rate_interval;
    uint64_t best_rate_delivered;
    int best_rate_app_limited;
    uint64_t losses, period_start_losses;
    uint32_t full_periods;
    // bandwidth rings: A with train samples, C rate samples only, I C's bests while probing
    double ring_a[RTC_CC_RING], ring_c[RTC_CC_RING], ring_i[RTC_CC_RING];
    uint32_t count_a, count_c, count_i;
    double last_i_time;
    double a_max, a_second, c_max, c_second;
    double cap;  // interactive cap, 0 when none
    // trains of acknowledgements for bulk kinds early in a session
    double train_start, train_last_ack, train_first_send, train_last_send, train_estimate;
    uint64_t train_bytes;
    uint32_t train_acks;
    // delivery of recent full periods
    double delivery_bytes[RTC_CC_DELIVERY_RING], delivery_time[RTC_CC_DELIVERY_RING];
    uint32_t delivery_count;
    double delivery_rate;
    uint64_t period_start_delivered;
    // RTT
    double rtt_avg[RTC_CC_RTT_RING], rtt_min[RTC_CC_RTT_RING];
    uint32_t rtt_count;
    double period_minima[RTC_CC_RING];
    uint32_t minima_count;
    double lowest_rtt, previous_lowest_rtt;
    double queue_delay;
    double inflation;
    int lowest_fell;
    double period_rtt_min, period_rtt_sum;
    uint32_t period_rtt_samples;
    // state
    int state;  // 0 start-up, 1 drain, 2 probing
    double full_bw;
    int full_bw_count;
    int reset_count;  // periods in a row with heavy loss below the estimate
    int phase;
    double phase_start;
    // interactive mode
    int interactive;
    uint32_t cycle_counter, cycle_length;
    double saved_first, saved_second;
    double reset_time, reset_level;
    int has_reset;
    double file_credit;
    double next_send;
    double burst_until;
    double floor, ceiling;
} rtc_congestion;

void rtc_cc_init(rtc_congestion *cc, double now);

// A packet leaves: the delivery-rate snapshot for it, and whether it marks the period application-limited.
void rtc_cc_on_send(rtc_congestion *cc, int app_limited, uint64_t *delivered, double *delivered_time,
                    double *first_sent_time);
int rtc_cc_burst(const rtc_congestion *cc, double now);

// A message sent once was acknowledged: a delivery-rate sample and an RTT sample.
void rtc_cc_on_ack(rtc_congestion *cc, const rtc_cc_inputs *in, int bulk, size_t length, double send_time,
                   uint64_t delivered_at_send, double delivered_time_at_send, double first_sent_at_send,
                   int app_limited, double rtt, double now);
// A message sent more than once was acknowledged: its bytes count as delivered, no samples.
void rtc_cc_on_delivered(rtc_congestion *cc, size_t length);
void rtc_cc_on_loss(rtc_congestion *cc);

// The period update when one is due, then drain exit and the probing phases.
void rtc_cc_update(rtc_congestion *cc, const rtc_cc_inputs *in, double now);

double rtc_cc_bandwidth(const rtc_congestion *cc);  // pacing variant
double rtc_cc_high_bandwidth(const rtc_congestion *cc);
double rtc_cc_bdp_rtt(const rtc_congestion *cc);
double rtc_cc_pacing_rate(const rtc_congestion *cc, const rtc_cc_inputs *in, double now);
double rtc_cc_window(const rtc_congestion *cc);

// Bulk kinds 3/4 (pictures) against 5 (file frames): 1 to send the picture, 0 the file frame; the share
// credit moves by the packet's length.
int rtc_cc_choose_picture(rtc_congestion *cc, size_t picture_length, size_t file_length);
void rtc_cc_no_competition(rtc_congestion *cc);
// After a paced packet of this many bytes.
void rtc_cc_paced(rtc_congestion *cc, const rtc_cc_inputs *in, size_t length, uint64_t queued_bytes, double now);

void rtc_cc_set_floor(rtc_congestion *cc, double bytes_per_second);

#ifdef __cplusplus
}
#endif
