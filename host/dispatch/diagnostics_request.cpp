#include "host/dispatch/diagnostics_request.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "connect/server_addresses.h"
#include "platform/net/http_client.h"
#include "platform/process/run_tool.h"

namespace kn {

const char* const DiagnosticsRequest::kNotRegistered = "This computer is not registered with the server yet.";
const char* const DiagnosticsRequest::kNoAnswer = "The server did not answer.";

std::optional<std::string> diagnosticsURL() {
    auto api = apiURL();
    if (!api || !api->ends_with("/api.php")) return std::nullopt;
    return api->substr(0, api->size() - 8) + "/diag.php";
}

Json diagnosticsBody(const std::string& id, const std::string& token, const std::string& kind, const std::string& report) {
    // Characters are code points: the cut starts at the first byte of one.
    std::size_t start = report.size(), characters = 0;
    while (start > 0 && characters < kMaxReportCharacters) {
        --start;
        while (start > 0 && (static_cast<unsigned char>(report[start]) & 0xC0) == 0x80) --start;
        ++characters;
    }
    return Json{{"id", id}, {"token", token}, {"kind", kind}, {"text", report.substr(start)}};
}

DiagnosticsRequest::Sent DiagnosticsRequest::readAnswer(const std::optional<std::string>& body,
                                                        const std::optional<std::string>& transportError) {
    if (body) {
        auto answer = Json::parse(*body, nullptr, false);
        if (answer.is_object() && !answer.empty()) {
            if (auto ref = answer.find("ref"); ref != answer.end() && ref->is_string()) return ref->get<std::string>();
            if (auto error = answer.find("error"); error != answer.end() && error->is_string())
                return std::unexpected(error->get<std::string>());
        }
    }
    return std::unexpected(transportError ? *transportError : std::string(kNoAnswer));
}

void DiagnosticsRequest::post(const std::string& url, const Json& body, std::function<void(Sent)> done) {
    // One client for the process; its answers come on the main queue.
    static auto* client = new net::HttpClient();
    client->postJSON(url, body, std::chrono::seconds(60), [done = std::move(done)](Result<net::HttpResponse> r) {
        if (!r) return done(readAnswer(std::nullopt, r.error().message));
        done(readAnswer(r->body, std::nullopt));
    });
}

namespace {

std::string fileLine(const char* path, const std::string& prefix) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

std::string capped(std::string text) {
    if (text.size() > kMaxReportSection) text.erase(0, text.size() - kMaxReportSection);  // the newest part stays
    return text;
}

}  // namespace

DiagnosticsSources systemDiagnosticsSources() {
    DiagnosticsSources s;
    s.systemFacts = [] {
        std::ostringstream out;
        struct utsname u {};
        if (::uname(&u) == 0) out << "Kernel: " << u.sysname << ' ' << u.release << ' ' << u.machine << '\n';
        auto name = fileLine("/etc/os-release", "PRETTY_NAME=");
        if (name.size() >= 2 && name.front() == '"') name = name.substr(1, name.size() - 2);
        if (!name.empty()) out << "System: " << name << '\n';
        if (auto memory = fileLine("/proc/meminfo", "MemTotal:"); !memory.empty()) out << "Memory:" << memory << '\n';
        out << "Processors: " << ::sysconf(_SC_NPROCESSORS_ONLN) << '\n';
        return out.str();
    };
    s.recentLog = [](int minutes) {
        auto r = process::runTool("journalctl", {"-t", "kestrelon", "--since", "-" + std::to_string(minutes) + "min",
                                                 "--no-pager", "-q", "-o", "short-iso"},
                                  false, kMaxReportSection);
        return r.status == 0 ? r.output : std::string();
    };
    s.crashReports = [] {
        auto r = process::runTool("coredumpctl", {"list", "--no-pager", "-q", "--since", "-2d", "kestrelon"}, false, 1u << 20);
        return r.status == 0 ? r.output : std::string();
    };
    return s;
}

std::string buildDiagnosticsReport(int logMinutes, const DiagnosticsSources& sources) {
    auto section = [](const std::string& title, const std::function<std::string()>& read) {
        std::string body = read ? capped(read()) : std::string();
        if (body.empty()) body = "(none)\n";
        else if (body.back() != '\n') body += '\n';
        return "== " + title + " ==\n" + body + '\n';
    };
    std::string report = section("This computer", sources.systemFacts);
    report += section("Log of the last " + std::to_string(logMinutes) + " minutes", [&] {
        return sources.recentLog ? sources.recentLog(logMinutes) : std::string();
    });
    report += section("Crash reports of two days", sources.crashReports);
    return report;
}

void DiagnosticsRequest::install(ControlDispatcher& dispatcher) {
    // The dispatcher runs this off the main queue: the report is read there, sent from the main queue.
    dispatcher.on("diag-request", [this](const ControlCall& c) {
        std::string report = buildDiagnosticsReport(kLogMinutes, parts_.sources);
        dispatch::mainQueue().async([this, session = c.session, report = std::move(report)] {
            auto reply = [session](Sent sent) {
                session->sendControl(sent ? Json{{"t", "diag-sent"}, {"ref", *sent}} : Json{{"t", "diag-sent"}, {"error", sent.error()}});
            };
            if (!parts_.send) return reply(std::unexpected(std::string(kNotRegistered)));
            parts_.send("requested", report, reply);
        });
    });
}

}  // namespace kn
