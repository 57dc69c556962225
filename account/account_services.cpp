#include "account/account_services.h"

#include <mutex>

#include "platform/defaults/user_defaults.h"
#include "platform/desktop/open_url.h"
#include "platform/keychain/keychain.h"

namespace kn {
namespace {

std::mutex& registeredMutex() {
    static std::mutex mutex;
    return mutex;
}
std::optional<RegisteredHost>& registeredValue() {
    static std::optional<RegisteredHost> value;
    return value;
}

std::string trimmedBlanks(std::string text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The setting "serverURL" when it holds more than blanks: a team's own server is also its web site.
std::optional<std::string> customBase() {
    auto value = accountDefaults().string("serverURL");
    if (!value) return std::nullopt;
    auto trimmed = trimmedBlanks(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::optional<RegisteredHost> registeredHost() {
    std::lock_guard lock(registeredMutex());
    return registeredValue();
}

void setRegisteredHost(std::optional<RegisteredHost> host) {
    std::lock_guard lock(registeredMutex());
    registeredValue() = std::move(host);
}

AccountServices& accountServices() {
    static AccountServices services;
    return services;
}

Keychain& accountKeychain() {
    auto* keychain = accountServices().keychain;
    return keychain ? *keychain : Keychain::shared();
}

UserDefaults& accountDefaults() {
    auto* defaults = accountServices().defaults;
    return defaults ? *defaults : UserDefaults::standard();
}

std::string accountServerURL() {
    if (auto& slot = accountServices().serverURL) return slot();
    return customBase().value_or(kBuiltInServerBase);
}

std::string accountWebURL() {
    if (auto& slot = accountServices().webURL) return slot();
    return customBase().value_or(kBuiltInWebBase);
}

std::string accountUserText(const Error& error) {
    if (auto& slot = accountServices().userText) return slot(error);
    return error.message;
}

net::HttpClient& accountHttpClient() {
    // Never destroyed: an answer may still arrive while the program quits.
    static auto* client = new net::HttpClient();
    return *client;
}

}  // namespace kn
