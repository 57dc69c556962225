// Which path carries the datagrams: the ICE pair, or the relay tunnel while ICE is missing or deaf; the
// probes that find deafness and its end; and fresh ICE agents (restarts, upgrades) exchanged inside DTLS.
#include "connect/engine/rtc_session_path.h"
#include "platform/log/trace.h"

#include <mbedtls/sha256.h>
#include <stdio.h>
#include <string.h>

enum { MODE_TUNNEL = 1, MODE_NO_UDP = 2, MODE_WATCH = 4 };

static int tunnel_allowed(const rtc_session *s) { return s->path_mode != 0; }
static int watching(const rtc_session *s) { return tunnel_allowed(s) && (s->path_mode & MODE_WATCH); }

// ---- sending ----

static void send_datagram(rtc_session *s, uint8_t c, const uint8_t *bytes, size_t length) {
    s->last_sent = s->now;
    if ((c == 'N' || c == 'I') && s->tunnel_up && s->ice_connected && !s->via_tunnel && s->tunnel_sender &&
        s->tunnel_sender(s->tunnel_context, bytes, length) < 0)
        atomic_fetch_add(&s->tunnel_failures, 1);
    if (!s->via_tunnel || c == 'P') {
        if (s->ice_connected && ice_agent_send(s->main_agent, bytes, length) == 0) {
            atomic_fetch_add(&s->bytes_sent, length);
            atomic_fetch_add(&s->datagrams_sent, 1);
        } else {
            atomic_fetch_add(&s->send_failures, 1);
        }
    } else if (s->tunnel_sender && s->tunnel_sender(s->tunnel_context, bytes, length) >= 0) {
        atomic_fetch_add(&s->bytes_sent, length);
        atomic_fetch_add(&s->datagrams_sent, 1);
    } else {
        atomic_fetch_add(&s->tunnel_failures, 1);
    }
}

// Records of the reliable layer (data and acknowledgements) all take the same way, so several of them
// may share one datagram, as DTLS allows; the path machine's messages and the auth record take ways of
// their own and leave alone.
static int transport_record(uint8_t c) {
    return c != 0 && c != 'H' && c != 'V' && c != 'K' && c != 'P' && c != 'N' && c != 'I';
}

void rtc_session_flush(rtc_session *s) {
    if (s->batch_length == 0) return;
    size_t n = s->batch_length;
    s->batch_length = 0;
    send_datagram(s, RTC_BATCH_RECORD, s->batch, n);
}

void rtc_session_batch(rtc_session *s, int on) {
    rtc_session_flush(s);
    s->batching = on;
}

void rtc_session_path_send(rtc_session *s, const uint8_t *bytes, size_t length) {
    uint8_t c = s->writing;
    if (kn_trace_on()) {
        char words[48];
        snprintf(words, sizeof words, "own-send %u %zu", (unsigned)c, length);
        kn_trace_write(words);
    }
    if (s->batching && transport_record(c) && length <= RTC_SESSION_MAX_DATAGRAM) {
        if (s->batch_length + length > RTC_SESSION_MAX_DATAGRAM) rtc_session_flush(s);
        memcpy(s->batch + s->batch_length, bytes, length);
        s->batch_length += length;
        return;
    }
    // What waits in the batch was written first, so it leaves first.
    rtc_session_flush(s);
    send_datagram(s, c, bytes, length);
}

static void send_small(rtc_session *s, const uint8_t *bytes, size_t length) {
    if (s->dtls_done && !s->failed && !s->closed) rtc_session_write(s, bytes, length);
}

// ---- the ICE view and the tunnel ----

static const char *candidate_type(const char *line) {
    const char *t = strstr(line, " typ ");
    if (!t) return "none";
    t += 5;
    static const char *types[] = {"host", "srflx", "prflx", "relay"};
    for (size_t i = 0; i < 4; i++) {
        size_t n = strlen(types[i]);
        if (strncmp(t, types[i], n) == 0 && (t[n] == 0 || t[n] == ' ')) return types[i];
    }
    return "none";
}

static int read_pair(rtc_session *s, int log) {
    char local[512], remote[512];
    if (ice_agent_selected_pair(s->main_agent, local, sizeof local, remote, sizeof remote)) return 0;
    const char *lt = candidate_type(local), *rt = candidate_type(remote);
    if (log) rtc_session_log(s, "ICE path: local %s, remote %s", lt, rt);
    return strcmp(lt, "relay") == 0 || strcmp(rt, "relay") == 0 ? 2 : 1;
}

