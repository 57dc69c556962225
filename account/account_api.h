#pragma once
// The account API: every account action of the program is one HTTPS POST of a JSON object to the
// server base followed by "/account.php", with the action under "a". AccountStore::accountRequest
// sends it (account_store.h); this header holds what that operation shares with its callers: the
// answer and error types, the account token, the request's address and the small text helpers.
//
// Answers: an action succeeds only with HTTP 200 and a JSON object as body. Everything else is an
// AccountError: domain "Kestrelon", code and httpStatus = the HTTP status (0 without one), message =
// the server's "error" text or "Server error (<status>)", serverCode = the server's "code" text. A
// transport failure (no connection, time-out, TLS) is passed on unchanged, in the URL-loading domain.
//
// Addresses: account requests go only to https addresses, or to plain http on this computer
// (127.0.0.0/8, ::1, "localhost"), so that the account token and passwords never cross a network in
// the clear. A server base that gives no such address fails the request at once with code 0.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"

namespace kn {

struct AccountError : Error {
    std::optional<std::string> serverCode;  // the server's "code" text, when there is one
};

// The answer object (always a JSON object) or the error.
using AccountAnswer = std::expected<Json, AccountError>;
using AccountCompletion = std::move_only_function<void(AccountAnswer)>;

// A sign-in style completion: message (shown to the user) and code (machine-readable); neither means
// success, a code without a message is a silent outcome ("sso_cancelled", "passkey_cancelled").
using SignInCompletion = std::move_only_function<void(std::optional<std::string> message, std::optional<std::string> code)>;
// A completion with an optional message only; none means success.
using MessageCompletion = std::move_only_function<void(std::optional<std::string> message)>;

// The error the client makes itself: domain "Kestrelon", code = httpStatus = status.
AccountError accountClientError(int status, std::string message, std::optional<std::string> serverCode = std::nullopt);
// "Server error (<status>)".
std::string serverErrorMessage(int status);
// The server's code of a failed answer, none for a success or an error without one.
std::optional<std::string> answerCode(const AccountAnswer& answer);

// What one HTTP answer of the account API says, read from its status and body alone (no side effects),
// so that the request's completion and the tests read answers by the same code.
struct AccountAnswerReading {
    AccountAnswer answer = Json::object();
    std::optional<Json> object;          // the body, when it is a JSON object
    std::optional<std::string> refusal;  // the team's access rules refused the action: the text to show
    struct SSOStart {
        std::string email;  // trimmed, lower-cased
        std::string start;  // where the single sign-on starts
    };
    std::optional<SSOStart> ssoRequired;  // "sso_required" with a start address and an email to go with it
    bool signedOutByServer = false;       // 401 without a code to a request that carried the token
};
// `tokenSent`: the request carried the account token; `bodyEmail`: the "email" the request sent, which
// takes precedence over one in the single sign-on's start address.
AccountAnswerReading readAccountAnswer(int status, std::string_view body, bool tokenSent,
                                       const std::optional<std::string>& bodyEmail);

// The text every sign-in path shows for an answer it cannot use.
inline constexpr const char* kUnexpectedAnswer = "Unexpected answer from the server.";

// ---- the account token ----------------------------------------------------------------------------
// Kept in the keychain item "account-token" (its UTF-8 bytes) and cached once per process in a cell
// with three states (unread, absent, present) behind one lock; the keychain is read at most once.
inline constexpr const char* kAccountTokenItem = "account-token";

// The token; none when none is stored or the item's bytes are not UTF-8. Any thread.
std::optional<std::string> accountToken();
// Writes the keychain item, then sets the cell. A failed write leaves the cell as it was and is
// returned, so that no sign-in reports success with a token that the next start would not find.
Result<void> storeAccountToken(const std::string& token);
// Deletes the keychain item, then sets the cell to absent (also when the delete failed: this process
// is signed out either way; the failure is logged and returned).
Result<void> removeAccountToken();
// Puts the cell back to unread, so that the next accountToken() reads the keychain again. Tests only.
void resetAccountTokenCacheForTesting();

// ---- addresses ----------------------------------------------------------------------------------
// The server base with every trailing "/" removed, followed by the path (such as "/account.php" or
// "/account.php?a=enroll"); none when that is no permitted server address (isPermittedServerAddress:
// https, or http to this computer only).
std::optional<std::string> accountEndpoint(std::string_view path);

// The client facts sent as "app": {"platform": "linux", "version": the application's version}.
Json accountAppFacts();

// The text with every character removed that is not a number (Unicode numeric type): an ID typed with
// blanks and dashes gives its digits.
std::string digitsOnly(std::string_view text);

}  // namespace kn
