// The own transport's congestion controller. Times are seconds, rates bytes per second.
#include "connect/engine/rtc_congestion.h"

#include <string.h>

static const double DEFAULT_BANDWIDTH = 375000.0;
static const double STARTUP_GAIN = 2.885;
static const double BURST_STARTUP_GAIN = 2.0;
static const double DRAIN_GAIN = 0.3466204506065858;
static const double PROBE_GAINS[8] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
static const double QUEUE_DELAY_GAIN = 0.9;
static const double NO_RTT = 1e9;

void rtc_cc_init(rtc_congestion *cc, double now) {
    memset(cc, 0, sizeof(*cc));
    cc->delivered_time = now;
    cc->first_sent_time = now;
    cc->period_start = now;
    cc->lowest_rtt = NO_RTT;
    cc->previous_lowest_rtt = NO_RTT;
    cc->file_credit = 1;
    cc->next_send = now;
    cc->burst_until = -1;
}

int rtc_cc_burst(const rtc_congestion *cc, double now) { return now < cc->burst_until; }

void rtc_cc_on_send(rtc_congestion *cc, int app_limited, uint64_t *delivered, double *delivered_time,
                    double *first_sent_time) {
    *delivered = cc->delivered;
    *delivered_time = cc->delivered_time;
    *first_sent_time = cc->first_sent_time;
    cc->period_packets++;
    if (app_limited) cc->period_app_limited = 1;
}

static double max2(double a, double b) { return a > b ? a : b; }
static double min2(double a, double b) { return a < b ? a : b; }

void rtc_cc_on_ack(rtc_congestion *cc, size_t length, double send_time, uint64_t delivered_at_send,
                   double delivered_time_at_send, double first_sent_at_send, int app_limited, double rtt, double now) {
    double interval = max2(now - delivered_time_at_send, send_time - first_sent_at_send);
    if (interval > 1e-6) {
        double rate = (double)(cc->delivered + length - delivered_at_send) / interval;
        // An application-limited sample says only that the path carries at least this much.
        if (!app_limited || rate > max2(cc->a_max, DEFAULT_BANDWIDTH)) cc->period_best_a = max2(cc->period_best_a, rate);
        if (!app_limited || rate > max2(cc->c_max, DEFAULT_BANDWIDTH)) cc->period_best_c = max2(cc->period_best_c, rate);
        if (!app_limited) cc->period_sample = 1;
        if (rate > cc->best_rate) {
            cc->best_rate = rate;
            cc->best_rate_rtt = rtt;
            cc->best_rate_interval = interval;
            cc->best_rate_delivered = cc->delivered + length - delivered_at_send;
            cc->best_rate_app_limited = app_limited;
        }
    }
    cc->first_sent_time = send_time;
    cc->delivered += length;
    cc->delivered_time = now;
    if (cc->period_rtt_samples == 0 || rtt < cc->period_rtt_min) cc->period_rtt_min = rtt;
    cc->period_rtt_sum += rtt;
    cc->period_rtt_samples++;
    if (rtt < cc->lowest_rtt) cc->lowest_rtt = rtt;
}

void rtc_cc_on_delivered(rtc_congestion *cc, size_t length) { cc->delivered += length; }

void rtc_cc_on_loss(rtc_congestion *cc) { cc->losses++; }

static void push(double *ring, uint32_t *count, uint32_t size, double value) {
    ring[*count % size] = value;
    (*count)++;
}

static void largest_two(const double *ring, uint32_t count, double *first, double *second) {
    uint32_t n = count < RTC_CC_RING ? count : RTC_CC_RING;
    *first = *second = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (ring[i] > *first) {
            *second = *first;
            *first = ring[i];
        } else if (ring[i] > *second) {
            *second = ring[i];
        }
    }
    if (*second == 0) *second = *first;
}

static double high_bandwidth(const rtc_congestion *cc) { return cc->a_max; }

double rtc_cc_bandwidth(const rtc_congestion *cc) {
    double bw = cc->a_max > 0 ? cc->a_max : DEFAULT_BANDWIDTH;
    return max2(bw, cc->floor);
}

