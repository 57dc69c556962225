// The host's messages about the remote screen and the remote computer's state: its facts, health and
// system details, its pointer and focus, its displays, what its screen capture and picture do, the
// privacy curtain and input block, the remote permissions and the colour samples.

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/log/log.h"
#include "viewer/viewer_controller.h"
#include "viewer/viewer_messages.h"

namespace kn {

namespace {

using namespace hostmsg;

constexpr auto kPickWait = std::chrono::seconds(3);
constexpr auto kFollowGap = std::chrono::seconds(1);

const std::string kControlAsked =
    "The person at the remote computer is asked to allow control (Accessibility) – your clicks work once they have.";
const std::string kControlSettings =
    "The remote Mac doesn't allow control yet: someone there has to switch on Kestrelon under System Settings › Privacy & "
    "Security › Accessibility.";
const std::string kScreenAsked =
    "The person at the remote computer is asked to allow screen recording – the picture appears once they have.";
const std::string kSpaceOff =
    "Switching spaces is off on the remote Mac: System Settings → Keyboard → Keyboard Shortcuts → Mission Control.";

bool isJpeg(const std::string& bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xff && static_cast<unsigned char>(bytes[1]) == 0xd8 &&
           static_cast<unsigned char>(bytes[2]) == 0xff;
}

bool displayListHas(const Json& displays, const std::string& id) {
    if (!displays.is_array()) return false;
    return std::ranges::any_of(displays, [&](const Json& d) {
        if (!d.is_object()) return false;
        auto it = d.find("id");
        return it != d.end() && it->is_string() && it->get_ref<const std::string&>() == id;
    });
}

// The technician picked a display at most 3 s ago; an older pick is cleared here.
bool displayPickedRecently(ViewerController& v) {
    auto& picked = v.view.displayPicked;
    if (!picked) return false;
    if (dispatch::now() - picked->second <= kPickWait) return true;
    picked.reset();
    return false;
}

// The views read the displays and the one shown from the controller's view.
void publishDisplays(ViewerController& v) { published(v, "currentDisplay"); }

void takeSysinfo(ViewerController& v, const Json& m) {
    auto sections = m.find("sections");
    if (sections != m.end() && (!sections->is_array() || sections->size() > ViewerMessages::kMaxSections))
        return refuse("sysinfo", "sections");
    auto warnings = m.find("warnings");
    if (warnings != m.end() && (!warnings->is_array() || warnings->size() > ViewerMessages::kMaxWarnings))
        return refuse("sysinfo", "warnings");
    std::vector<RemoteInfoSection> read;
    if (sections != m.end()) {
        for (const auto& s : *sections) {
            if (!s.is_object()) continue;
            RemoteInfoSection section;
            section.title = text(s, "title").value_or("");
            section.tab = text(s, "tab").value_or(infoSectionTab(section.title));
            auto rows = s.find("rows");
            if (rows != s.end() && rows->is_array()) {
                for (const auto& row : *rows) {
                    if (section.rows.size() >= ViewerMessages::kMaxRows) break;
                    if (!row.is_array() || row.size() != 2 || !row[0].is_string() || !row[1].is_string()) continue;
                    const auto& label = row[0].get_ref<const std::string&>();
                    const auto& value = row[1].get_ref<const std::string&>();
                    if (label.size() > ViewerMessages::kMaxText || value.size() > ViewerMessages::kMaxText) continue;
                    section.rows.emplace_back(label, value);
                }
            }
            read.push_back(std::move(section));
        }
    }
    v.features.systemInfo = std::move(read);
    published(v, "systemInfo");
    v.remote.systemInfoPartial = flag(m, "partial", false);
    published(v, "systemInfoPartial");
    if (v.remote.systemInfoPartial) return;
    std::vector<SystemWarning> list;
    if (warnings != m.end()) {
        for (const auto& w : *warnings) {
            if (!w.is_object()) continue;
            list.push_back({text(w, "level").value_or("info"), text(w, "text").value_or("")});
        }
    }
    v.remote.systemWarnings = std::move(list);
    published(v, "systemWarnings");
}

void takeCursor(ViewerController& v, const Json& m) {
    auto png = base64(m, "png", ViewerMessages::kMaxCursorBytes);
    if (!png) return refuse("cursor", "png");
    auto size = pngSize(*png);
    if (!size || size->first == 0 || size->second == 0 || size->first > ViewerMessages::kMaxCursorSide ||
        size->second > ViewerMessages::kMaxCursorSide)
        return refuse("cursor", "png");
    auto number = [&](const char* key) { return ViewerController::messageNumber(m, key); };
    v.remote.cursor = RemoteCursorImage{std::move(*png), size->first, size->second, number("w"), number("h"), number("hx"), number("hy")};
    published(v, "remoteCursor");
}

void takeCursorPosition(ViewerController& v, const Json& m) {
    auto x = m.find("x"), y = m.find("y");
    if (x != m.end() && y != m.end() && x->is_number() && y->is_number()) {
        auto by = v.session.remotePermissions.find("pointerBy");
        if (by == v.session.remotePermissions.end() || !by->second) v.remote.cursorByTechnician.reset();
        else v.remote.cursorByTechnician = text(m, "by") == "t";
        const RemoteState::Point point{x->get<double>(), y->get<double>(), false};
        v.remote.cursorPosition = point;
        published(v, "remoteCursorPosition");
        if (v.remote.onCursorMoved) v.remote.onCursorMoved(point);
    }
    auto d = text(m, "d", 256);
    if (!d) return;
    if (displayPickedRecently(v)) return;
    auto& view = v.view;
    const bool follows = v.session.defaults && v.session.defaults->boolean("followRemotePointer");
    if (follows && !v.connect.monitorOf.lock() && displayListHas(view.displays, *d) &&
        shouldFollowPointer(view.currentDisplay, *d, view.displayChosen, view.pointerDisplay)) {
        const auto now = dispatch::now();
        auto& last = v.remote.lastDisplayFollow;
        if (last && now - *last <= kFollowGap) return;
        last = now;
        v.selectDisplay(*d, false);
        publishDisplays(v);
        view.pointerDisplay = *d;
        return;
    }
    view.pointerDisplay = *d;
}

void takeDisplayList(ViewerController& v, const Json& m) {
    auto list = m.find("list");
    if (!v.takeDisplays(list != m.end() ? *list : Json::array())) return;
    auto& view = v.view;
    v.shown.canAddVirtualMonitor = flag(m, "virtual", false);
    published(v, "canAddVirtualMonitor");
    const auto current = text(m, "current", 256);
    // A display the technician just picked: the host has not switched to it yet.
    const bool waits = displayPickedRecently(v) && current != view.displayPicked->first;
    if (!waits) {
        if (view.displayPicked && current == view.displayPicked->first) view.displayPicked.reset();
        view.currentDisplay = current.value_or("");
    }
    publishDisplays(v);
    v.selectNewVirtualMonitor();
    v.checkFittedResolution();
    if (view.ownMonitor && !v.remote.monitorShown && displayListHas(view.displays, *view.ownMonitor)) {
        v.remote.monitorShown = true;
        v.selectDisplay(*view.ownMonitor, true);
    }
    v.restoreMonitorOfLastTime();
    publishDisplays(v);
}

void takeCaptureTrouble(ViewerController& v, const Json& m) {
    const bool windows = v.session.remoteInfo && v.session.remoteInfo->isWindows();
    const std::string shown = windows ? "The remote computer's screen sends no picture right now – Kestrelon keeps trying."
                                      : "The remote Mac's screen sends no picture right now – Kestrelon keeps trying.";
    const bool on = flag(m, "on", false);
    log::write("viewer", std::string("the remote screen ") + (on ? "sends no picture" : "sends its picture again"));
    if (on) v.showNotice(shown, std::chrono::seconds(3600));
    else if (v.session.notice == shown) v.setNotice(std::nullopt);
}

void takeVideoScale(ViewerController& v, const Json& m) {
    auto it = m.find("scale");
    double scale = it != m.end() && it->is_number() ? it->get<double>() : 2.0;
    scale = std::isnan(scale) ? 2.0 : std::clamp(scale, 0.5, 2.0);
    v.connect.linkVideoScale = scale;
    published(v, "linkVideoScale");
    if (v.operatorLogs())
        log::write("viewer", std::string("remote video ") +
                                 (scale < 1.5 ? "at Standard on a slow link" : scale < 2 ? "at 1.5× on a full link" : "at full size again"));
}

void takePermissionNotice(ViewerController& v, const std::string& type, const Json& m) {
    const bool waiting = flag(m, "waiting", false);
    if (type == "control-permission") {
        log::write("viewer", std::string("control on the remote Mac ") + (waiting ? "waits for Accessibility" : "allowed"));
        if (waiting) v.setNotice(flag(m, "asked", true) ? kControlAsked : kControlSettings);
        else if (v.session.notice == kControlAsked || v.session.notice == kControlSettings) v.setNotice(std::nullopt);
        return;
    }
    log::write("viewer", std::string("the remote Mac's Screen Recording ") +
                             (waiting ? "is being allowed there – the picture waits" : "allowed"));
    if (waiting) v.setNotice(kScreenAsked);
    else if (v.session.notice == kScreenAsked) v.setNotice(std::nullopt);
}

void takeColorSample(ViewerController& v, const Json& m) {
    if (!v.remote.remoteSample) return;
    auto callback = std::exchange(v.remote.remoteSample, nullptr);
    std::optional<std::vector<std::vector<std::int64_t>>> colors;
    auto it = m.find("colors");
    if (it != m.end() && it->is_array() && !it->empty() && it->size() <= ViewerMessages::kMaxSampleColors) {
        std::vector<std::vector<std::int64_t>> read;
        for (const auto& c : *it) {
            if (!c.is_array() || c.size() > 8) return callback(std::nullopt);
            std::vector<std::int64_t> one;
            for (const auto& n : c) {
                if (!n.is_number_integer()) return callback(std::nullopt);
                one.push_back(n.get<std::int64_t>());
            }
            read.push_back(std::move(one));
        }
        colors = std::move(read);
    }
    callback(std::move(colors));
}

}  // namespace

std::string infoSectionTab(std::string_view title) {
    if (title == "Hardware" || title == "CPU" || title.starts_with("Monitor")) return "Hardware";
    if (title == "Disk" || title == "Startup volume") return "Storage";
    if (title == "Network adapter") return "Network";
    return "General";
}

std::string systemDetailsTabTitle(std::string_view tab) { return std::string(tab); }

std::string terminalWindowTitle(std::string_view name, std::int64_t number) {
    if (number < 2) return "Terminal of " + std::string(name);
    return "Terminal " + std::to_string(number) + " of " + std::string(name);
}

bool shouldFollowPointer(const std::string& shown, const std::string& pointer, bool chosenByHand,
                         const std::optional<std::string>& pointerDisplay) {
    if (shown == "0" || shown == pointer) return false;
    if (!chosenByHand) return true;
    return pointerDisplay && *pointerDisplay != pointer;
}

bool ViewerMessages::remoteState(ViewerController& v, const std::string& type, const Json& m) {
    if (type == "info") {
        auto info = RemoteInfo::fromMessage(m);
        if (!info) {
            refuse(type, "computer");
            return true;
        }
        v.setRemoteInfo(std::move(info));
        if (parts_.showWindowsKeysTip) parts_.showWindowsKeysTip(v);
    } else if (type == "wallpaper") {
        auto jpeg = base64(m, "jpeg", kMaxWallpaperBytes);
        if (!jpeg || !isJpeg(*jpeg)) refuse(type, "jpeg");
        else if (parts_.saveWallpaper) parts_.saveWallpaper(*jpeg, v.remoteID());
    } else if (type == "health") {
        Json health = m;
        health.erase("t");
        v.remote.health = std::move(health);
        published(v, "health");
    } else if (type == "sysinfo") {
        takeSysinfo(v, m);
    } else if (type == "login-window") {
        if (parts_.loginWindowResult) parts_.loginWindowResult(v, flag(m, "on", false), text(m, "error"));
        else v.takeLoginWindowResult(flag(m, "on", false), text(m, "error"));
    } else if (type == "user-session") {
        if (parts_.userSessionReport) parts_.userSessionReport(v, m);
    } else if (type == "cursor") {
        takeCursor(v, m);
    } else if (type == "focus") {
        auto number = [&](const char* key) { return ViewerController::messageNumber(m, key); };
        v.remote.focus = RemoteState::Focus{number("x"), number("y"), number("w"), number("h"), false};
        published(v, "remoteFocus");
    } else if (type == "cpos") {
        takeCursorPosition(v, m);
    } else if (type == "displays") {
        takeDisplayList(v, m);
    } else if (type == "virtual-display") {
        if (!m.contains("error")) return true;
        v.view.fittingResolution = false;
        published(v, "fittingResolution");
        v.view.virtualMonitorsBefore.reset();
        v.showNotice("The remote Mac can't add a virtual monitor.", std::chrono::seconds(6));
    } else if (type == "capture-trouble") {
        takeCaptureTrouble(v, m);
    } else if (type == "video-scale") {
        takeVideoScale(v, m);
    } else if (type == "video-limit") {
        v.shown.videoLimited = flag(m, "on", false);
        published(v, "videoLimited");
        if (v.operatorLogs())
            log::write("viewer", std::string("remote video ") + (v.shown.videoLimited ? "limited by its encoder" : "as chosen"));
    } else if (type == "video-p3") {
        const bool p3 = flag(m, "on", false);
        if (v.operatorLogs()) log::write("viewer", std::string("remote video in ") + (p3 ? "Display P3" : "sRGB"));
        if (v.remote.onVideoP3) v.remote.onVideoP3(p3);
    } else if (type == "activity") {
        v.noteHostActivity(m);
    } else if (type == "codec-diag") {
        v.logRemoteCodecDiag(m);
    } else if (type == "privacy-state") {
        auto& f = v.features;
        f.privacyMode = flag(m, "privacy", false);
        f.customerInputBlocked = flag(m, "block", false);
        v.shown.viewOnly = flag(m, "viewonly", false);
        if (!f.privacyMode) f.askedPrivacy = false;
        if (!f.customerInputBlocked) f.askedBlock = false;
        published(v, "privacyMode");
        published(v, "customerInputBlocked");
        published(v, "viewOnly");
    } else if (type == "privacy") {
        v.remote.remoteHidden = flag(m, "on", false);
        published(v, "remoteHidden");
    } else if (type == "control-permission" || type == "screen-permission") {
        takePermissionNotice(v, type, m);
    } else if (type == "space-off") {
        v.showNotice(kSpaceOff, std::chrono::seconds(8));
    } else if (type == "color-test" || type == "color-measure") {
        if (parts_.colorTest) parts_.colorTest(v, type, m);
    } else if (type == "color-test-sample") {
        takeColorSample(v, m);
    } else {
        return false;
    }
    return true;
}

}  // namespace kn
