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
    cc->train_start = -1;
}

static double max2(double a, double b) { return a > b ? a : b; }
static double min2(double a, double b) { return a < b ? a : b; }
// The smaller of two values that are positive; 0 when neither is.
static double smaller_positive(double a, double b) {
    if (a > 0 && b > 0) return min2(a, b);
    return a > 0 ? a : (b > 0 ? b : 0);
}
static double lowest_or_default(const rtc_congestion *cc) { return cc->lowest_rtt < NO_RTT ? cc->lowest_rtt : 0.1; }

int rtc_cc_burst(const rtc_congestion *cc, double now) { return now < cc->burst_until; }

void rtc_cc_on_send(rtc_congestion *cc, int app_limited, uint64_t *delivered, double *delivered_time,
                    double *first_sent_time) {
    *delivered = cc->delivered;
    *delivered_time = cc->delivered_time;
    *first_sent_time = cc->first_sent_time;
    cc->period_packets++;
    if (app_limited) cc->period_app_limited = 1;
}

// Early in a session, acknowledgements that come back close together measure the path faster than
// whole periods do.
static void train_sample(rtc_congestion *cc, const rtc_cc_inputs *in, size_t length, double send_time, double now) {
    double srtt = in->smoothed_rtt > 0 ? in->smoothed_rtt : 0.1;
    if (cc->train_start < 0 || now - cc->train_last_ack > 0.02 || now - cc->train_start > srtt) {
        cc->train_start = now;
        cc->train_first_send = cc->train_last_send = send_time;
        cc->train_bytes = 0;
        cc->train_acks = 0;
    } else {
        cc->train_bytes += length;
        cc->train_first_send = min2(cc->train_first_send, send_time);
        cc->train_last_send = max2(cc->train_last_send, send_time);
    }
    cc->train_last_ack = now;
    if (++cc->train_acks < 16) return;
    double span = now - cc->train_start, spread = cc->train_last_send - cc->train_first_send;
    if (span < 0.001 || span < 0.8 * spread) return;
    double rate = (double)cc->train_bytes / max2(span, spread);
    double result;
    if (cc->state == 0) {
        double limit = STARTUP_GAIN * (cc->a_max > 0 ? cc->a_max : DEFAULT_BANDWIDTH);
        cc->train_estimate = max2(cc->train_estimate, min2(rate, limit));
        result = cc->train_estimate;
    } else {
        result = min2(rate, cc->train_estimate);
    }
    cc->period_best_a = max2(cc->period_best_a, result);
    cc->period_sample = 1;
}