double rtc_cc_bdp_rtt(const rtc_congestion *cc) {
    double lowest = cc->lowest_rtt < NO_RTT ? cc->lowest_rtt : 0.1;
    uint32_t n = cc->rtt_count < RTC_CC_RTT_RING ? cc->rtt_count : RTC_CC_RTT_RING;
    if (n == 0) return lowest;
    double smallest = NO_RTT, spread = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (cc->rtt_avg[i] > 0 && cc->rtt_avg[i] < smallest) smallest = cc->rtt_avg[i];
        spread = max2(spread, cc->rtt_avg[i] - cc->rtt_min[i]);
    }
    if (cc->state != 0) smallest = min2(smallest, lowest + spread);
    return max2(smallest, lowest);
}

static int queueing(const rtc_congestion *cc) {
    return cc->full_periods > 2 && (cc->queue_delay > 0.02 || cc->lowest_fell);
}

static double gain(const rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    switch (cc->state) {
    case 0: return rtc_cc_burst(cc, now) ? BURST_STARTUP_GAIN : STARTUP_GAIN;
    case 1: return DRAIN_GAIN;
    default:
        if (queueing(cc)) return QUEUE_DELAY_GAIN;
        if (cc->phase == 0 && in->urgent_recent) return 1;
        return PROBE_GAINS[cc->phase];
    }
}

static double pacing_rate_at(const rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    return rtc_cc_bandwidth(cc) * gain(cc, in, now);
}

double rtc_cc_pacing_rate(const rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    return pacing_rate_at(cc, in, now);
}

double rtc_cc_window(const rtc_congestion *cc) {
    double bw = rtc_cc_bandwidth(cc);
    double span = cc->state == 0 ? rtc_cc_bdp_rtt(cc) * STARTUP_GAIN
                                 : (cc->lowest_rtt < NO_RTT ? cc->lowest_rtt : 0.1) + rtc_cc_bdp_rtt(cc);
    return max2(RTC_CC_MIN_WINDOW, bw * span);
}

static void lower_ring(double *ring, uint32_t count, double level) {
    uint32_t n = count < RTC_CC_RING ? count : RTC_CC_RING;
    for (uint32_t i = 0; i < n; i++)
        if (ring[i] > level) ring[i] = level;
}

