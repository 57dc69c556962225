// Trickled candidate lines of a session: the part of taking them that needs no session.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Moves the pending candidate lines that are not in the sent description into buffer (at advances) while
// they fit with a terminator; returns the length of what stays pending.
size_t rtc_lines_take_pending(char *pending, size_t length, const char *description, char *buffer, size_t *at,
                              size_t capacity);

#ifdef __cplusplus
}
#endif
