#include "connect/server_addresses.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "app/foundation/server_address_rule.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/net/url.h"

namespace kn {
namespace {

// The product's former server, in the three forms people typed it.
constexpr const char* kRetiredForms[] = {"https://server.kestrelon.net", "http://server.kestrelon.net", "server.kestrelon.net"};

std::mutex infoLock;
std::map<std::string, std::string>& infoTable() {
    static std::map<std::string, std::string> table;
    return table;
}

std::string trimBlanks(std::string_view s) {
    auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

std::string withoutTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The setting when it counts.
std::optional<std::string> settingBase(const UserDefaults& defaults) {
    auto value = defaults.string("serverURL");
    if (!value) return std::nullopt;
    auto trimmed = trimBlanks(*value);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

struct WarmSlot {
    std::mutex lock;
    std::shared_ptr<ServerSession> session;
    dispatch::TimePoint openedAt;
};
WarmSlot& warmSlot() {
    static WarmSlot slot;
    return slot;
}

}  // namespace

void setApplicationInfo(const std::string& key, std::optional<std::string> value) {
    std::lock_guard guard(infoLock);
    if (value) infoTable()[key] = *value;
    else infoTable().erase(key);
}

std::optional<std::string> applicationInfo(const std::string& key) {
    std::lock_guard guard(infoLock);
    auto it = infoTable().find(key);
    if (it == infoTable().end()) return std::nullopt;
    return it->second;
}

std::string serverURL(const UserDefaults& defaults) {
    if (auto s = settingBase(defaults)) return *s;
    if (auto info = applicationInfo("KNServerURL")) return *info;
    return kBuiltInAPIServerBase;
}

std::string webURL(const UserDefaults& defaults) {
    if (auto s = settingBase(defaults)) return *s;
    if (auto info = applicationInfo("KNWebURL")) return *info;
    return std::string(productWebSite);
}

std::optional<std::string> apiURL(const UserDefaults& defaults) {
    std::string url = withoutTrailingSlashes(trimBlanks(serverURL(defaults))) + "/api.php";
    if (!isPermittedServerAddress(url)) return std::nullopt;
    return url;
}

void migrateServerSetting(UserDefaults& defaults) {
    auto base = settingBase(defaults);
    if (!base) return;
    std::string lowered = *base;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    lowered = withoutTrailingSlashes(lowered);
    for (auto* retired : kRetiredForms) {
        if (lowered == retired) {
            auto old = *defaults.string("serverURL");
            (void)defaults.remove("serverURL");
            log::line("Kestrelon: server setting " + old + " replaced by the default (" +
                      net::parseUrl(kBuiltInAPIServerBase)->host + ")");
            return;
        }
    }
}

void warmUpConnection(const UserDefaults& defaults) {
    auto api = apiURL(defaults);
    if (!api) return;
    auto& slot = warmSlot();
    std::lock_guard guard(slot.lock);
    auto now = dispatch::now();
    if (slot.session && now - slot.openedAt < std::chrono::seconds(4)) return;
    auto session = makeServerSession();
    net::HttpRequest head;
    head.method = "HEAD";
    head.url = api->substr(0, api->rfind('/') + 1);  // the API folder
    head.timeout = std::chrono::seconds(5);
    session->start(std::move(head), [](ServerReply) {});
    slot.session = std::move(session);
    slot.openedAt = now;
}

std::shared_ptr<ServerSession> takeWarmSession() {
    auto& slot = warmSlot();
    std::lock_guard guard(slot.lock);
    auto session = std::move(slot.session);
    slot.session.reset();
    if (session && dispatch::now() - slot.openedAt < std::chrono::milliseconds(4500)) return session;
    return nullptr;
}

}  // namespace kn