static void period_update(rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    double length = in->smoothed_rtt > 0 ? in->smoothed_rtt : 0.1;
    if (now - cc->period_start < length) return;
    int full = cc->period_packets > 0 && !cc->period_app_limited;
    if (full) cc->full_periods++;
    else cc->full_periods = cc->full_periods >= 6 ? cc->full_periods / 2 : 0;

    double best_a = cc->period_best_a;
    if (best_a > 0 && (cc->period_sample || best_a > cc->a_max)) push(cc->ring_a, &cc->count_a, RTC_CC_RING, best_a);
    if (cc->period_best_c > 0 && (cc->period_sample || cc->period_best_c > cc->c_max))
        push(cc->ring_c, &cc->count_c, RTC_CC_RING, cc->period_best_c);
    cc->period_best_a = cc->period_best_c = 0;

    if (cc->period_rtt_samples > 0) {
        double lowest = cc->lowest_rtt < NO_RTT ? cc->lowest_rtt : 0.1;
        push(cc->period_minima, &cc->minima_count, RTC_CC_RING, cc->period_rtt_min);
        cc->queue_delay = cc->period_rtt_min - lowest;
        cc->lowest_fell = 0;
        if (cc->state == 2 && cc->full_periods >= 3 && cc->previous_lowest_rtt < NO_RTT &&
            cc->lowest_rtt < cc->previous_lowest_rtt - max2(0.02 * cc->previous_lowest_rtt, 0.001))
            cc->lowest_fell = 1;
        if (cc->period_rtt_samples >= 4) {
            uint32_t i = cc->rtt_count % RTC_CC_RTT_RING;
            cc->rtt_avg[i] = cc->period_rtt_sum / cc->period_rtt_samples;
            cc->rtt_min[i] = cc->period_rtt_min;
            cc->rtt_count++;
        }
    }
    cc->previous_lowest_rtt = cc->lowest_rtt;
    cc->period_rtt_min = cc->period_rtt_sum = 0;
    cc->period_rtt_samples = 0;

    double high_before = high_bandwidth(cc);
    largest_two(cc->ring_a, cc->count_a, &cc->a_max, &cc->a_second);
    largest_two(cc->ring_c, cc->count_c, &cc->c_max, &cc->c_second);

    uint64_t period_losses = cc->losses - cc->period_start_losses;
    if (cc->state == 2 && cc->period_sample && cc->period_packets > 15 && period_losses * 10 >= cc->period_packets &&
        best_a > 0 && best_a < 0.8 * high_before) {
        if (++cc->reset_count >= 2) {
            double level = max2(high_before / 4, best_a);
            lower_ring(cc->ring_a, cc->count_a, level);
            lower_ring(cc->ring_c, cc->count_c, level);
            largest_two(cc->ring_a, cc->count_a, &cc->a_max, &cc->a_second);
            largest_two(cc->ring_c, cc->count_c, &cc->c_max, &cc->c_second);
            cc->reset_count = 0;
        }
    } else {
        cc->reset_count = 0;
    }

    if (cc->state == 0 && cc->period_sample && best_a > 0) {
        if (cc->a_max >= 1.25 * cc->full_bw) {
            cc->full_bw = cc->a_max;
            cc->full_bw_count = 0;
        } else if (++cc->full_bw_count >= 3) {
            cc->state = 1;
        }
        if (cc->period_packets >= 32 && period_losses * 5 >= cc->period_packets) cc->state = 1;
    }

    if (cc->state != 0 && cc->floor > 0 && cc->floor > high_bandwidth(cc) && cc->full_periods >= 3 &&
        (cc->queue_delay > 0.02 || cc->lowest_fell)) {
        cc->ceiling = cc->floor;
        cc->floor = 0;
    }

    cc->period_start = now;
    cc->period_packets = 0;
    cc->period_app_limited = 0;
    cc->period_sample = 0;
    cc->period_start_losses = cc->losses;
    cc->best_rate = cc->best_rate_rtt = cc->best_rate_interval = 0;
    cc->best_rate_delivered = 0;
    cc->best_rate_app_limited = 0;
}

void rtc_cc_update(rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    period_update(cc, in, now);
    double bdp_rtt = rtc_cc_bdp_rtt(cc);
    if (cc->state == 1 && in->bytes_in_flight <= bdp_rtt * high_bandwidth(cc)) {
        cc->state = 2;
        cc->phase = 0;
        cc->phase_start = now;
    }
    if (cc->state == 2) {
        if (now - cc->phase_start >= bdp_rtt) {
            cc->phase = (cc->phase + 1) % 8;
            cc->phase_start = now;
        }
        if (cc->phase == 1 && in->bytes_in_flight <= bdp_rtt * rtc_cc_bandwidth(cc)) {
            cc->phase = 2;
            cc->phase_start = now;
        }
    }
}

int rtc_cc_choose_picture(rtc_congestion *cc, size_t picture_length, size_t file_length) {
    if (cc->file_credit > 0) {
        cc->file_credit -= 0.65 * (double)picture_length;
        return 1;
    }
    cc->file_credit += 0.35 * (double)file_length;
    return 0;
}

void rtc_cc_no_competition(rtc_congestion *cc) { cc->file_credit = 1; }

void rtc_cc_paced(rtc_congestion *cc, const rtc_cc_inputs *in, size_t length, uint64_t queued_bytes, double now) {
    double rate = pacing_rate_at(cc, in, now);
    double allowance = in->urgent_recent && queued_bytes > 16384 ? 0.002 : max2(0.002, 16384 / rate);
    cc->next_send = (double)length / rate + max2(cc->next_send, now - allowance);
}

void rtc_cc_set_floor(rtc_congestion *cc, double bytes_per_second) {
    if (bytes_per_second <= 0) cc->floor = 0;
    else if (cc->ceiling > 0 && bytes_per_second >= cc->ceiling) return;
    else cc->floor = bytes_per_second;
}
