#pragma once
// The error value every fallible operation of the program reports, and the result alias around it.

#include <expected>
#include <string>

namespace kn {

struct Error {
    std::string domain = "Kestrelon";
    int code = 0;
    std::string message;
    int httpStatus = 0;  // the HTTP status when the error is an HTTP answer, else 0
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> failure(std::string message, int code = 0, std::string domain = "Kestrelon") {
    return std::unexpected(Error{std::move(domain), code, std::move(message), 0});
}

}  // namespace kn
