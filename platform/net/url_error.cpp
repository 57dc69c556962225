#include "platform/net/url_error.h"

namespace kn::net {
namespace {

const char* sentenceFor(URLErrorCode code) {
    switch (code) {
        case cancelled: return "The request was cancelled.";
        case badURL: return "The address is not valid.";
        case timedOut: return "The request timed out.";
        case unsupportedURL: return "The address is not an http or https address.";
        case cannotFindHost: return "The server could not be found.";
        case cannotConnectToHost: return "Could not connect to the server.";
        case networkConnectionLost: return "The network connection was lost.";
        case dnsLookupFailed: return "The server's name could not be looked up.";
        case httpTooManyRedirects: return "The server redirected too many times.";
        case notConnectedToInternet: return "The computer is not connected to the internet.";
        case badServerResponse: return "The server sent an answer that could not be read.";
        case secureConnectionFailed: return "A secure connection to the server could not be made.";
        case serverCertificateUntrusted: return "The server's certificate is not trusted.";
        case unknown: break;
    }
    return "The request failed.";
}

}  // namespace

Error urlError(URLErrorCode code, std::string message) {
    if (message.empty()) message = sentenceFor(code);
    return Error{std::string(urlErrorDomain), code, std::move(message), 0};
}

bool isURLError(const Error& error, URLErrorCode code) { return error.domain == urlErrorDomain && error.code == code; }

}  // namespace kn::net
