// libnice behind the engine's ICE calls. All agents share one GLib context thread; libnice locks each
// agent itself, so calls from other threads go straight to it.
#include "platform/ice/ice_agent.h"

#include <agent.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <glib.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct ice_agent {
    NiceAgent *nice;
    guint stream;
    pthread_mutex_t lock;  // role, gathering, alive, shim
    int role_set;
    int gathering;
    int alive;  // callbacks go out only while set
    ice_agent_config config;
    int shim_on;
    ice_agent_shim shim;
    uint64_t shim_state;
    uint64_t shim_drops;
    ice_agent_state state;   // the last state libnice reported (lock)
    GSource *no_pair_timer;  // context thread only
};

enum { NO_PAIR_MS = 5000 };

static GMainContext *shared_context;
// Held while a source is attached for the context thread and taken by that source when it runs: GLib
// orders the two with locks of its own, which thread checkers cannot see; this makes the order visible.
static pthread_mutex_t handoff_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t context_once = PTHREAD_ONCE_INIT;

static gpointer context_thread(gpointer data) {
    GMainLoop *loop = data;
    g_main_loop_run(loop);
    return NULL;
}

static void start_context(void) {
    shared_context = g_main_context_new();
    GMainLoop *loop = g_main_loop_new(shared_context, FALSE);
    // The thread lives as long as the process: agents of any session may come at any time.
    g_thread_unref(g_thread_new("kn-ice", context_thread, loop));
}

static GMainContext *context(void) {
    pthread_once(&context_once, start_context);
    return shared_context;
}

// Runs fn(data) on the context thread and waits for it. fn runs under the call's lock, which the caller
// holds until it waits: everything the caller wrote before is visible to fn, and all fn wrote to the
// caller afterwards (plain POSIX locks, so that thread checkers see the hand-over too).
typedef struct {
    void (*fn)(void *);
    void *data;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    int done;
} sync_call;

static gboolean run_sync(gpointer p) {
    sync_call *call = p;
    pthread_mutex_lock(&handoff_lock);
    pthread_mutex_unlock(&handoff_lock);
    pthread_mutex_lock(&call->lock);
    call->fn(call->data);
    call->done = 1;
    pthread_cond_signal(&call->cond);
    pthread_mutex_unlock(&call->lock);
    return G_SOURCE_REMOVE;
}