static void ask_tunnel(rtc_session *s) {
    s->tunnel_asked = 1;
    s->tunnel_asked_at = s->now;
    s->tunnel_released = 0;
    rtc_session_event(s, RTC_EVENT_TUNNEL, 1);
}

static void ask_if_needed(rtc_session *s) {
    if (tunnel_allowed(s) && !s->tunnel_gone && !s->tunnel_asked && !s->tunnel_up) ask_tunnel(s);
}

static void become_deaf(rtc_session *s) {
    s->deaf = 1;
    s->deaf_since = s->now;
    s->next_probe = s->now;
}

static void start_check(rtc_session *s) {
    rtc_transport_stats st;
    rtc_reliable_stats(s->reliable, &st);
    s->check_running = 1;
    s->check_answered = 0;
    s->check_deadline = s->now + 0.8 + 2 * st.smoothed_rtt;
    s->next_probe = s->now;
}

static void report(rtc_session *s, int code, int event) {
    if (code == 3) rtc_session_log(s, event == RTC_EVENT_PATH ? "path: the tunnel" : "path now: the tunnel");
    else if (event == RTC_EVENT_PATH_CHANGED)
        rtc_session_log(s, code == 2 ? "path now: a relay pair" : "path now: a direct pair");
    s->reported_path = code;
    rtc_session_event(s, event, code);
}

void rtc_session_path_step(rtc_session *s) {
    double now = s->now;
    pthread_mutex_lock(&s->state_lock);
    int connected = s->main_flags.connected && !s->main_flags.failed;
    int failed = s->main_flags.failed;
    double last_tunnel_datagram = s->last_tunnel_datagram;  // written by arrivals under the state lock
    pthread_mutex_unlock(&s->state_lock);

    if (connected) {
        s->ice_connected_once = 1;
        if (!s->ice_connected) {
            s->ice_connected = 1;
            s->ice_connected_at = s->watch_start = now;
            if (s->tunnel_used) {
                rtc_session_log(s, "ICE connected after the tunnel: its path takes the datagrams");
                s->pair_code = read_pair(s, 1);
                s->next_pair_check = now + 1;
            }
        }
        s->via_tunnel = s->deaf && s->tunnel_up;
    } else {
        s->ice_connected = 0;
        s->via_tunnel = s->tunnel_up;
    }
    if (s->via_tunnel) s->tunnel_used = 1;

    if (tunnel_allowed(s) && !s->tunnel_asked && !s->ice_connected && !s->tunnel_gone) {
        double wait = (s->path_mode & MODE_NO_UDP) ? 0 : 2.5;
        if (failed) {
            rtc_session_log(s, "ICE failed: the tunnel is asked for");
            ask_tunnel(s);
        } else if (now - s->remote_applied_at >= wait) {
            if (wait > 0)
                rtc_session_log(s, "no ICE path %.1f s after the descriptions: the tunnel is asked for", wait);
            else
                rtc_session_log(s, "the network lets no UDP out: the tunnel is asked for at once");
            ask_tunnel(s);
        }
    }
    if (watching(s) && !s->tunnel_asked && !s->tunnel_gone && !s->tunnel_up && s->deaf) {
        rtc_session_log(s, "the path is quiet and the tunnel is down: it is asked for again");
        ask_tunnel(s);
    }

    if (s->ice_connected && (s->tunnel_asked || s->tunnel_up || s->tunnel_up_once) && !s->deaf &&
        !s->tunnel_released && now - last_tunnel_datagram >= 5 && now - s->ice_connected_at >= 10) {
        s->tunnel_released = 1;
        s->tunnel_asked = 0;
        rtc_session_log(s, "ICE carries the connection: the tunnel can close");
        rtc_session_event(s, RTC_EVENT_TUNNEL, 0);
    }

    if (failed && !s->tunnel_up) {
        double limit = s->tunnel_up_once ? 30 : 15;
        if (!tunnel_allowed(s) || s->tunnel_gone || (s->tunnel_asked && now - s->tunnel_asked_at > limit)) {
            rtc_session_fail(s, 1);
            return;
        }
    }

    if (!s->first_path_reported) {
        if (s->ice_connected && !s->via_tunnel) {
            int code = read_pair(s, 1);
            if (code) {
                s->pair_code = code;
                s->first_path_reported = 1;
                s->next_pair_check = now + 1;
                report(s, code, RTC_EVENT_PATH);
            }
        } else if (s->via_tunnel) {
            s->first_path_reported = 1;
            report(s, 3, RTC_EVENT_PATH);
        }
        return;
    }
    if (s->ice_connected && !s->via_tunnel && now >= s->next_pair_check) {
        int code = read_pair(s, 0);
        if (code) s->pair_code = code;
        s->next_pair_check = now + 1;
    }
    if (s->via_tunnel) {
        if (s->reported_path != 3) report(s, 3, RTC_EVENT_PATH_CHANGED);
    } else if (s->ice_connected && s->pair_code && s->pair_code != s->reported_path) {
        report(s, s->pair_code, RTC_EVENT_PATH_CHANGED);
    }
}

