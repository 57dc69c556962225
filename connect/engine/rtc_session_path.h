// The session's path machine (ICE or the relay tunnel, deafness and probes) and its ICE restarts and
// upgrades; called by the tick and the receive loop under the session lock.
#pragma once

#include "connect/engine/rtc_session_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

void rtc_session_path_step(rtc_session *s);
void rtc_session_path_arrival(rtc_session *s, int tunnel, double time);
void rtc_session_path_message(rtc_session *s, const uint8_t *record, size_t length, int tunnel);
void rtc_session_probe_step(rtc_session *s);
void rtc_session_restart_step(rtc_session *s);
// The earliest time a path or attempt timer wants a tick; 0 when none.
double rtc_session_path_next(rtc_session *s);

// From the session core.
ice_agent *rtc_session_new_agent(rtc_session *s, int with_turn);
void rtc_session_retire_agent(rtc_session *s, ice_agent *agent);
void rtc_session_write(rtc_session *s, const uint8_t *bytes, size_t length);
void rtc_session_receive(rtc_session *s, double now);

#ifdef __cplusplus
}
#endif
