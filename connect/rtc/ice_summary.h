#pragma once
// The ICE facts of one statistics report for the end-of-session diagnosis: which kinds of candidates
// each side gathered, how many pairs asked and were answered, and which kinds the selected pair joins.
// A pure function of the report; any thread.

#include "connect/signal_message.h"
#include "platform/webrtc/webrtc_types.h"

namespace kn {

ByeDiag::Ice iceSummary(const webrtc::StatsReport& report);

}  // namespace kn