void rtc_session_path_arrival(rtc_session *s, int tunnel, double time) {
    s->last_datagram = time;
    if (!tunnel) {
        s->last_ice_datagram = time;
        return;
    }
    if (watching(s) && s->ice_connected && !s->deaf && !s->check_running && s->now >= s->no_check_before) {
        rtc_session_log(s, "the peer's datagrams come through the tunnel: the path over ICE is checked");
        start_check(s);
    }
}

// ---- probes ----

void rtc_session_probe_step(rtc_session *s) {
    if (!watching(s)) return;
    double now = s->now;
    if (s->last_datagram == 0) s->last_datagram = now;
    if (s->watch_start == 0) s->watch_start = now;
    if (now - s->last_sent >= 1) {
        const uint8_t k = 'K';
        send_small(s, &k, 1);
    }
    if (!s->deaf && s->ice_connected) {
        double since = s->last_ice_datagram > s->watch_start ? s->last_ice_datagram : s->watch_start;
        if (now - since > 2.5) {
            rtc_session_log(s, "nothing from the peer over ICE for %.1f s: the tunnel takes the datagrams", now - since);
            become_deaf(s);
            ask_if_needed(s);
        }
    }
    if (s->n_left > 0 && now >= s->next_n) {
        uint8_t n[5] = {'N', (uint8_t)s->generation, (uint8_t)(s->generation >> 8), (uint8_t)(s->generation >> 16),
                        (uint8_t)(s->generation >> 24)};
        send_small(s, n, sizeof n);
        s->n_left--;
        s->next_n = now + 0.5;
    }
    if (s->check_running) {
        if (s->deaf || !s->ice_connected) {
            s->check_running = 0;
        } else if (s->check_answered) {
            rtc_session_log(s, "ICE still answers both ways");
            s->check_running = 0;
            s->no_check_before = now + 5;
        } else if (now > s->check_deadline) {
            s->check_running = 0;
            s->check_failed = 1;
            rtc_session_log(s, "no probe came back over ICE: the tunnel takes the datagrams");
            become_deaf(s);
            ask_if_needed(s);
        }
    }
    if (s->ice_connected && now >= s->next_probe && (s->deaf || s->answer_until > now || s->check_running)) {
        uint8_t p[2] = {'P', 0};
        if (s->last_ice_datagram > 0 && now - s->last_ice_datagram <= 1.5) p[1] |= 1;
        if (s->deaf) p[1] |= 2;
        if (s->check_running) p[1] |= 4;
        send_small(s, p, sizeof p);
        s->next_probe = now + (s->check_running ? 0.25 : 0.5);
    }
}

// ---- attempts ----

static const char *attempt_word(const rtc_session *s) { return s->attempt_upgrade ? "upgrade" : "restart"; }

static void end_attempt(rtc_session *s) {
    pthread_mutex_lock(&s->state_lock);
    ice_agent *agent = s->restart_agent;
    s->restart_agent = NULL;
    memset(&s->restart_flags, 0, sizeof s->restart_flags);
    pthread_mutex_unlock(&s->state_lock);
    rtc_session_retire_agent(s, agent);
    s->attempt_state = 0;
    rtc_attempt_text_clear(&s->peer_attempt);
}

