// The passes kept across the program's own restart: written at the quit for an update or a restart,
// read back and deleted while the next controller is made.

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "host/controller/host_controller.h"
#include "host/controller/kept_passes.h"
#include "platform/log/log.h"
#include "platform/paths/paths.h"

namespace kn {

namespace {

using Mode = ControlledSession::Mode;

constexpr auto kKeptFor = std::chrono::seconds(300);
constexpr auto kNoticeFor = std::chrono::seconds(90);
// The keychain items that hold the unattended keys of kept passes: this prefix and the pass token.
constexpr std::string_view kKeyPrefix = "kept-pass-";

const char* modeText(Mode mode) {
    switch (mode) {
    case Mode::files: return "files";
    case Mode::terminal: return "terminal";
    case Mode::call: return "call";
    case Mode::screen: break;
    }
    return "screen";
}

Mode modeOf(const std::string& text) {
    if (text == "files") return Mode::files;
    if (text == "terminal") return Mode::terminal;
    if (text == "call") return Mode::call;
    return Mode::screen;
}

}  // namespace

std::optional<std::filesystem::path> HostController::keptPassesURL() const {
    if (!services_.keptPassesFile) return std::nullopt;
    return services_.keptPassesFile();
}

void HostController::keepPassesForUpdate() {
    auto file = keptPassesURL();
    if (!file) return;
    const auto now = dispatch::wallNow();
    KeptPasses kept;
    kept.saved = secondsSince2001(now);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto& [token, grant] : resumeGrants) {
        if (grant.expires <= now) continue;
        KeptPass p;
        p.token = token;
        p.expires = secondsSince2001(std::min(grant.expires, now + kKeptFor));
        const auto& t = grant.technician;
        p.name = t.name;
        p.company = t.company;
        p.phone = t.phone;
        p.email = t.email;
        p.website = t.website;
        p.verifiedCompany = t.verifiedCompany;
        p.verifiedDomain = t.verifiedDomain;
        p.control = grant.control;
        p.mode = modeText(grant.mode);
        if (auto it = resumePermissions.find(token); it != resumePermissions.end()) p.permissions = it->second.toJson();
        if (auto it = resumeLogIDs.find(token); it != resumeLogIDs.end()) p.logID = it->second;
        if (auto it = unattendedTokens.find(token); it != unattendedTokens.end()) keys.emplace_back(token, it->second);
        p.locked = lockedTokens.contains(token);
        if (auto it = quietPasses.find(token); it != quietPasses.end()) {
            p.quiet = true;
            p.updateRun = it->second;
        }
        if (!grant.caller.empty()) p.remoteID = grant.caller;
        kept.passes.push_back(std::move(p));
    }
    for (const auto& [token, logID] : extraTokens)
        if (!logID.empty()) kept.extraWindows[token] = logID;
    if (kept.passes.empty() && kept.extraWindows.empty()) return;
    if (auto made = paths::ensureDirectory(file->parent_path()); !made) {
        log::write("host", fmt::format("the sessions' passes couldn't be kept for after the update: {}", made.error().message));
        return;
    }
    // The unattended keys never go into the file.
    for (const auto& [token, key] : keys)
        if (auto wrote = keychain_->write(std::string(kKeyPrefix) + token, key); !wrote)
            log::write("host", "an unattended pass couldn't be kept in the keyring");
    (void)paths::writeAtomically(*file, encodeKeptPasses(kept), 0600);
    log::write("host", fmt::format("{} session(s) may resume after the update", kept.passes.size()));
}

void HostController::resumePassesAfterUpdate() {
    auto file = keptPassesURL();
    if (!file) return;
    std::string bytes;
    {
        std::ifstream in(*file, std::ios::binary);
        if (!in) return;
        // A file larger than any real one is not read at all.
        std::error_code error;
        auto size = std::filesystem::file_size(*file, error);
        if (error || size > kKeptPassesMaxBytes) {
            std::filesystem::remove(*file, error);
            return;
        }
        std::ostringstream all;
        all << in.rdbuf();
        bytes = all.str();
    }
    std::error_code ignored;
    std::filesystem::remove(*file, ignored);
    auto kept = decodeKeptPasses(bytes);
    if (!kept) return;
    // Every kept key leaves the keyring now, whatever follows.
    std::map<std::string, std::string> keys;
    for (const auto& p : kept->passes) {
        auto account = std::string(kKeyPrefix) + p.token;
        if (auto key = keychain_->read(account); key && *key) keys[p.token] = **key;
        (void)keychain_->remove(account);
    }
    const auto now = dispatch::wallNow();
    const double nowSince2001 = secondsSince2001(now);
    if (nowSince2001 - kept->saved >= static_cast<double>(kKeptFor.count())) return;
    int restored = 0, outOfSight = 0;
    for (const auto& p : kept->passes) {
        if (p.expires <= nowSince2001) continue;
        auto identity = TechnicianIdentity::make(p.name, p.company, std::nullopt, p.phone, p.email, p.website);
        identity.verifiedCompany = p.verifiedCompany;
        identity.verifiedDomain = p.verifiedDomain;
        // A pass can never outlive the cap, whatever the file says.
        auto expires = std::min(fromSecondsSince2001(p.expires), now + kKeptFor);
        resumeGrants[p.token] = ResumeGrant{expires, identity, p.control, modeOf(p.mode), p.remoteID.value_or("")};
        if (p.permissions)
            if (auto permissions = SessionPermissions::fromJson(*p.permissions)) resumePermissions[p.token] = *permissions;
        if (p.logID) resumeLogIDs[p.token] = *p.logID;
        if (auto k = keys.find(p.token); k != keys.end()) unattendedTokens[p.token] = k->second;
        if (p.locked) lockedTokens.insert(p.token);
        ++restored;
        if (p.quiet) {
            quietPasses[p.token] = p.updateRun;
            if (p.updateRun) updatedPasses.insert(p.token);
            ++outOfSight;
        }
    }
    for (const auto& [token, logID] : kept->extraWindows) extraTokens[token] = logID;
    if (restored == 0) return;
    log::write("host", fmt::format("{} session(s) from before the update may resume ({} out of sight: a technician's update)",
                                   restored, outOfSight));
    if (restored > outOfSight) {
        std::weak_ptr<bool> alive = alive_;
        dispatch::mainQueue().async([this, alive] {
            if (alive.lock()) showUpdateNotice();
        });
    }
}

void HostController::showUpdateNotice() {
    if (!sessions.empty()) return;
    if (services_.showBanner) {
        BannerState banner;
        banner.text = "Kestrelon is updating \u2013 the session continues in a moment";
        services_.showBanner(banner);
    }
    std::weak_ptr<bool> alive = alive_;
    dispatch::mainQueue().asyncAfter(kNoticeFor, [this, alive] {
        if (alive.lock() && sessions.empty() && services_.hideBanner) services_.hideBanner();
    });
}

}  // namespace kn
