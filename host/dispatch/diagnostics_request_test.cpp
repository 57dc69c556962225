#include "host/dispatch/diagnostics_request.h"

#include <gtest/gtest.h>

#include "connect/test_server.h"
#include "host/dispatch/sent_session.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/http_client.h"
#include "testing/main_loop.h"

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
              "requested|== This computer ==\nKernel: Linux\n\n== Log of the last 30 minutes ==\nlines of 30 minutes\n\n"
              "== Crash reports of two days ==\n(none)\n\n");
    EXPECT_EQ(s->sent, (std::vector<Json>{{{"t", "diag-sent"}, {"ref", "R-42"}},
                                          {{"t", "diag-sent"}, {"error", "The server is busy."}},
                                          {{"t", "diag-sent"}, {"error", DiagnosticsRequest::kNotRegistered}}}));
}

TEST(DiagnosticsRequest, TheServersAnswerGivesTheReferenceOrTheReason) {
    using Sent = DiagnosticsRequest::Sent;
    struct Case {
        std::optional<std::string> body, transport;
        Sent expected;
    } cases[] = {
        {R"({"ref":"D-1"})", std::nullopt, Sent("D-1")},
        {R"({"error":"Not registered.","code":"x"})", std::nullopt, std::unexpected(std::string("Not registered."))},
        {R"({"ref":7,"error":"Bad."})", std::nullopt, std::unexpected(std::string("Bad."))},
        {R"({})", std::nullopt, std::unexpected(std::string(DiagnosticsRequest::kNoAnswer))},
        {"<html>", std::string("timed out"), std::unexpected(std::string("timed out"))},
        {std::nullopt, std::nullopt, std::unexpected(std::string(DiagnosticsRequest::kNoAnswer))},
    };
    for (const auto& c : cases) EXPECT_EQ(DiagnosticsRequest::readAnswer(c.body, c.transport), c.expected) << c.body.value_or("none");
}

TEST(DiagnosticsRequest, ALongReportKeepsItsLastCharacters) {
    // Two-byte characters: the cut counts characters, and starts at the first byte of one.
    std::string report = "AB";
    for (std::size_t i = 0; i < kMaxReportCharacters; ++i) report += "\u00e9";
    auto text = diagnosticsBody("1", "t", "requested", report)["text"].get<std::string>();
    EXPECT_EQ(text.size(), 2 * kMaxReportCharacters);
    EXPECT_EQ(text.substr(0, 2), "\u00e9");
    EXPECT_EQ(diagnosticsBody("1", "t", "requested", "short")["text"], "short");
}

// A computer that registered with the test server sends its report and hears the reference.
TEST(DiagnosticsRequest, TheTestServerTakesARegisteredComputersReport) {
    test::TestServer server;
    ASSERT_FALSE(server.url().empty()) << "the test server did not start";
    net::HttpClient client;
    std::optional<Result<net::HttpResponse>> hello;
    client.postJSON(server.url() + "/api.php", {{"a", "hello"}, {"role", "host"}, {"app", {{"platform", "linux"}}}},
                    std::chrono::seconds(10), [&](Result<net::HttpResponse> r) { hello = std::move(r); });
    ASSERT_TRUE(testing::runUntil([&] { return hello.has_value(); }, std::chrono::seconds(10)));
    ASSERT_TRUE(*hello);
    auto registered = Json::parse((*hello)->body)["msgs"][0];
    std::string id = registered["id"], token = registered["token"];

    std::vector<DiagnosticsRequest::Sent> answers;
    for (const auto& t : {token, std::string("guessed")})
        DiagnosticsRequest::post(server.url() + "/diag.php", diagnosticsBody(id, t, "requested", "== This computer ==\n"),
                                 [&](DiagnosticsRequest::Sent sent) { answers.push_back(std::move(sent)); });
    ASSERT_TRUE(testing::runUntil([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
    int refs = 0;
    for (const auto& a : answers) {
        if (!a) {
            EXPECT_EQ(a.error(), "This computer is not registered with the server.");
            continue;
        }
        EXPECT_TRUE(a->starts_with("D-")) << *a;
        ++refs;
    }
    EXPECT_EQ(refs, 1);
}

TEST(DiagnosticsRequest, ThisComputersSourcesNameItsSystem) {
    auto report = buildDiagnosticsReport(1, systemDiagnosticsSources());
    EXPECT_NE(report.find("Kernel: Linux"), std::string::npos) << report.substr(0, 400);
    EXPECT_NE(report.find("Processors: "), std::string::npos);
}

}  // namespace
}  // namespace kn