static void give_up(rtc_session *s, const char *why) {
    if (s->attempt_upgrade) {
        rtc_session_log(s, "ICE upgrade %u found no direct path (%s): the relay pair stays", s->attempt, why);
        if (s->role == RTC_ROLE_VIEWER && s->upgrades <= 1) s->next_upgrade = s->now + 60;
    } else if (s->role == RTC_ROLE_VIEWER) {
        rtc_session_log(s, "ICE restart %u given up (%s): the next one in %.0f s", s->attempt, why, s->backoff);
        s->next_restart = s->now + s->backoff;
        s->backoff = s->backoff * 2 > 300 ? 300 : s->backoff * 2;
    } else {
        rtc_session_log(s, "ICE restart %u given up (%s)", s->attempt, why);
    }
    end_attempt(s);
}

static void begin_attempt(rtc_session *s) {
    ice_agent *agent = rtc_session_new_agent(s, !s->attempt_upgrade);
    if (!agent) {
        give_up(s, "no agent");
        return;
    }
    pthread_mutex_lock(&s->state_lock);
    s->restart_agent = agent;
    memset(&s->restart_flags, 0, sizeof s->restart_flags);
    pthread_mutex_unlock(&s->state_lock);
    if (s->role == RTC_ROLE_HOST && (ice_agent_set_remote_description(agent, s->peer_attempt.text) ||
                                     ice_agent_remote_gathering_done(agent))) {
        give_up(s, "no agent");
        return;
    }
    if (ice_agent_gather(agent)) {
        give_up(s, "no agent");
        return;
    }
    s->attempt_state = 2;
    s->attempt_gather_start = s->now;
}

static void write_chunk(void *user, const uint8_t *bytes, size_t length) { send_small(user, bytes, length); }

static void send_attempt_text(rtc_session *s) {
    char mark = s->role == RTC_ROLE_HOST ? 'h' : (s->attempt_upgrade ? 'u' : 'v');
    rtc_attempt_send(mark, s->attempt, s->attempt_description, s->attempt_description_length, write_chunk, s);
    s->attempt_sent_at = s->now;
}

static void send_own_description(rtc_session *s) {
    int n = ice_agent_local_description(s->restart_agent, s->attempt_description, sizeof s->attempt_description);
    if (n <= 0 || (size_t)n > RTC_ATTEMPT_MAX_TEXT) {
        give_up(s, "no description");
        return;
    }
    s->attempt_description_length = (size_t)n;
    s->attempt_state = 3;
    send_attempt_text(s);
    rtc_session_log(s, "ICE %s %u: our description went to the peer (%zu bytes)", attempt_word(s), s->attempt,
                    s->attempt_description_length);
}

static void promote(rtc_session *s) {
    double now = s->now;
    pthread_mutex_lock(&s->state_lock);
    ice_agent *old = s->main_agent;
    s->main_agent = s->restart_agent;
    s->main_flags = s->restart_flags;
    s->main_flags.connected = 1;
    s->main_flags.failed = 0;
    s->restart_agent = NULL;
    memset(&s->restart_flags, 0, sizeof s->restart_flags);
    s->candidates_frozen = 1;
    ice_agent *previous = s->retiring_agent;
    s->retiring_agent = old;
    pthread_mutex_unlock(&s->state_lock);
    rtc_session_retire_agent(s, previous);
    s->retire_at = now + 15;
    int upgrade = s->attempt_upgrade;
    s->attempt_state = 0;
    s->resend_wanted = 0;
    rtc_attempt_text_clear(&s->peer_attempt);
    if (s->role == RTC_ROLE_HOST) s->host_finished = 1;
    s->backoff = 10;
    s->next_restart = now + 10;
    s->check_failed = 0;
    s->changed_while_down = 0;
    s->ice_connected = 1;
    s->ice_connected_at = s->watch_start = s->last_progress = now;
    if (s->deaf) {
        s->deaf_since = now;
        s->next_probe = now;
    }
    if (upgrade)
        rtc_session_log(s, "ICE upgrade %u connected: a direct path takes the datagrams", s->attempt);
    else
        rtc_session_log(s, "ICE restart %u connected: the new path takes the datagrams%s", s->attempt,
                        s->deaf && s->tunnel_up ? " once the probes answer over it" : "");
    s->pair_code = read_pair(s, 1);
    s->next_pair_check = now + 1;
    if (upgrade) s->next_upgrade = 0;
    else if (s->role == RTC_ROLE_VIEWER && s->pair_code == 2 && s->upgrades <= 1) s->next_upgrade = now + 5;
}

