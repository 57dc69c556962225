#include "app/lifecycle/relaunch.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>

#include "app/lifecycle/quit_reason.h"
#include "platform/base/json.h"
#include "platform/log/log.h"
#include "platform/text/localized.h"
#include "platform/text/uuid.h"

namespace kn {
namespace {

bool isPositional(const std::string& a) { return !a.empty() && !a.starts_with('-'); }

void removePairs(std::vector<std::string>& list, const std::string& key) {
    for (auto at = std::ranges::find(list, key); at != list.end(); at = std::ranges::find(list, key)) {
        auto last = at + 1 == list.end() ? at + 1 : at + 2;
        list.erase(at, last);
    }
}

}  // namespace

std::optional<BuildInfo> readBuildInfo(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    Json json = Json::parse(in, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    BuildInfo info;
    if (auto v = json.find("version"); v != json.end() && v->is_string()) info.version = v->get<std::string>();
    if (auto b = json.find("build"); b != json.end() && b->is_string()) info.build = b->get<std::string>();
    return info;
}

std::int64_t buildNumber(const std::optional<std::string>& build) {
    if (!build || build->empty()) return 0;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(build->data(), build->data() + build->size(), value);
    if (error != std::errc() || end != build->data() + build->size()) return 0;
    return value;
}

const char* const kRelaunchScript =
    "i=0\n"
    "while kill -0 \"$1\" 2>/dev/null; do\n"
    "  i=$((i + 1)); [ $i -gt 600 ] && exit 0\n"
    "  sleep 0.2\n"
    "done\n"
    "shift\n"
    "exec \"$@\"";

std::vector<std::string> relaunchArguments(const std::vector<std::string>& current, const std::string& reason,
                                           const std::vector<std::string>& added) {
    std::vector<std::string> fresh = added;
    fresh.push_back("-startedBy");
    fresh.push_back(reason);

    // Options only: documents and links were handled by this process and must not open twice.
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < current.size(); ++i) {
        const auto& a = current[i];
        if (isPositional(a)) continue;
        kept.push_back(a);
        if (!a.starts_with("--") && i + 1 < current.size()) kept.push_back(current[++i]);
    }
    // Facts about how this process started are not true of the next one.
    removePairs(kept, "-launchedAtLogin");
    removePairs(kept, "-openedAfterCrash");
    for (std::size_t i = 0; i < fresh.size(); i += 2) removePairs(kept, fresh[i]);
    kept.insert(kept.end(), fresh.begin(), fresh.end());
    return kept;
}

bool Relauncher::relaunchAfterExit(const std::string& reason, const std::vector<std::string>& arguments) {
    std::vector<std::string> shellArguments = {"-c", kRelaunchScript, "kestrelon-relaunch",
                                               std::to_string(env_.pid), env_.program.string()};
    for (auto& a : relaunchArguments(env_.arguments, reason, arguments)) shellArguments.push_back(std::move(a));
    auto started = env_.start ? env_.start("/bin/sh", shellArguments)
                              : Result<pid_t>(std::unexpected(Error{"kn.process", 1, "no way to start a process", 0}));
    if (!started) {
        log::line(fmt::format("Kestrelon: couldn't start again ({}): {}", reason, started.error().message));
        // Nothing quits, so whatever reason the caller set for this restart is not true.
        setQuitReason(QuitReason::userQuit);
        return false;
    }
    log::line(fmt::format("Kestrelon: starting again ({}) once this one has ended", reason));
    dispatch::mainQueue().async([terminate = env_.requestTerminate] {
        if (terminate) terminate();
    });
    return true;
}

void Relauncher::restartAfterCaptureFailure() {
    log::line("Kestrelon host: the screen can't be recorded though it is allowed \u2013 starting again");
    setQuitReason(QuitReason::restartBySelf);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(dispatch::wallNow().time_since_epoch()).count();
    relaunchAfterExit("capture", {"-captureRestartAt", std::to_string(seconds)});
}

void Relauncher::restartAfterConnectionFailure() {
    log::line("Kestrelon host: a session's connection never started \u2013 starting again");
    setQuitReason(QuitReason::restartBySelf);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(dispatch::wallNow().time_since_epoch()).count();
    relaunchAfterExit("connection", {"-captureRestartAt", std::to_string(seconds)});
}

AppOnDisk::AppOnDisk(std::filesystem::path buildInfoFile, std::int64_t runningBuild, Relauncher& relauncher,
                     AppHooks& hooks)
    : file_(std::move(buildInfoFile)),
      runningBuild_(runningBuild),
      relauncher_(relauncher),
      hooks_(hooks),
      queue_(dispatch::makeSerialQueue("kestrelon.app.disk")) {}

AppOnDisk::~AppOnDisk() {
    *alive_ = false;
    timer_.cancel();
}

void AppOnDisk::startTimer(std::function<bool()> notBusy) {
    if (timer_.isRunning() || runningBuild_ < 1) return;
    timer_ = dispatch::RepeatingTimer(dispatch::mainQueue(), kInterval, [this, notBusy] { check(notBusy); });
}

void AppOnDisk::check(std::function<bool()> notBusy) {
    if (running_) return;
    running_ = true;
    auto sinceSeen = newerBuildSeenAt_ ? dispatch::now() - *newerBuildSeenAt_ : dispatch::Duration::zero();
    bool quietFirst = notBusy();
    queue_->async([this, alive = alive_, file = file_, running = runningBuild_, sinceSeen, quietFirst, notBusy] {
        std::optional<std::int64_t> disk;
        if (auto info = readBuildInfo(file); info && info->build) {
            if (auto n = buildNumber(info->build); n > 0 || *info->build == "0") disk = n;
        }
        bool newer = running < disk.value_or(0);
        bool ready = newer && quietFirst && sinceSeen >= kSettle;
        dispatch::mainQueue().async([this, alive, disk, ready, notBusy] {
            if (!*alive) return;
            running_ = false;
            if (!disk || runningBuild_ >= *disk) {
                newerBuildSeenAt_.reset();
                return;
            }
            if (!newerBuildSeenAt_) newerBuildSeenAt_ = dispatch::now();
            if (!ready || !notBusy()) return;
            log::line(fmt::format("Kestrelon: the app on disk is build {} (this one {}) \u2013 starting it", *disk,
                                  runningBuild_));
            timer_.cancel();
            setQuitReason(QuitReason::update);
            bool visible = hooks_.isMainWindowVisible && hooks_.isMainWindowVisible();
            bool signedIn = hooks_.isSignedOut && !hooks_.isSignedOut();
            if (signedIn && hooks_.postUserNotification)
                hooks_.postUserNotification("Kestrelon restarts for an update",
                                            text::localized("Kestrelon was updated in another account on this Mac. "
                                                            "Connected technicians reconnect by themselves."),
                                            text::newUuidText());
            std::vector<std::string> arguments;
            if (!visible) {
                bool regular = hooks_.isRegularActivationPolicy && hooks_.isRegularActivationPolicy();
                arguments = {"-relaunchHidden", regular ? "regular" : "accessory"};
            }
            relauncher_.relaunchAfterExit("update", arguments);
        });
    });
}

std::string sessionStateText(const std::optional<WindowSession>& session) {
    std::string text;
    if (!session || !session->onConsole) text = "no window session";
    else text = *session->onConsole ? "on the screen" : "not on the screen";
    int online = session ? session->onlineDisplays : 0;
    int active = session ? session->activeDisplays : 0;
    std::uint32_t main = session ? session->mainDisplay : 0;
    text += fmt::format(", {} display(s) online, {} active, main {}", online, active, main);
    if (session && session->locked.value_or(false)) text += ", locked";
    return text;
}

void StartRecord::record(UserDefaults& defaults, const Facts& facts) {
    startedAt_ = dispatch::now();
    sessionAtStart_ = facts.sessionState;
    launchedAtLogin_ = facts.launchedAtLogin;
    std::string current = facts.running.build.value_or("");
    auto last = defaults.string("lastStartedBuild");
    if (last != current) {
        if (last) previousBuild_ = *last;
        (void)defaults.set("lastStartedBuild", current);
    }
    log::line(fmt::format("Kestrelon {} ({}) started {} as {} \u2013 its session: {}", facts.running.version.value_or("?"),
                          facts.running.build.value_or("?"), howStarted(defaults), facts.userName, sessionAtStart_));
}

std::string StartRecord::howStarted(const UserDefaults& defaults) const {
    auto by = defaults.string("startedBy");
    if (by == "update") return "again for an update";
    if (by == "capture") return "again, its screen not recorded";
    if (by == "connection") return "again, a session's connection didn't start";
    if (by == "relaunch") return "again with its Restart button";
    if (launchedAtLogin_) return "at login";
    if (!previousBuild_) return "opened";
    return "opened, the first time after an update from build " + *previousBuild_;
}

std::string StartRecord::sinceStartText(const std::string& sessionNow, const UserDefaults& defaults) const {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(dispatch::now() - startedAt_).count();
    return fmt::format("its session now: {}; started {} s ago {}, its session then: {}", sessionNow, seconds,
                       howStarted(defaults), sessionAtStart_);
}

}  // namespace kn