void rtc_cc_on_ack(rtc_congestion *cc, const rtc_cc_inputs *in, int bulk, size_t length, double send_time,
                   uint64_t delivered_at_send, double delivered_time_at_send, double first_sent_at_send,
                   int app_limited, double rtt, double now) {
    double interval = max2(now - delivered_time_at_send, send_time - first_sent_at_send);
    if (interval > 1e-6) {
        uint64_t bytes = cc->delivered + length - delivered_at_send;
        double rate = (double)bytes / interval;
        // An application-limited sample says only that the path carries at least this much.
        if (!app_limited || rate > max2(cc->a_max, DEFAULT_BANDWIDTH)) cc->period_best_a = max2(cc->period_best_a, rate);
        if (!app_limited || rate > max2(cc->c_max, DEFAULT_BANDWIDTH)) cc->period_best_c = max2(cc->period_best_c, rate);
        if (!app_limited) cc->period_sample = 1;
        if (rate > cc->best_rate) {
            cc->best_rate = rate;
            cc->best_rate_rtt = rtt;
            cc->best_rate_interval = interval;
            cc->best_rate_delivered = bytes;
            cc->best_rate_app_limited = app_limited;
        }
    }
    if (bulk && cc->full_periods <= 2) train_sample(cc, in, length, send_time, now);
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

static uint32_t filled(uint32_t count, uint32_t size) { return count < size ? count : size; }

static void largest_two(const double *ring, uint32_t count, double *first, double *second) {
    uint32_t n = filled(count, RTC_CC_RING);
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

double rtc_cc_high_bandwidth(const rtc_congestion *cc) {
    if (cc->interactive && cc->count_c > 0) return cc->c_max;
    return smaller_positive(cc->cap, cc->a_max);
}

double rtc_cc_bandwidth(const rtc_congestion *cc) {
    double bw;
    if (!cc->interactive) bw = smaller_positive(cc->cap, cc->a_max);
    else if (cc->count_c > 0) bw = cc->c_second;
    else bw = smaller_positive(cc->cap, cc->a_second);
    if (bw <= 0) bw = DEFAULT_BANDWIDTH;
    return max2(bw, cc->floor);
}

double rtc_cc_bdp_rtt(const rtc_congestion *cc) {
    double lowest = lowest_or_default(cc);
    uint32_t n = filled(cc->rtt_count, RTC_CC_RTT_RING);
    if (n == 0) return lowest;
    double smallest = NO_RTT, spread = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (cc->rtt_avg[i] > 0 && cc->rtt_avg[i] < smallest) smallest = cc->rtt_avg[i];
        spread = max2(spread, cc->rtt_avg[i] - cc->rtt_min[i]);
    }
    if (cc->state != 0) smallest = min2(smallest, lowest + spread);
    return max2(smallest, lowest);
}

static double queue_delay_limit(const rtc_congestion *cc) { return cc->interactive ? 0.01 : 0.02; }

static double gain(const rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    switch (cc->state) {
    case 0: return rtc_cc_burst(cc, now) ? BURST_STARTUP_GAIN : STARTUP_GAIN;
    case 1: return DRAIN_GAIN;
    default:
        if (cc->full_periods > 2 && (cc->queue_delay > queue_delay_limit(cc) || cc->lowest_fell)) return QUEUE_DELAY_GAIN;
        if (cc->interactive) return cc->cycle_counter == 0 ? 1.25 : cc->cycle_counter == 1 ? 0.75 : 1;
        if (cc->phase == 0 && in->urgent_recent) return 1;
        return PROBE_GAINS[cc->phase];
    }
}

double rtc_cc_pacing_rate(const rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    double bw = rtc_cc_bandwidth(cc);
    // While input flows and the queue keeps growing, give back a little towards what was delivered.
    if (cc->interactive && cc->full_periods >= 3 && (cc->queue_delay > 0.01 || cc->lowest_fell) &&
        cc->inflation > 0.02 && cc->delivery_rate > 0 && bw > cc->delivery_rate)
        bw = max2(bw * 0.95, cc->delivery_rate);
    return bw * gain(cc, in, now);
}

double rtc_cc_window(const rtc_congestion *cc) {
    double span = cc->state == 0 ? rtc_cc_bdp_rtt(cc) * STARTUP_GAIN : lowest_or_default(cc) + rtc_cc_bdp_rtt(cc);
    return max2(RTC_CC_MIN_WINDOW, rtc_cc_bandwidth(cc) * span);
}

static void lower_ring(double *ring, uint32_t count, double level) {
    uint32_t n = filled(count, RTC_CC_RING);
    for (uint32_t i = 0; i < n; i++)
        if (ring[i] > level) ring[i] = level;
}

static void recompute(rtc_congestion *cc) {
    largest_two(cc->ring_a, cc->count_a, &cc->a_max, &cc->a_second);
    largest_two(cc->ring_c, cc->count_c, &cc->c_max, &cc->c_second);
}

static void interactive_cap(rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    cc->cap = 0;
    if (!in->urgent_recent || cc->count_i == 0 || now - cc->last_i_time >= 30) return;
    uint32_t n = filled(cc->count_i, RTC_CC_RING);
    for (uint32_t i = 0; i < n; i++) cc->cap = max2(cc->cap, cc->ring_i[i]);
}

static void interactive_step(rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    cc->interactive = cc->state == 2 && cc->full_periods >= 3 && in->urgent_recent;
    if (!cc->interactive) {
        cc->cycle_counter = cc->cycle_length = 0;
        return;
    }
    uint32_t length =
        cc->has_reset && now - cc->reset_time < 30 && rtc_cc_bandwidth(cc) < 0.9 * cc->reset_level ? 16 : 64;
    if (cc->cycle_length == 0 || (length < cc->cycle_length && cc->cycle_counter < length)) cc->cycle_length = length;
    if (++cc->cycle_counter >= cc->cycle_length) {
        cc->cycle_counter = 0;
        if (cc->count_c > 0) {
            cc->saved_first = cc->c_max;
            cc->saved_second = cc->c_second;
        } else if (cc->cap > 0 && cc->cap < cc->a_max) {
            cc->saved_first = cc->saved_second = cc->cap;
        } else {
            cc->saved_first = cc->a_max;
            cc->saved_second = cc->a_second;
        }
    }
    if (cc->cycle_counter == 2 && cc->saved_second > 0 && rtc_cc_high_bandwidth(cc) >= 1.15 * cc->saved_second)
        cc->cycle_length = 4;
}

static void period_update(rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    double length = in->smoothed_rtt > 0 ? in->smoothed_rtt : 0.1;
    double elapsed = now - cc->period_start;
    if (elapsed < length) return;
    int full = cc->period_packets > 0 && !cc->period_app_limited;
    if (full) cc->full_periods++;
    else cc->full_periods = cc->full_periods >= 6 ? cc->full_periods / 2 : 0;

    interactive_step(cc, in, now);

    double best_a = cc->period_best_a, best_c = cc->period_best_c;
    if (best_a > 0 && (cc->period_sample || best_a > cc->a_max)) push(cc->ring_a, &cc->count_a, RTC_CC_RING, best_a);
    if (best_c > 0 && (cc->period_sample || best_c > cc->c_max)) push(cc->ring_c, &cc->count_c, RTC_CC_RING, best_c);
    int probing = cc->state == 2 && cc->full_periods >= 3;
    if (probing && cc->period_sample && best_c > 0) {
        push(cc->ring_i, &cc->count_i, RTC_CC_RING, best_c);
        cc->last_i_time = now;
    }
    cc->period_best_a = cc->period_best_c = 0;

    if (probing && elapsed > 0 && elapsed < 5 && full) {
        uint32_t i = cc->delivery_count % RTC_CC_DELIVERY_RING;
        cc->delivery_bytes[i] = (double)(cc->delivered - cc->period_start_delivered);
        cc->delivery_time[i] = elapsed;
        cc->delivery_count++;
        uint32_t n = filled(cc->delivery_count, RTC_CC_DELIVERY_RING);
        double bytes = 0, time = 0;
        for (uint32_t k = 0; k < n; k++) {
            bytes += cc->delivery_bytes[k];
            time += cc->delivery_time[k];
        }
        cc->delivery_rate = n >= 4 && time > 0 ? bytes / time : 0;
    }

    if (cc->period_rtt_samples > 0) {
        double lowest = lowest_or_default(cc);
        push(cc->period_minima, &cc->minima_count, RTC_CC_RING, cc->period_rtt_min);
        cc->queue_delay = cc->period_rtt_min - lowest;
        if (cc->minima_count >= 7) {
            uint32_t n = filled(cc->minima_count, 64);
            double recent = NO_RTT;
            for (uint32_t k = 0; k < n; k++) recent = min2(recent, cc->period_minima[(cc->minima_count - 1 - k) % RTC_CC_RING]);
            cc->inflation = cc->period_rtt_min - max2(lowest, recent);
        }
        cc->lowest_fell = probing && cc->previous_lowest_rtt < NO_RTT &&
                          cc->lowest_rtt < cc->previous_lowest_rtt - max2(0.02 * cc->previous_lowest_rtt, 0.001);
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

    double high_before = rtc_cc_high_bandwidth(cc);
    recompute(cc);
    interactive_cap(cc, in, now);

    // Heavy loss while samples fall well short of the estimate: the path changed, so forget the old rate
    // now rather than when it ages out of the rings.
    uint64_t period_losses = cc->losses - cc->period_start_losses;
    if (cc->state == 2 && cc->period_sample && cc->period_packets > 15 && period_losses * 10 >= cc->period_packets &&
        best_a > 0 && best_a < 0.8 * high_before) {
        if (++cc->reset_count >= 2) {
            double level = max2(high_before / 4, best_a);
            lower_ring(cc->ring_a, cc->count_a, level);
            lower_ring(cc->ring_c, cc->count_c, level);
            lower_ring(cc->ring_i, cc->count_i, level);
            recompute(cc);
            if (cc->cap > level) cc->cap = level;
            if (!(cc->has_reset && now - cc->reset_time < 30)) cc->reset_level = high_before;
            cc->reset_time = now;
            cc->has_reset = 1;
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

    if (cc->state != 0 && cc->floor > 0 && cc->floor > rtc_cc_high_bandwidth(cc) && cc->full_periods >= 3 &&
        (cc->queue_delay > queue_delay_limit(cc) || cc->lowest_fell)) {
        cc->ceiling = cc->floor;
        cc->floor = 0;
    }

    cc->period_start = now;
    cc->period_packets = 0;
    cc->period_app_limited = 0;
    cc->period_sample = 0;
    cc->period_start_losses = cc->losses;
    cc->period_start_delivered = cc->delivered;
    cc->best_rate = cc->best_rate_rtt = cc->best_rate_interval = 0;
    cc->best_rate_delivered = 0;
    cc->best_rate_app_limited = 0;
}

void rtc_cc_update(rtc_congestion *cc, const rtc_cc_inputs *in, double now) {
    period_update(cc, in, now);
    double bdp_rtt = rtc_cc_bdp_rtt(cc);
    if (cc->state == 1 && in->bytes_in_flight <= bdp_rtt * rtc_cc_high_bandwidth(cc)) {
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
    double rate = rtc_cc_pacing_rate(cc, in, now);
    double allowance = in->urgent_recent && queued_bytes > 16384 ? 0.002 : max2(0.002, 16384 / rate);
    cc->next_send = (double)length / rate + max2(cc->next_send, now - allowance);
}

void rtc_cc_set_floor(rtc_congestion *cc, double bytes_per_second) {
    if (bytes_per_second <= 0) cc->floor = 0;
    else if (cc->ceiling > 0 && bytes_per_second >= cc->ceiling) return;
    else cc->floor = bytes_per_second;
}