static void network_change(rtc_session *s, int from_application) {
    double now = s->now;
    if (!s->deaf && s->ice_connected) start_check(s);
    s->network_changed_at = now;
    if (s->deaf) s->check_failed = 1;
    if (!s->ice_connected) s->changed_while_down = 1;
    if (!s->tunnel_up && s->tunnel_gone) {
        s->tunnel_asked = 0;
        s->tunnel_gone = 0;
    }
    s->next_restart = now;
    s->backoff = 10;
    if (s->role == RTC_ROLE_VIEWER && s->attempt_state != 0) {
        s->next_restart = s->attempt_start + 2.1;
        s->attempt_dropped = s->attempt_upgrade ? 2 : 1;
        if (s->attempt_upgrade) {
            s->upgrades--;
            s->next_upgrade = now + 5;
        }
        end_attempt(s);
    }
    if (from_application && s->role == RTC_ROLE_HOST) {
        s->generation++;
        s->n_left = 3;
        s->next_n = now;
    }
    rtc_session_wake(s);
}

void rtc_session_network_changed(rtc_session *s) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    if (watching(s) && s->authenticated && !s->failed && !s->closed) {
        double t = rtc_session_clock();
        if (t > s->now) s->now = t;
        network_change(s, 1);
    }
    pthread_mutex_unlock(&s->lock);
}

static void attempt_chunk(rtc_session *s, const uint8_t *record, size_t length) {
    rtc_attempt_chunk c;
    if (!tunnel_allowed(s) || rtc_attempt_parse(record, length, &c)) return;
    if (s->role == RTC_ROLE_HOST) {
        if (c.mark != 'u' && c.mark != 'v') return;
        if (c.attempt == s->attempt && (s->attempt_state != 0 || s->host_finished)) {
            if (s->attempt_state == 3 || s->attempt_state == 0) s->resend_wanted = 1;
            if (s->attempt_state == 0) return;
        } else {
            if ((int32_t)(c.attempt - s->attempt) < 0 || (s->attempt_start > 0 && s->now - s->attempt_start < 2))
                return;
            if (s->attempt_state != 0) end_attempt(s);
            s->attempt = c.attempt;
            s->attempt_state = 1;
            s->attempt_start = s->now;
            s->attempt_upgrade = c.mark == 'u';
            s->host_finished = 0;
            s->resend_wanted = 0;
            rtc_attempt_text_clear(&s->peer_attempt);
        }
        if (s->attempt_state == 1) rtc_attempt_text_add(&s->peer_attempt, &c);
    } else if (c.mark == 'h' && c.attempt == s->attempt && s->attempt_state == 3) {
        rtc_attempt_text_add(&s->peer_attempt, &c);
    }
}

void rtc_session_path_message(rtc_session *s, const uint8_t *record, size_t length, int tunnel) {
    if (!watching(s)) return;
    if (record[0] == 'P') {
        if (tunnel || length < 2) return;
        uint8_t flags = record[1];
        if (flags & 6) s->answer_until = s->now + 1;
        if (flags & 1) {
            s->check_answered = 1;
            if (s->deaf && s->now - s->deaf_since > 0.3) {
                s->deaf = 0;
                s->check_failed = 0;
                s->no_check_before = s->now + 3;
                s->ice_connected_at = s->now;
                rtc_session_log(s, "ICE answers both ways again: its path takes the datagrams");
            }
        } else if (!s->deaf && !(flags & 4)) {
            become_deaf(s);
            rtc_session_log(s, "the peer hears nothing from here over ICE: the tunnel takes the datagrams");
            ask_if_needed(s);
        }
    } else if (record[0] == 'N') {
        if (length <= 4 || s->role != RTC_ROLE_VIEWER || length < 5) return;
        uint32_t g = (uint32_t)record[1] | (uint32_t)record[2] << 8 | (uint32_t)record[3] << 16 |
                     (uint32_t)record[4] << 24;
        if (s->generation_seen && g == s->last_generation) return;
        s->generation_seen = 1;
        s->last_generation = g;
        rtc_session_log(s, "the host's network changed: restarts may begin at once");
        network_change(s, 0);
    } else if (record[0] == 'I') {
        attempt_chunk(s, record, length);
    }
}

