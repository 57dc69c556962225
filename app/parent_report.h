#pragma once
// What a starter of this copy (the end-to-end tests, `make run`'s host copy) needs to connect to it:
// its ID and password, as a JSON line on the pipe the starter hands over in KESTRELON_REPORT_FD. Without
// that variable nothing is written anywhere.

namespace kn {

class KestrelonApp;

inline constexpr const char* kReportPipeVariable = "KESTRELON_REPORT_FD";

// Takes the pipe now (so that nothing started later inherits it) and, once the host controller exists,
// writes {"id": ..., "password": ...} each time the host is online with an ID and that pair is new.
void reportAccessToParent(KestrelonApp& app);

}  // namespace kn
