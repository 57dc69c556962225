#include "host/dispatch/diagnostics_request.h"

#include <gtest/gtest.h>

#include "host/dispatch/sent_session.h"
#include "platform/dispatch/dispatch.h"

namespace kn {
namespace {

TEST(DiagnosticsRequest, TheReportGoesToTheServerAndTheTechnicianHearsTheReferenceOrTheError) {
    dispatch::ManualClock clock;
    std::vector<std::string> sent;
    std::optional<DiagnosticsRequest::Sent> answer;
    DiagnosticsRequest::Parts parts;
    parts.sources.systemFacts = [] { return "Kernel: Linux"; };
    parts.sources.recentLog = [](int minutes) { return "lines of " + std::to_string(minutes) + " minutes\n"; };
    parts.send = [&](const std::string& kind, const std::string& report, std::function<void(DiagnosticsRequest::Sent)> done) {
        sent.push_back(kind + "|" + report);
        done(*answer);
    };
    DiagnosticsRequest request(parts);
    DiagnosticsRequest unregistered({});
    ControlDispatcher dispatcher({}), bare({});
    request.install(dispatcher);
    unregistered.install(bare);
    auto s = testing::technicianSession("S1", "Ana", ControlledSession::Mode::screen);
    ControlFacts facts;
    facts.allowControl = true;

    answer = DiagnosticsRequest::Sent("R-42");
    dispatcher.handleControlMessage({{"t", "diag-request"}}, s, facts);
    clock.runUntilIdle();
    answer = std::unexpected(std::string("The server is busy."));
    dispatcher.handleControlMessage({{"t", "diag-request"}}, s, facts);
    clock.runUntilIdle();
    bare.handleControlMessage({{"t", "diag-request"}}, s, facts);
    clock.runUntilIdle();
    facts.mode = ControlledSession::Mode::files;  // not from a files session
    dispatcher.handleControlMessage({{"t", "diag-request"}}, s, facts);
    clock.runUntilIdle();

    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0],
              "technician|== This computer ==\nKernel: Linux\n\n== Log of the last 30 minutes ==\nlines of 30 minutes\n\n"
              "== Crash reports of two days ==\n(none)\n\n");
    EXPECT_EQ(s->sent, (std::vector<Json>{{{"t", "diag-sent"}, {"ref", "R-42"}},
                                          {{"t", "diag-sent"}, {"error", "The server is busy."}},
                                          {{"t", "diag-sent"}, {"error", DiagnosticsRequest::kNotRegistered}}}));
}

TEST(DiagnosticsRequest, ThisComputersSourcesNameItsSystem) {
    auto report = buildDiagnosticsReport(1, systemDiagnosticsSources());
    EXPECT_NE(report.find("Kernel: Linux"), std::string::npos) << report.substr(0, 400);
    EXPECT_NE(report.find("Processors: "), std::string::npos);
}

}  // namespace
}  // namespace kn
