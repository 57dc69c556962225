#include "app/foundation/remote_info.h"

#include <array>
#include <cctype>

#include "app/foundation/numeric_compare.h"

namespace kn {
namespace {

constexpr std::array<std::string_view, 5> kReserved = {"computer", "user", "account", "os", "model"};

bool isReserved(std::string_view key) {
    for (auto r : kReserved)
        if (r == key) return true;
    return false;
}

std::string textMember(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return it->get<std::string>();
    return {};
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Json RemoteInfo::toJson() const {
    Json out = Json::object();
    out["computer"] = computer;
    out["user"] = user;
    out["account"] = account;
    out["os"] = os;
    out["model"] = model;
    for (auto& [key, value] : details)
        if (!isReserved(key)) out[key] = value.toJson();
    return out;
}

Result<RemoteInfo> RemoteInfo::fromJson(const Json& json) {
    if (!json.is_object()) return failure("the computer's info is not a JSON object");
    RemoteInfo info;
    info.computer = textMember(json, "computer");
    info.user = textMember(json, "user");
    info.account = textMember(json, "account");
    info.os = textMember(json, "os");
    info.model = textMember(json, "model");
    for (auto& [key, value] : json.items()) {
        if (isReserved(key)) continue;
        if (auto v = JSONValue::fromJson(value)) info.details.emplace(key, std::move(*v));
    }
    return info;
}

std::optional<RemoteInfo> RemoteInfo::fromMessage(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto computer = message.find("computer");
    if (computer == message.end() || !computer->is_string()) return std::nullopt;
    RemoteInfo info;
    info.computer = computer->get<std::string>();
    info.user = textMember(message, "user");
    info.account = textMember(message, "account");
    info.os = textMember(message, "os");
    info.model = textMember(message, "model");
    for (auto& [key, value] : message.items()) {
        if (key == "t" || isReserved(key)) continue;
        info.details.emplace(key, JSONValue::fromAny(value));
    }
    return info;
}

Json RemoteInfo::infoMessage() const {
    return Json{{"t", "info"}, {"computer", computer}, {"user", user}, {"account", account}, {"os", os}, {"model", model}};
}

bool RemoteInfo::isWindows() const {
    if (auto it = details.find("platform"); it != details.end())
        if (auto s = it->second.string(); s && *s == "windows") return true;
    return lower(os).starts_with("windows");
}

bool RemoteInfo::isMac() const {
    // Copies of this program on Linux count as Macs: every feature between two copies opens as it would.
    if (auto it = details.find("platform"); it != details.end())
        if (auto s = it->second.string(); s && (*s == "mac" || *s == "linux")) return true;
    return os.starts_with("macOS") || os.starts_with("Mac OS");
}

bool RemoteInfo::hasAppVersion(std::string_view minimum) const {
    auto it = details.find("app_version");
    if (it == details.end() || !it->second.string()) return false;
    return compareNumeric(*it->second.string(), minimum) != std::strong_ordering::less;
}

std::optional<std::string> marketingModelName(std::string_view) { return std::nullopt; }

}  // namespace kn
