// The account API's answers: an HTTP status and a body from the server. First byte: the status (from a
// table of the ones the client treats apart, or any other) and whether the request carried the token;
// then the email the request sent (empty: none), 0xFF, and the body.
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/account_api.h"
#include "fuzz/fuzz_input.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    static constexpr int kStatuses[] = {200, 401, 403, 426, 500, 0, 204, 404};
    const std::uint8_t first = input.byte();
    const int status = (first & 8) ? kStatuses[first & 7] : 100 + input.byte() * 2;
    const bool tokenSent = first & 16;
    auto email = input.field();
    std::optional<std::string> bodyEmail;
    if (!email.empty()) bodyEmail = std::string(email);

    auto reading = readAccountAnswer(status, input.rest(), tokenSent, bodyEmail);
    if (reading.answer.has_value() != (status == 200 && reading.object.has_value()))
        fuzz::fail("an answer succeeded without HTTP 200 and an object, or failed with them");
    if (!reading.answer) {
        if (reading.answer.error().code != status) fuzz::fail("an error that does not carry the HTTP status");
        (void)answerCode(reading.answer);
    }
    if (reading.signedOutByServer && !tokenSent) fuzz::fail("signed out by an answer to a request without token");
    return 0;
}