void rtc_session_restart_step(rtc_session *s) {
    double now = s->now;
    if (!watching(s)) {
        if (s->next_upgrade > 0 && now >= s->next_upgrade) {
            s->next_upgrade = 0;
            rtc_session_log(s, tunnel_allowed(s)
                                   ? "ICE upgrade not possible: the peer has no path watch"
                                   : "ICE upgrade not possible: no tunnel allowed (the peer has none, or no relay credential)");
        }
        return;
    }
    if (s->retiring_agent && now >= s->retire_at) {
        pthread_mutex_lock(&s->state_lock);
        ice_agent *agent = s->retiring_agent;
        s->retiring_agent = NULL;
        pthread_mutex_unlock(&s->state_lock);
        rtc_session_retire_agent(s, agent);
    }
    if (s->attempt_dropped) {
        rtc_session_log(s, "ICE %s %u dropped: the network changed, the next one begins on the new one",
                        s->attempt_dropped == 2 ? "upgrade" : "restart", s->attempt);
        s->attempt_dropped = 0;
    }
    if (s->attempt_state != 0 && s->attempt_upgrade && (s->deaf || !s->ice_connected)) {
        rtc_session_log(s, "ICE upgrade %u gives way: the path went quiet", s->attempt);
        if (s->role == RTC_ROLE_VIEWER) {
            s->upgrades--;
            s->next_upgrade = now + 5;
        }
        end_attempt(s);
    }
    if (s->attempt_state == 1) {
        if (s->peer_attempt.complete) {
            rtc_session_log(s, "ICE %s %u: the viewer's description came: a new agent gathers", attempt_word(s),
                            s->attempt);
            begin_attempt(s);
        } else if (now - s->attempt_start > 20) {
            give_up(s, "the viewer's description did not come whole");
        }
        return;
    }
    if (s->attempt_state >= 2) {
        pthread_mutex_lock(&s->state_lock);
        rtc_agent_flags f = s->restart_flags;
        pthread_mutex_unlock(&s->state_lock);
        if (f.connected) {
            if (s->attempt_state == 2) send_own_description(s);
            if (s->attempt_state != 0) promote(s);
        } else if (f.failed) {
            give_up(s, "ICE failed");
        } else if (now - s->attempt_start > 20) {
            give_up(s, "no connection in time");
        } else if (s->attempt_state == 3 && s->role == RTC_ROLE_VIEWER) {
            if (s->peer_attempt.complete) {
                if (ice_agent_set_remote_description(s->restart_agent, s->peer_attempt.text)) {
                    give_up(s, "the host's description did not parse");
                    return;
                }
                ice_agent_remote_gathering_done(s->restart_agent);
                s->attempt_state = 4;
                rtc_session_log(s, "ICE %s %u: the host's description came: the checks run", attempt_word(s),
                                s->attempt);
            } else if (now - s->attempt_sent_at >= 1) {
                send_attempt_text(s);
            }
        } else if (s->attempt_state == 3) {
            if (s->resend_wanted && now - s->attempt_sent_at >= 0.5) {
                s->resend_wanted = 0;
                send_attempt_text(s);
            }
        } else if (s->attempt_state == 2 && (f.gathered || now - s->attempt_gather_start >= 2)) {
            send_own_description(s);
        }
        return;
    }
    if (s->role == RTC_ROLE_HOST) {
        if (s->resend_wanted && s->host_finished && now - s->attempt_sent_at >= 0.5) {
            s->resend_wanted = 0;
            send_attempt_text(s);
        }
        return;
    }
    if (s->next_upgrade > 0 && now >= s->next_upgrade && s->ice_connected && !s->deaf && !s->via_tunnel) {
        s->next_upgrade = 0;
        if (read_pair(s, 0) != 2) {
            rtc_session_log(s, "ICE upgrade not needed: the link runs over a direct path now");
            read_pair(s, 1);
            return;
        }
        s->upgrades++;
        s->attempt_upgrade = 1;
        s->attempt++;
        s->attempt_start = now;
        rtc_attempt_text_clear(&s->peer_attempt);
        rtc_session_log(s, "ICE upgrade %u: the link runs over a relay pair; STUN-only agents look for a direct path",
                        s->attempt);
        begin_attempt(s);
        return;
    }
    if (!s->via_tunnel || now < s->next_restart) return;
    int after_change = s->network_changed_at > 0 && s->deaf_since >= s->network_changed_at - 1 &&
                       s->deaf_since < s->network_changed_at + 5;
    int due = 0;
    if (s->deaf) due = now - s->deaf_since >= 3 || s->check_failed || after_change;
    else if (!s->ice_connected) due = s->ice_connected_once || s->changed_while_down;
    if (!due) return;
    const char *why = (s->check_failed || (s->deaf && after_change) || s->changed_while_down) ? "the network changed"
                      : (!s->ice_connected && s->ice_connected_once)                          ? "ICE failed"
                                                                                              : "the path stays quiet";
    s->attempt++;
    s->attempt_start = now;
    s->attempt_upgrade = 0;
    s->check_failed = 0;
    s->changed_while_down = 0;
    rtc_attempt_text_clear(&s->peer_attempt);
    rtc_session_log(s, "ICE restart %u: %s and the tunnel carries: a new agent gathers", s->attempt, why);
    begin_attempt(s);
}

