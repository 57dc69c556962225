#pragma once
// What the account model takes from the rest of the program, in one place.
//
// The account model sits below the application object, the server link, the login vault and the
// notices, so it reaches them through these slots, which the application object fills at start-up.
// An empty slot means the facility is not there: the model then does the least it can (no notices,
// no vault, the error's own message as the user text). Tests fill the slots with their own closures
// and point the keychain and the defaults at stores of their own.
//
// Threads: the slots are filled before the first account request and not changed afterwards; each
// slot says from where it is called.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/net/http_client.h"

namespace kn {

class Keychain;
class UserDefaults;
class PasskeyAuthenticator;

// Notification posted (default centre, no user info) after this computer registered with the server;
// the host controller posts it after setRegisteredHost().
inline constexpr const char* kHostRegisteredNotification = "KestrelonHostRegistered";
// Posted by the account store when an account answer changed the team policy.
inline constexpr const char* kTeamPolicyChangedNotification = "KestrelonTeamPolicyChanged";

// This computer's ID and token as the server last registered them.
struct RegisteredHost {
    std::string id;
    std::string token;
};

// The process-wide registration. The host controller writes it on the main thread when the server's
// "registered" message arrives, then posts kHostRegisteredNotification. Readable from any thread.
std::optional<RegisteredHost> registeredHost();
void setRegisteredHost(std::optional<RegisteredHost> host);

// Where an account request that names a ride key can be carried by the host's server link instead of
// going out on its own. The rider must call the completion exactly once, from any thread.
using RideCompletion = std::move_only_function<void(Result<net::HttpResponse>)>;
using Rider = std::function<void(std::string rideKey, net::HttpRequest request, RideCompletion completion)>;

struct AccountServices {
    // The server base and the web-site base, each possibly ending in "/". Empty slot: serverURL() and
    // webURL() of connect/server_addresses.h over the account's defaults. Any thread.
    std::function<std::string()> serverURL;
    std::function<std::string()> webURL;

    // The sentence shown for an error. Empty slot: the error's message. Any thread.
    std::function<std::string(const Error&)> userText;

    // The required-version watch: the "update" value of an answer (none when absent), and the whole
    // body of an HTTP 426 answer. The notices: "notices" and "noticesAll" of an answer. Called on the
    // thread the answer arrives on; the receivers move to the main queue themselves.
    std::function<void(std::optional<Json> update)> applyUpdateRequired;
    std::function<void(std::optional<std::string> body)> readUpdateRequired;
    std::function<void(std::optional<Json> notices, std::optional<Json> noticesAll)> receiveNotices;

    // The login vault: refresh after the signed-in user changed; the password and its sign-in key after
    // a password sign-in or change. Main thread.
    std::function<void()> refreshLoginVault;
    std::function<void(const std::string& password, const std::string& signInKey)> useLoginVaultPassword;

    // Opens an address in the user's browser; false when no browser could be started. Empty slot:
    // desktop::openURL. Main thread.
    std::function<bool(const std::string& url)> openURL;

    // The place where riders take account requests with a ride key (the host's server link). Empty
    // slot: every request goes out on its own. Main thread.
    Rider ride;

    // The branding's wish to enrol: the current brand ID when the branding information asks for
    // enrolment, else none. Main thread.
    std::function<std::optional<std::string>()> enrollingBrand;

    // Stores used by the account model; none: Keychain::shared() and UserDefaults::standard().
    Keychain* keychain = nullptr;
    UserDefaults* defaults = nullptr;
    // The passkey authenticator; none: security keys through libfido2.
    std::shared_ptr<PasskeyAuthenticator> passkeys;
};

// The process's slots.
AccountServices& accountServices();

// The stores and closures the model actually uses (the slot, else its default).
Keychain& accountKeychain();
UserDefaults& accountDefaults();
std::string accountServerURL();
std::string accountWebURL();
// accountWebURL() with every trailing "/" removed, followed by the path (and query) given; none when
// that address has no host.
std::optional<std::string> accountWebPage(std::string_view pathAndQuery);
std::string accountUserText(const Error& error);
// The HTTP client of account requests and enrolment; lives for the whole process. Main thread.
net::HttpClient& accountHttpClient();

}  // namespace kn
