#pragma once
// The errors of the HTTP and WebSocket clients. They use the URL-loading domain and its codes, because
// the code that shows errors to people and decides "offline" or "timed out" tells them apart by these
// numbers (-1009 offline, -1001 timed out, -1004 cannot connect, ...).

#include <string_view>

#include "platform/base/error.h"

namespace kn::net {

inline constexpr std::string_view urlErrorDomain = "NSURLErrorDomain";

enum URLErrorCode : int {
    unknown = -1,
    cancelled = -999,
    badURL = -1000,
    timedOut = -1001,
    unsupportedURL = -1002,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    httpTooManyRedirects = -1007,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    secureConnectionFailed = -1200,
    serverCertificateUntrusted = -1202,
};

// An error of the URL-loading domain with the code and a sentence that says what happened.
Error urlError(URLErrorCode code, std::string message = {});

// True when the error is of the URL-loading domain and has the code.
bool isURLError(const Error& error, URLErrorCode code);

}  // namespace kn::net
