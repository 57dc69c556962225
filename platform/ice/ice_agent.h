// ICE agents for the own transport engine: one stream with one component over libnice, described in
// plain attribute lines ("a=ice-ufrag:", "a=ice-pwd:", "a=candidate:", "a=end-of-candidates") so that
// the engine handles descriptions and trickled lines as text.
//
// Every agent of the process runs on one shared GLib context thread, started with the first agent; the
// callbacks come from that thread, and state and candidate callbacks also from inside a call that
// changes them (libnice reports some changes at once). Calls may come from any thread.
// ice_agent_destroy joins the agent's work on that thread, so it must not be called from a callback.
//
// A loss shim (seeded drop, delay, duplicate, reorder, silence) can sit in the send path for tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ice_agent ice_agent;

enum {
    ICE_AGENT_MAX_TURN = 8,
    ICE_AGENT_MAX_DATAGRAM = 1500,
};

typedef enum ice_agent_state {
    ICE_AGENT_NEW = 0,
    ICE_AGENT_GATHERING = 1,
    ICE_AGENT_CONNECTING = 2,
    ICE_AGENT_CONNECTED = 3,
    ICE_AGENT_COMPLETED = 4,
    ICE_AGENT_FAILED = 5,
    ICE_AGENT_DISCONNECTED = 6,
} ice_agent_state;

typedef struct ice_agent_server {
    const char *host;  // numeric address, or a name looked up when the agent is made
    uint16_t port;
    const char *user;  // TURN only
    const char *pass;
} ice_agent_server;

typedef struct ice_agent_config {
    const char *bind_address;  // numeric; NULL: every local address but loopback
    ice_agent_server stun;     // host NULL: none
    ice_agent_server turn[ICE_AGENT_MAX_TURN];
    int turn_count;
    // Callbacks (see above for their threads).
    void (*on_state)(ice_agent *agent, ice_agent_state state, void *user);
    // One "a=candidate:" line, without CR LF.
    void (*on_candidate)(ice_agent *agent, const char *line, void *user);
    void (*on_gathering_done)(ice_agent *agent, void *user);
    void (*on_datagram)(ice_agent *agent, const uint8_t *bytes, size_t length, void *user);
    void *user;
} ice_agent_config;

// NULL when libnice refuses the configuration.
ice_agent *ice_agent_create(const ice_agent_config *config);
// Stops every callback, then frees the agent. NULL is allowed.
void ice_agent_destroy(ice_agent *agent);

// Controlling (1) or controlled (0). Only once, and only before gathering: -1 otherwise.
int ice_agent_set_controlling(ice_agent *agent, int controlling);
int ice_agent_gather(ice_agent *agent);

// Credentials, the candidates gathered so far and "a=end-of-candidates" when gathering is done, each
// line ending in CR LF. The length written (terminated), or -1 when it does not fit.
int ice_agent_local_description(ice_agent *agent, char *buffer, size_t capacity);

// Reads the peer's credential and candidate lines (other lines are ignored); "a=end-of-candidates"
// ends the peer's gathering. 0, or -1 without both credentials.
int ice_agent_set_remote_description(ice_agent *agent, const char *text);
// One "a=candidate:" line (trailing CR LF allowed). 0 or -1.
int ice_agent_add_remote_candidate(ice_agent *agent, const char *line);
int ice_agent_remote_gathering_done(ice_agent *agent);

// 0, or -1 when there is no selected pair yet or the datagram is refused.
int ice_agent_send(ice_agent *agent, const uint8_t *bytes, size_t length);

// The selected pair as two "a=candidate:" lines (no CR LF). 0, or -1 when none is selected.
int ice_agent_selected_pair(ice_agent *agent, char *local, size_t local_capacity, char *remote,
                            size_t remote_capacity);

// The test shim of the send path. Probabilities 0..1; delay in seconds; silent drops everything.
typedef struct ice_agent_shim {
    double loss;
    double duplicate;
    double reorder;  // hold a datagram back until the next one went out
    double delay;
    int silent;
    uint32_t seed;
} ice_agent_shim;
void ice_agent_set_shim(ice_agent *agent, const ice_agent_shim *shim);  // NULL removes it
uint64_t ice_agent_shim_drops(ice_agent *agent);

#ifdef __cplusplus
}
#endif