static void on_context(void (*fn)(void *), void *data) {
    GMainContext *ctx = context();
    if (g_main_context_is_owner(ctx)) {
        fn(data);
        return;
    }
    sync_call call = {fn, data, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
    pthread_mutex_lock(&call.lock);
    GSource *source = g_idle_source_new();
    g_source_set_callback(source, run_sync, &call, NULL);
    pthread_mutex_lock(&handoff_lock);
    g_source_attach(source, ctx);
    pthread_mutex_unlock(&handoff_lock);
    g_source_unref(source);
    while (!call.done) pthread_cond_wait(&call.cond, &call.lock);
    pthread_mutex_unlock(&call.lock);
    pthread_mutex_destroy(&call.lock);
    pthread_cond_destroy(&call.cond);
}

static int alive(ice_agent *agent) {
    pthread_mutex_lock(&agent->lock);
    int on = agent->alive;
    pthread_mutex_unlock(&agent->lock);
    return on;
}

static void on_state_changed(NiceAgent *nice, guint stream, guint component, guint state, gpointer p) {
    (void)nice;
    (void)component;
    ice_agent *agent = p;
    if (stream != agent->stream) return;
    ice_agent_state mapped;
    switch (state) {
    case NICE_COMPONENT_STATE_GATHERING: mapped = ICE_AGENT_GATHERING; break;
    case NICE_COMPONENT_STATE_CONNECTING: mapped = ICE_AGENT_CONNECTING; break;
    case NICE_COMPONENT_STATE_CONNECTED: mapped = ICE_AGENT_CONNECTED; break;
    case NICE_COMPONENT_STATE_READY: mapped = ICE_AGENT_COMPLETED; break;
    case NICE_COMPONENT_STATE_FAILED: mapped = ICE_AGENT_FAILED; break;
    default: mapped = ICE_AGENT_DISCONNECTED; break;
    }
    pthread_mutex_lock(&agent->lock);
    agent->state = mapped;
    int on = agent->alive;
    pthread_mutex_unlock(&agent->lock);
    if (on && agent->config.on_state) agent->config.on_state(agent, mapped, agent->config.user);
}

static void on_new_candidate(NiceAgent *nice, NiceCandidate *candidate, gpointer p) {
    ice_agent *agent = p;
    if (candidate->stream_id != agent->stream || !agent->config.on_candidate || !alive(agent)) return;
    gchar *line = nice_agent_generate_local_candidate_sdp(nice, candidate);
    if (line) agent->config.on_candidate(agent, line, agent->config.user);
    g_free(line);
}

static void on_gathering_done(NiceAgent *nice, guint stream, gpointer p) {
    (void)nice;
    ice_agent *agent = p;
    pthread_mutex_lock(&agent->lock);
    int on = agent->alive;
    agent->gathering = 2;
    pthread_mutex_unlock(&agent->lock);
    if (stream == agent->stream && agent->config.on_gathering_done && on)
        agent->config.on_gathering_done(agent, agent->config.user);
}

static void on_receive(NiceAgent *nice, guint stream, guint component, guint length, gchar *bytes, gpointer p) {
    (void)nice;
    (void)stream;
    (void)component;
    ice_agent *agent = p;
    if (agent->config.on_datagram && alive(agent))
        agent->config.on_datagram(agent, (const uint8_t *)bytes, length, agent->config.user);
}

// The server's numeric address into out (libnice takes no names); a name is looked up here, as the
// agent is made, like any ICE library does when it is given a server. 1, or 0 when it cannot be used.
static int server_address(const ice_agent_server *server, char *out, size_t capacity) {
    if (!server->host || !server->port) return 0;
    NiceAddress address;
    if (nice_address_set_from_string(&address, server->host)) {
        snprintf(out, capacity, "%s", server->host);
        return strlen(server->host) < capacity;
    }
    struct addrinfo hints, *found = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(server->host, NULL, &hints, &found) != 0 || !found) return 0;
    const void *raw = found->ai_family == AF_INET6 ? (const void *)&((struct sockaddr_in6 *)found->ai_addr)->sin6_addr
                                                   : (const void *)&((struct sockaddr_in *)found->ai_addr)->sin_addr;
    int ok = inet_ntop(found->ai_family, raw, out, (socklen_t)capacity) != NULL;
    freeaddrinfo(found);
    return ok;
}

typedef struct {
    ice_agent *agent;
    const ice_agent_config *config;  // the caller's, texts included
    // Looked up on the caller's thread: a slow name server must not hold up every agent's thread.
    char stun[INET6_ADDRSTRLEN];
    char turn[ICE_AGENT_MAX_TURN][INET6_ADDRSTRLEN];
    int ok;
} create_call;

