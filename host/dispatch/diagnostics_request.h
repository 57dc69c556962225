#pragma once
// "diag-request": the technician asks this computer for a diagnostics report. The report is built off
// the main queue (this computer's facts, the program's log of the last 30 minutes, its crash reports),
// sent to the server from the main queue, and the technician hears the server's reference or the error.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

// Where a report's parts come from; each answers its text, empty when it has nothing. Called off the
// main queue.
struct DiagnosticsSources {
    std::function<std::string()> systemFacts;
    std::function<std::string(int minutes)> recentLog;
    std::function<std::string()> crashReports;
};

// This computer's sources: uname, /etc/os-release and memory; the program's journal lines; the core
// dumps the system kept of the program. The tools run with argument lists, never through a shell.
DiagnosticsSources systemDiagnosticsSources();

// The report text: its sections in a fixed order, each cut to its cap.
inline constexpr std::size_t kMaxReportSection = 2u << 20;
std::string buildDiagnosticsReport(int logMinutes, const DiagnosticsSources& sources);

// The server's "/diag.php" beside "/api.php" (none when the server address is not a permitted one).
std::optional<std::string> diagnosticsURL();
// The body of a report: {"id", "token", "kind", "text"}, the text cut to its last 3,800,000 characters
// (a longer report loses its beginning).
inline constexpr std::size_t kMaxReportCharacters = 3'800'000;
Json diagnosticsBody(const std::string& id, const std::string& token, const std::string& kind, const std::string& report);

class DiagnosticsRequest {
public:
    static constexpr int kLogMinutes = 30;
    using Sent = std::expected<std::string, std::string>;  // the server's reference, or the error
    struct Parts {
        DiagnosticsSources sources;
        // Sends the report of that kind to the server; the answer comes on the main queue.
        std::function<void(const std::string& kind, const std::string& report, std::function<void(Sent)>)> send;
    };
    explicit DiagnosticsRequest(Parts parts) : parts_(std::move(parts)) {}
    void install(ControlDispatcher& dispatcher);

    static const char* const kNotRegistered;
    static const char* const kNoAnswer;

    // The server's answer, whatever its status: "ref" is the reference, else "error" the reason; a body
    // with neither is the transport's error, else "The server did not answer.".
    static Sent readAnswer(const std::optional<std::string>& body, const std::optional<std::string>& transportError);
    // Posts the report to that address; the answer comes on the main queue.
    static void post(const std::string& url, const Json& body, std::function<void(Sent)> done);

private:
    Parts parts_;
};

}  // namespace kn
