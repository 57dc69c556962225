#include "host/controller/kept_passes.h"

#include <cmath>

#include "platform/text/uuid.h"

namespace kn {

namespace {

constexpr double kUnixAt2001 = 978307200.0;
constexpr std::size_t kMaxText = 4096;

std::string upperUuid(const std::string& text) {
    auto uuid = text::Uuid::parse(text);
    return uuid ? uuid->text() : text;
}

struct Reader {
    const Json& object;
    bool ok = true;

    const Json* find(const char* key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }
    std::string text(const char* key) {
        auto v = find(key);
        if (!v || !v->is_string() || v->get_ref<const std::string&>().size() > kMaxText) {
            ok = false;
            return {};
        }
        return v->get<std::string>();
    }
    std::optional<std::string> optionalText(const char* key) {
        if (!find(key)) return std::nullopt;
        return text(key);
    }
    bool flag(const char* key) {
        auto v = find(key);
        if (!v || !v->is_boolean()) {
            ok = false;
            return false;
        }
        return v->get<bool>();
    }
    double date(const char* key) {
        auto v = find(key);
        if (!v || !v->is_number() || !std::isfinite(v->get<double>())) {
            ok = false;
            return 0;
        }
        return v->get<double>();
    }
    std::optional<std::string> uuid(const char* key) {
        auto t = optionalText(key);
        if (t && !text::isUuid(*t)) ok = false;
        return t ? std::optional(upperUuid(*t)) : std::nullopt;
    }
};

}  // namespace

double secondsSince2001(dispatch::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - kUnixAt2001;
}

dispatch::WallTime fromSecondsSince2001(double seconds) {
    // Far-off dates are clamped so that the conversion cannot overflow.
    seconds = std::clamp(seconds, -1e11, 1e11);
    auto since = std::chrono::duration<double>(seconds + kUnixAt2001);
    return dispatch::WallTime(std::chrono::duration_cast<dispatch::WallTime::duration>(since));
}

std::string encodeKeptPasses(const KeptPasses& kept) {
    Json passes = Json::array();
    for (const auto& p : kept.passes) {
        Json j{{"token", p.token},     {"expires", p.expires}, {"name", p.name},       {"company", p.company},
               {"phone", p.phone},     {"email", p.email},     {"website", p.website}, {"control", p.control},
               {"mode", p.mode},       {"locked", p.locked}};
        if (p.verifiedCompany) j["verifiedCompany"] = *p.verifiedCompany;
        if (p.verifiedDomain) j["verifiedDomain"] = *p.verifiedDomain;
        if (p.permissions) j["permissions"] = *p.permissions;
        if (p.logID) j["logID"] = upperUuid(*p.logID);
        if (p.quiet) j["quiet"] = true;
        if (p.updateRun && !p.updateRun->empty()) j["updateRun"] = *p.updateRun;
        if (p.remoteID) j["remoteID"] = *p.remoteID;
        passes.push_back(std::move(j));
    }
    Json extra = Json::object();
    for (const auto& [token, logID] : kept.extraWindows) extra[token] = upperUuid(logID);
    return Json{{"saved", kept.saved}, {"passes", std::move(passes)}, {"extraWindows", std::move(extra)}}.dump();
}

Result<KeptPasses> decodeKeptPasses(std::string_view bytes) {
    if (bytes.size() > kKeptPassesMaxBytes) return failure("the kept passes file is too big");
    Json root = parsePeerJson(bytes);
    if (!root.is_object()) return failure("the kept passes file is not a JSON object");
    Reader top{root};
    KeptPasses kept;
    kept.saved = top.date("saved");
    auto passes = top.find("passes");
    auto extra = top.find("extraWindows");
    if (!top.ok || !passes || !passes->is_array() || !extra || !extra->is_object())
        return failure("the kept passes file misses a key");
    if (passes->size() > kKeptPassesMaxEntries || extra->size() > kKeptPassesMaxEntries)
        return failure("the kept passes file holds too many entries");
    for (const auto& entry : *passes) {
        if (!entry.is_object()) return failure("a kept pass is not an object");
        Reader r{entry};
        KeptPass p;
        p.token = r.text("token");
        p.expires = r.date("expires");
        p.name = r.text("name");
        p.company = r.text("company");
        p.phone = r.text("phone");
        p.email = r.text("email");
        p.website = r.text("website");
        p.verifiedCompany = r.optionalText("verifiedCompany");
        p.verifiedDomain = r.optionalText("verifiedDomain");
        p.control = r.flag("control");
        p.mode = r.text("mode");
        if (auto v = r.find("permissions")) {
            if (!v->is_object()) r.ok = false;
            else p.permissions = *v;
        }
        p.logID = r.uuid("logID");
        p.locked = r.flag("locked");
        if (r.find("quiet")) p.quiet = r.flag("quiet");
        p.updateRun = r.optionalText("updateRun");
        p.remoteID = r.optionalText("remoteID");
        if (!r.ok || p.token.empty()) return failure("a kept pass misses a key or has one of the wrong type");
        kept.passes.push_back(std::move(p));
    }
    for (const auto& [token, logID] : extra->items()) {
        if (!logID.is_string() || !text::isUuid(logID.get<std::string>()) || token.empty() || token.size() > kMaxText)
            return failure("an extra window's entry is not a UUID");
        kept.extraWindows[token] = upperUuid(logID.get<std::string>());
    }
    return kept;
}

}  // namespace kn