static void create_on_context(void *p) {
    create_call *call = p;
    ice_agent *agent = call->agent;
    const ice_agent_config *config = call->config;
    agent->nice = nice_agent_new_full(context(), NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    if (!agent->nice) return;
    g_object_set(agent->nice, "upnp", FALSE, "ice-tcp", FALSE, NULL);
    if (call->stun[0])
        g_object_set(agent->nice, "stun-server", call->stun, "stun-server-port", (guint)config->stun.port, NULL);
    if (config->bind_address) {
        NiceAddress address;
        if (!nice_address_set_from_string(&address, config->bind_address)) return;
        if (!nice_agent_add_local_address(agent->nice, &address)) return;
    }
    agent->stream = nice_agent_add_stream(agent->nice, 1);
    if (!agent->stream) return;
    for (int i = 0; i < config->turn_count && i < ICE_AGENT_MAX_TURN; i++) {
        const ice_agent_server *turn = &config->turn[i];
        if (!call->turn[i][0]) continue;
        nice_agent_set_relay_info(agent->nice, agent->stream, 1, call->turn[i], turn->port, turn->user ? turn->user : "",
                                  turn->pass ? turn->pass : "", NICE_RELAY_TYPE_TURN_UDP);
    }
    g_signal_connect(agent->nice, "component-state-changed", G_CALLBACK(on_state_changed), agent);
    g_signal_connect(agent->nice, "new-candidate-full", G_CALLBACK(on_new_candidate), agent);
    g_signal_connect(agent->nice, "candidate-gathering-done", G_CALLBACK(on_gathering_done), agent);
    if (!nice_agent_attach_recv(agent->nice, agent->stream, 1, context(), on_receive, agent)) return;
    call->ok = 1;
}

static void release_on_context(void *p) {
    ice_agent *agent = p;
    if (agent->no_pair_timer) {
        g_source_destroy(agent->no_pair_timer);
        g_source_unref(agent->no_pair_timer);
        agent->no_pair_timer = NULL;
    }
    if (!agent->nice) return;
    if (agent->stream) nice_agent_attach_recv(agent->nice, agent->stream, 1, context(), NULL, NULL);
    g_signal_handlers_disconnect_by_data(agent->nice, agent);
    g_object_unref(agent->nice);
    agent->nice = NULL;
}

ice_agent *ice_agent_create(const ice_agent_config *config) {
    if (!config || config->turn_count < 0) return NULL;
    ice_agent *agent = calloc(1, sizeof *agent);
    if (!agent) return NULL;
    pthread_mutex_init(&agent->lock, NULL);
    agent->config = *config;
    agent->config.bind_address = NULL;  // not kept: the caller's text need not outlive the call
    agent->config.stun.host = agent->config.stun.user = agent->config.stun.pass = NULL;
    memset(agent->config.turn, 0, sizeof agent->config.turn);
    agent->alive = 1;
    create_call call;
    memset(&call, 0, sizeof call);
    call.agent = agent;
    call.config = config;
    if (!server_address(&config->stun, call.stun, sizeof call.stun)) call.stun[0] = 0;
    for (int i = 0; i < config->turn_count && i < ICE_AGENT_MAX_TURN; i++)
        if (!server_address(&config->turn[i], call.turn[i], sizeof call.turn[i])) call.turn[i][0] = 0;
    on_context(create_on_context, &call);
    if (!call.ok) {
        agent->alive = 0;
        on_context(release_on_context, agent);
        pthread_mutex_destroy(&agent->lock);
        free(agent);
        return NULL;
    }
    return agent;
}

void ice_agent_destroy(ice_agent *agent) {
    if (!agent) return;
    pthread_mutex_lock(&agent->lock);
    agent->alive = 0;
    pthread_mutex_unlock(&agent->lock);
    on_context(release_on_context, agent);
    pthread_mutex_destroy(&agent->lock);
    free(agent);
}

int ice_agent_set_controlling(ice_agent *agent, int controlling) {
    if (!agent) return -1;
    pthread_mutex_lock(&agent->lock);
    int refused = agent->role_set || agent->gathering;
    if (!refused) agent->role_set = 1;
    pthread_mutex_unlock(&agent->lock);
    if (refused) return -1;
    g_object_set(agent->nice, "controlling-mode", controlling ? TRUE : FALSE, NULL);
    return 0;
}

int ice_agent_gather(ice_agent *agent) {
    if (!agent) return -1;
    pthread_mutex_lock(&agent->lock);
    int started = agent->gathering;
    if (!started) agent->gathering = 1;
    pthread_mutex_unlock(&agent->lock);
    if (started) return -1;
    return nice_agent_gather_candidates(agent->nice, agent->stream) ? 0 : -1;
}

// Appends text and CR LF; 0, or -1 when it does not fit with the terminator.
static int append_line(char *buffer, size_t capacity, size_t *at, const char *a, const char *b) {
    size_t la = strlen(a), lb = b ? strlen(b) : 0;
    if (*at + la + lb + 3 > capacity) return -1;
    memcpy(buffer + *at, a, la);
    if (lb) memcpy(buffer + *at + la, b, lb);
    *at += la + lb;
    buffer[(*at)++] = '\r';
    buffer[(*at)++] = '\n';
    buffer[*at] = 0;
    return 0;
}

int ice_agent_local_description(ice_agent *agent, char *buffer, size_t capacity) {
    if (!agent || !buffer || capacity == 0) return -1;
    gchar *ufrag = NULL, *pwd = NULL;
    if (!nice_agent_get_local_credentials(agent->nice, agent->stream, &ufrag, &pwd)) return -1;
    size_t at = 0;
    buffer[0] = 0;
    int bad = append_line(buffer, capacity, &at, "a=ice-ufrag:", ufrag) ||
              append_line(buffer, capacity, &at, "a=ice-pwd:", pwd) ||
              append_line(buffer, capacity, &at, "a=ice-options:trickle", NULL);
    g_free(ufrag);
    g_free(pwd);
    GSList *candidates = nice_agent_get_local_candidates(agent->nice, agent->stream, 1);
    for (GSList *i = candidates; i; i = i->next) {
        gchar *line = bad ? NULL : nice_agent_generate_local_candidate_sdp(agent->nice, i->data);
        if (line && append_line(buffer, capacity, &at, line, NULL)) bad = 1;
        g_free(line);
    }
    g_slist_free_full(candidates, (GDestroyNotify)nice_candidate_free);
    pthread_mutex_lock(&agent->lock);
    int done = agent->gathering == 2;
    pthread_mutex_unlock(&agent->lock);
    if (!bad && done && append_line(buffer, capacity, &at, "a=end-of-candidates", NULL)) bad = 1;
    if (bad) {
        buffer[0] = 0;
        return -1;
    }
    return (int)at;
}

// The value after prefix on a line of text, copied without CR LF; 0 when absent or too long.
static int line_value(const char *text, const char *prefix, char *out, size_t capacity) {
    size_t lp = strlen(prefix);
    for (const char *line = text; line && *line;) {
        const char *end = strchr(line, '\n');
        size_t length = end ? (size_t)(end - line) : strlen(line);
        while (length && (line[length - 1] == '\r' || line[length - 1] == '\n')) length--;
        if (length >= lp && strncmp(line, prefix, lp) == 0) {
            size_t n = length - lp;
            if (n == 0 || n >= capacity) return 0;
            memcpy(out, line + lp, n);
            out[n] = 0;
            return 1;
        }
        line = end ? end + 1 : NULL;
    }
    return 0;
}

int ice_agent_add_remote_candidate(ice_agent *agent, const char *line) {
    if (!agent || !line) return -1;
    char copy[512];
    size_t n = strcspn(line, "\r\n");
    if (n == 0 || n >= sizeof copy || strncmp(line, "a=candidate:", 12) != 0) return -1;
    memcpy(copy, line, n);
    copy[n] = 0;
    NiceCandidate *candidate = nice_agent_parse_remote_candidate_sdp(agent->nice, agent->stream, copy);
    if (!candidate) return -1;
    GSList list = {candidate, NULL};
    int added = nice_agent_set_remote_candidates(agent->nice, agent->stream, 1, &list);
    nice_candidate_free(candidate);
    return added == 1 ? 0 : -1;
}

int ice_agent_set_remote_description(ice_agent *agent, const char *text) {
    if (!agent || !text) return -1;
    char ufrag[257], pwd[257];
    if (!line_value(text, "a=ice-ufrag:", ufrag, sizeof ufrag) || !line_value(text, "a=ice-pwd:", pwd, sizeof pwd))
        return -1;
    if (!nice_agent_set_remote_credentials(agent->nice, agent->stream, ufrag, pwd)) return -1;
    int end = 0;
    for (const char *line = text; line && *line;) {
        const char *next = strchr(line, '\n');
        if (strncmp(line, "a=candidate:", 12) == 0) ice_agent_add_remote_candidate(agent, line);
        else if (strncmp(line, "a=end-of-candidates", 19) == 0) end = 1;
        line = next ? next + 1 : NULL;
    }
    if (end) ice_agent_remote_gathering_done(agent);
    return 0;
}

// libnice starts no checks when the peer named no candidate, and so never gives up: a peer that stays
// silent that long (no peer-reflexive candidate from its checks either) fails the agent here.
static gboolean no_pair_expired(gpointer p) {
    ice_agent *agent = p;
    g_source_unref(agent->no_pair_timer);
    agent->no_pair_timer = NULL;
    GSList *remote = nice_agent_get_remote_candidates(agent->nice, agent->stream, 1);
    int none = remote == NULL;
    g_slist_free_full(remote, (GDestroyNotify)nice_candidate_free);
    pthread_mutex_lock(&agent->lock);
    ice_agent_state state = agent->state;
    int fail = none && agent->alive && state != ICE_AGENT_CONNECTED && state != ICE_AGENT_COMPLETED &&
               state != ICE_AGENT_FAILED;
    if (fail) agent->state = ICE_AGENT_FAILED;
    pthread_mutex_unlock(&agent->lock);
    if (fail && agent->config.on_state) agent->config.on_state(agent, ICE_AGENT_FAILED, agent->config.user);
    return G_SOURCE_REMOVE;
}

static void start_no_pair_timer(void *p) {
    ice_agent *agent = p;
    if (agent->no_pair_timer) return;
    agent->no_pair_timer = g_timeout_source_new(NO_PAIR_MS);
    g_source_set_callback(agent->no_pair_timer, no_pair_expired, agent, NULL);
    g_source_attach(agent->no_pair_timer, context());
}

int ice_agent_remote_gathering_done(ice_agent *agent) {
    if (!agent) return -1;
    if (!nice_agent_peer_candidate_gathering_done(agent->nice, agent->stream)) return -1;
    on_context(start_no_pair_timer, agent);
    return 0;
}

// A datagram the shim holds back: it keeps its own reference on the libnice agent, so it may outlive
// the adapter's agent.
typedef struct {
    NiceAgent *nice;
    guint stream;
    size_t length;
    uint8_t bytes[];
} delayed_datagram;

static gboolean send_delayed(gpointer p) {
    delayed_datagram *d = p;
    pthread_mutex_lock(&handoff_lock);
    pthread_mutex_unlock(&handoff_lock);
    nice_agent_send(d->nice, d->stream, 1, (guint)d->length, (const gchar *)d->bytes);
    g_object_unref(d->nice);
    free(d);
    return G_SOURCE_REMOVE;
}

static double shim_random(ice_agent *agent) {
    // xorshift64*: reproducible from the seed, no global state
    uint64_t x = agent->shim_state;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    agent->shim_state = x;
    return (double)((x * 2685821657736338717ull) >> 11) / 9007199254740992.0;
}

static int send_later(ice_agent *agent, const uint8_t *bytes, size_t length, double delay) {
    delayed_datagram *d = malloc(sizeof *d + length);
    if (!d) return -1;
    d->nice = g_object_ref(agent->nice);
    d->stream = agent->stream;
    d->length = length;
    memcpy(d->bytes, bytes, length);
    GSource *source = g_timeout_source_new((guint)(delay * 1000.0 + 0.5));
    g_source_set_callback(source, send_delayed, d, NULL);
    pthread_mutex_lock(&handoff_lock);
    g_source_attach(source, context());
    pthread_mutex_unlock(&handoff_lock);
    g_source_unref(source);
    return 0;
}

int ice_agent_send(ice_agent *agent, const uint8_t *bytes, size_t length) {
    if (!agent || !bytes || length == 0 || length > ICE_AGENT_MAX_DATAGRAM) return -1;
    pthread_mutex_lock(&agent->lock);
    if (agent->shim_on) {
        const ice_agent_shim *s = &agent->shim;
        int copies = 1;
        double delay = s->delay;
        if (s->silent || shim_random(agent) < s->loss) {
            agent->shim_drops++;
            copies = 0;
        } else {
            if (shim_random(agent) < s->duplicate) copies = 2;
            if (shim_random(agent) < s->reorder) delay += 0.005;
        }
        pthread_mutex_unlock(&agent->lock);
        for (int i = 0; i < copies; i++) {
            if (delay > 0) {
                if (send_later(agent, bytes, length, delay)) return -1;
            } else if (nice_agent_send(agent->nice, agent->stream, 1, (guint)length, (const gchar *)bytes) < 0) {
                return -1;
            }
        }
        return 0;
    }
    pthread_mutex_unlock(&agent->lock);
    return nice_agent_send(agent->nice, agent->stream, 1, (guint)length, (const gchar *)bytes) == (gint)length ? 0
                                                                                                          : -1;
}

int ice_agent_selected_pair(ice_agent *agent, char *local, size_t local_capacity, char *remote,
                            size_t remote_capacity) {
    if (!agent || !local || !remote) return -1;
    NiceCandidate *l = NULL, *r = NULL;
    if (!nice_agent_get_selected_pair(agent->nice, agent->stream, 1, &l, &r) || !l || !r) return -1;
    gchar *ls = nice_agent_generate_local_candidate_sdp(agent->nice, l);
    // The remote candidate prints the same way; the generator only reads the candidate's fields.
    gchar *rs = nice_agent_generate_local_candidate_sdp(agent->nice, r);
    int ok = ls && rs && strlen(ls) < local_capacity && strlen(rs) < remote_capacity;
    if (ok) {
        strcpy(local, ls);
        strcpy(remote, rs);
    }
    g_free(ls);
    g_free(rs);
    return ok ? 0 : -1;
}

void ice_agent_set_shim(ice_agent *agent, const ice_agent_shim *shim) {
    if (!agent) return;
    pthread_mutex_lock(&agent->lock);
    agent->shim_on = shim != NULL;
    if (shim) {
        agent->shim = *shim;
        agent->shim_state = shim->seed ? shim->seed : 0x9e3779b97f4a7c15ull;
    }
    pthread_mutex_unlock(&agent->lock);
}

uint64_t ice_agent_shim_drops(ice_agent *agent) {
    if (!agent) return 0;
    pthread_mutex_lock(&agent->lock);
    uint64_t n = agent->shim_drops;
    pthread_mutex_unlock(&agent->lock);
    return n;
}
