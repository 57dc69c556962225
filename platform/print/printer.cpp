#include "platform/print/printer.h"

#include <cups/cups.h>

#include <charconv>
#include <memory>

namespace kn::print {
namespace {

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

// A connection of our own to a named server; the system's default connection (null) otherwise. CUPS
// keeps its server setting per thread, so a connection of our own keeps worker threads apart.
Result<Connection> connect(const Server& server) {
    if (!server) return Connection{};
    auto colon = server->rfind(':');
    std::string host = server->substr(0, colon);
    int port = ippPort();
    if (colon != std::string::npos) {
        auto text = std::string_view(*server).substr(colon + 1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc{} || end != text.data() + text.size() || port <= 0 || port > 65535)
            return failure("the print server " + *server + " has no valid port");
    }
    http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (!http) return failure("the print server " + *server + " does not answer");
    return Connection(http);
}

std::optional<std::string> defaultOn(http_t* http) {
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(http, &dests);
    std::optional<std::string> name;
    if (cups_dest_t* dest = cupsGetDest(nullptr, nullptr, count, dests)) name = dest->name;
    cupsFreeDests(count, dests);
    return name;
}

}  // namespace

std::optional<std::string> defaultPrinter(const Server& server) {
    auto http = connect(server);
    if (!http) return std::nullopt;
    return defaultOn(http->get());
}

Result<std::string> printFile(const std::filesystem::path& pdf, const std::string& title, const Server& server) {
    auto http = connect(server);
    if (!http) return std::unexpected(http.error());
    auto name = defaultOn(http->get());
    if (!name) return failure("no printer is set up");
    // The job's own requests name the printer on the thread's server: point it at ours for the call.
    if (server) cupsSetServer(server->c_str());
    int job = cupsPrintFile2(http->get(), name->c_str(), pdf.c_str(), title.c_str(), 0, nullptr);
    if (server) cupsSetServer(nullptr);
    if (job <= 0) return failure(std::string("printing failed: ") + cupsLastErrorString(), static_cast<int>(cupsLastError()));
    return *name;
}

}  // namespace kn::print
