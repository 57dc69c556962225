#include "account/account_services.h"

#include <mutex>

#include "connect/server_addresses.h"
#include "platform/defaults/user_defaults.h"
#include "platform/desktop/open_url.h"
#include "platform/keychain/keychain.h"
#include "platform/net/url.h"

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
    return serverURL(accountDefaults());
}

std::string accountWebURL() {
    if (auto& slot = accountServices().webURL) return slot();
    return webURL(accountDefaults());
}

std::optional<std::string> accountWebPage(std::string_view pathAndQuery) {
    std::string address = accountWebURL();
    while (!address.empty() && address.back() == '/') address.pop_back();
    address += pathAndQuery;
    auto parts = net::parseUrl(address);
    if (!parts || parts->host.empty()) return std::nullopt;
    return address;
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