double rtc_session_path_next(rtc_session *s) {
    if (!s->remote_applied || s->failed || s->closed) return 0;
    double next = 0;
    if (tunnel_allowed(s) && !s->tunnel_asked && !s->ice_connected && !s->tunnel_gone)
        next = s->remote_applied_at + ((s->path_mode & MODE_NO_UDP) ? 0 : 2.5);
    if (s->authenticated && watching(s)) {
        double t = s->now + 0.25;
        if (next == 0 || t < next) next = t;
    }
    if (s->ice_connected && !s->first_path_reported) {
        double t = s->now + 0.05;
        if (next == 0 || t < next) next = t;
    }
    return next;
}

// ---- the application's calls ----

void rtc_session_set_path_mode(rtc_session *s, unsigned bits) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    s->path_mode = bits;
    pthread_mutex_unlock(&s->lock);
    rtc_session_wake(s);
}

void rtc_session_set_tunnel(rtc_session *s, rtc_tunnel_sender sender, void *context) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    double now = rtc_session_clock();
    if (now < s->now) now = s->now;
    if (sender) {
        int was_up = s->tunnel_up;
        s->tunnel_sender = sender;
        s->tunnel_context = context;
        s->tunnel_up = s->tunnel_up_once = s->tunnel_up_since_release = 1;
        s->tunnel_released = 0;
        pthread_mutex_lock(&s->state_lock);
        s->last_tunnel_datagram = now;
        pthread_mutex_unlock(&s->state_lock);
        if (s->role == RTC_ROLE_HOST && s->network_changed_at > 0 && now - s->network_changed_at < 30) {
            s->n_left = 3;
            s->next_n = now;
        }
        if (!was_up) s->last_progress = now;
    } else {
        if (s->tunnel_up) s->tunnel_asked_at = now;
        s->tunnel_up = 0;
        s->via_tunnel = 0;
        s->tunnel_sender = NULL;
        s->tunnel_context = NULL;
    }
    pthread_mutex_unlock(&s->lock);
    rtc_session_wake(s);
}

void rtc_session_tunnel_gone(rtc_session *s) {
    if (!s) return;
    pthread_mutex_lock(&s->lock);
    s->tunnel_gone = 1;
    pthread_mutex_unlock(&s->lock);
    rtc_session_wake(s);
}

int rtc_session_tunnel_id(rtc_session *s, char out[33]) {
    if (!s || !out) return -1;
    pthread_mutex_lock(&s->lock);
    int result = -1;
    if (s->remote_applied) {
        // Both sides and the relay pair on this label and the session id.
        static const uint8_t label[16] = {'k', 'e', 's', 't', 'r', 'e', 'l', 'o',
                                          'n', '-', 't', 'u', 'n', 'n', 'e', 'l'};
        uint8_t input[32], digest[32];
        memcpy(input, label, 16);
        memcpy(input + 16, s->session_id, 16);
        if (mbedtls_sha256_ret(input, sizeof input, digest, 0) == 0) {
            for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", digest[i]);
            result = 0;
        }
    }
    pthread_mutex_unlock(&s->lock);
    return result;
}
