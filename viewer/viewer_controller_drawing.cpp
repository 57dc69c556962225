// Drawing on the remote screen and measuring the colour of one point of its picture; the colour test's
// start, the view-only switch, the file-access question, the two-factor answer; what a link that opened
// the session asked for (one monitor, or the browser through the remote computer).

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/text/uuid.h"
#include "viewer/viewer_controller.h"

namespace kn {

namespace {

double wallSeconds() { return std::chrono::duration<double>(dispatch::wallNow().time_since_epoch()).count(); }

const std::string kNoBrowser =
    "The browser through this computer isn't possible: it needs a newer Kestrelon there, and control allowed.";

}  // namespace

double ViewerController::roundPoint(double value) {
    // std::round rounds halves away from zero; the scaled value is first brought to the nearest double
    // of its decimal text, so that 0.123455 is a half and not just below one.
    const double scaled = std::stod(fmt::format("{:.9f}", value * 100000));
    return std::round(scaled) / 100000;
}

void ViewerController::drawPoint(int phase, double x, double y) {
    auto& d = drawing;
    if (phase == 0) d.strokeID = text::newUuidText();
    if (!d.strokeID) return;
    const bool end = phase == 2;
    const auto& color = shown.annotationColor;
    const bool fade = session.settings.annotationsFade;
    d.annotations.apply(*d.strokeID, {{x, y}}, color, end ? std::optional(wallSeconds()) : std::nullopt, fade);
    shown.strokeCount = drawing.annotations.strokes().size();
    changed("annotations");
    sendToRemote({{"t", "draw"}, {"id", *d.strokeID}, {"pts", Json::array({Json::array({x, y})})}, {"color", color},
                  {"end", end}, {"fade", fade}});
    if (end) d.strokeID.reset();
}

void ViewerController::drawShape(const std::vector<std::pair<double, double>>& points) {
    if (points.size() < 2) return;
    const auto id = text::newUuidText();
    const auto& color = shown.annotationColor;
    const bool fade = session.settings.annotationsFade;
    drawing.annotations.apply(id, points, color, wallSeconds(), fade);
    shown.strokeCount = drawing.annotations.strokes().size();
    changed("annotations");
    Json pts = Json::array();
    for (const auto& [x, y] : points) pts.push_back(Json::array({roundPoint(x), roundPoint(y)}));
    sendToRemote({{"t", "draw"}, {"id", id}, {"pts", std::move(pts)}, {"color", color}, {"end", true}, {"fade", fade}});
}

void ViewerController::removeStrokes(const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    drawing.annotations.remove(ids);
    shown.strokeCount = drawing.annotations.strokes().size();
    changed("annotations");
    sendToRemote({{"t", "draw-remove"}, {"ids", ids}});
}

void ViewerController::undoStroke() {
    const auto& strokes = drawing.annotations.strokes();
    if (strokes.empty()) return;
    removeStrokes({strokes.back().id});
}

void ViewerController::clearDrawing() {
    drawing.annotations.clear();
    shown.strokeCount = drawing.annotations.strokes().size();
    changed("annotations");
    sendToRemote({{"t", "draw-clear"}});
}

void ViewerController::measureColor(double x, double y) {
    auto& d = drawing;
    if (shown.measuringColor) {
        shown.measuringColor = false;
        changed("measuringColor");
    }
    const auto run = ++d.pointRun;
    const bool zovuzIrev = picture.screenCodec;
    if (session.notice == kMeasureHint) setNotice(std::nullopt);
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(250), [weak, run] {
        if (auto v = weak.lock()) v->sampleShownColors(run);
    });
    // The picture as it arrived: the latest video frame, or the own codec's last picture (one pixel,
    // read under the surface's lock).
    std::optional<PointColors::Colors> received;
    if (!zovuzIrev) {
        if (auto frame = snapshotPicture()) received = sampleColors(*frame, x, y);
    } else if (d.codecSurface) {
        received = sampleColors(*d.codecSurface, x, y);
    }
    d.pointColors = PointColors{.x = x, .y = y, .zovuzIrev = zovuzIrev, .remote = std::nullopt, .received = received,
                                .shown = std::nullopt, .remoteDone = false};
    changed("pointColors");
    if (d.onPointColors) d.onPointColors();
    sendToRemote({{"t", "color-measure"}, {"x", x}, {"y", y}, {"id", run}});
    dispatch::mainQueue().asyncAfter(std::chrono::seconds(2), [weak, run] {
        auto v = weak.lock();
        if (!v || v->drawing.pointRun != run || !v->drawing.pointColors || v->drawing.pointColors->remote) return;
        v->drawing.pointColors->remoteDone = true;
        v->changed("pointColors");
        if (v->drawing.onPointColors) v->drawing.onPointColors();
    });
}

void ViewerController::sampleShownColors(std::uint64_t run) {
    auto& d = drawing;
    if (d.pointRun != run || !d.pointColors) return;
    // This side draws the picture as it arrived (X has no wide-colour display): what is shown is what
    // was received, in sRGB.
    std::optional<PointColors::Colors> shownColors = d.pointColors->received;
    if (!shownColors && d.codecSurface) shownColors = sampleColors(*d.codecSurface, d.pointColors->x, d.pointColors->y);
    if (!shownColors) return;
    d.pointColors->shown = shownColors;
    changed("pointColors");
    if (d.onPointColors) d.onPointColors();
}

void ViewerController::takeRemoteColors(const Json& message) {
    auto& d = drawing;
    const auto id = message.find("id");
    if (id == message.end() || !id->is_number_integer()) {
        log::write("viewer", "a colour answer without a whole-number id was refused");
        return;
    }
    if (id->get<std::int64_t>() != static_cast<std::int64_t>(d.pointRun) || !d.pointColors) return;
    auto component = [&](const char* key) -> std::optional<std::array<int, 3>> {
        auto it = message.find(key);
        if (it == message.end() || !it->is_array() || it->size() != 3) return std::nullopt;
        std::array<int, 3> out{};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& c = (*it)[i];
            if (!c.is_number_integer() || c.get<std::int64_t>() < 0 || c.get<std::int64_t>() > 255) return std::nullopt;
            out[i] = c.get<int>();
        }
        return out;
    };
    auto srgb = component("srgb"), p3 = component("p3");
    const bool failed = message.contains("error");
    if (!failed && (!srgb || !p3)) {
        log::write("viewer", "a colour answer with colours of the wrong kind was refused");
        return;
    }
    if (srgb && p3) d.pointColors->remote = PointColors::Colors{*srgb, *p3};
    d.pointColors->remoteDone = true;
    changed("pointColors");
    if (d.onPointColors) d.onPointColors();
}

void ViewerController::setViewOnly(bool on) {
    if (on) {
        releaseModifiers();
        if (!connect.observing) countFeature("viewOnly");
    }
    shown.viewOnly = on;
    clip.viewOnly = on;
    rtc.viewOnly = on;
    changed("viewOnly");
    sendToRemote({{"t", "viewonly"}, {"on", on}});
}

void ViewerController::askFileAccess() {
    auto& ask = hostFacts.filesAsk;
    if (ask == "asking" || ask == "forbidden") return;
    ask = "asking";
    changed("filesAsk");
    sendToRemote({{"t", "ask-files"}});
    log::write("viewer", "asking the remote computer for file access (browser)");
}

void ViewerController::twoFactorAnswered(const std::optional<std::string>& code) {
    connect.twoFactorPrompt.reset();
    changed("twoFactorPrompt");
    std::string digits;
    if (code)
        for (char c : *code)
            if (c >= '0' && c <= '9') digits += c;
    if (!code || code->empty()) {
        endSession("Two-factor code not entered.", "two-factor-missing");
        return;
    }
    connect.twoFactorCode = digits;
    if (!session.signaling) return;
    // The connect request goes again with the code once the link is open again.
    std::weak_ptr<ViewerController> weak = weak_from_this();
    session.signaling->close({}, [weak] {
        dispatch::mainQueue().async([weak] {
            auto v = weak.lock();
            if (v && v->session.signaling && v->session.phase.kind != Phase::Kind::ended) v->session.signaling->open();
        });
    });
}

void ViewerController::startColorTest() {
    auto& d = drawing;
    const auto run = ++d.colorTestRun;
    d.colorTest = ColorTestState::waiting;
    changed("colorTest");
    sendToRemote({{"t", "color-test"}, {"on", true}});
    std::weak_ptr<ViewerController> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(kColorTestWait, [weak, run] {
        if (auto v = weak.lock()) v->colorTestTimedOut(run);
    });
}

void ViewerController::colorTestTimedOut(std::uint64_t run) {
    auto& d = drawing;
    if (d.colorTestRun != run || d.colorTest != ColorTestState::waiting) return;
    d.colorTest = ColorTestState::failed;
    d.colorTestFailure = "The remote computer didn't answer the colour test.";
    changed("colorTest");
}

void ViewerController::followLink(std::optional<std::string> monitor, std::optional<std::string> browse) {
    auto& d = drawing;
    d.linkedMonitor = std::move(monitor);
    d.linkedBrowse = std::move(browse);
    followMonitorLink();
    if (!d.linkedBrowse) return;
    std::weak_ptr<ViewerController> weak = weak_from_this();
    d.browseTimer = dispatch::RepeatingTimer(dispatch::mainQueue(), std::chrono::milliseconds(500), [weak] {
        if (auto v = weak.lock()) v->followBrowseLink();
    });
}

void ViewerController::followMonitorLink() {
    auto& d = drawing;
    const auto& list = view.displays;
    if (!d.linkedMonitor || !list.is_array() || list.empty()) return;
    const auto wish = *std::exchange(d.linkedMonitor, std::nullopt);
    if (wish == "all") return selectDisplay("0", true);
    if (wish == "each") {
        if (!canOpenMonitorWindows()) return selectDisplay("0", true);
        if (d.openMonitorWindows) d.openMonitorWindows();
        return;
    }
    // A decimal whole number: an optional sign, then digits only.
    std::optional<long long> n;
    {
        std::string_view digits = wish;
        bool negative = false;
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        long long value = 0;
        auto [at, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (!digits.empty() && error == std::errc{} && at == digits.data() + digits.size() &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            n = negative ? -value : value;
    }
    const auto count = static_cast<long long>(list.size());
    if (n && *n >= 1 && *n <= count) {
        const auto& entry = list[static_cast<std::size_t>(*n - 1)];
        auto id = entry.is_object() ? entry.find("id") : entry.end();
        if (entry.is_object() && id != entry.end() && id->is_string()) {
            log::write("link", fmt::format("monitor {} of {} ({})", wish, count, id->get<std::string>()));
            return selectDisplay(id->get<std::string>(), true);
        }
    }
    showNotice("This computer has no monitor " + wish + ".", std::chrono::seconds(6));
}

void ViewerController::followBrowseLink() {
    auto& d = drawing;
    if (session.phase.kind == Phase::Kind::ended) {
        d.browseTimer.cancel();
        return;
    }
    if (!d.linkedBrowse || session.phase.kind != Phase::Kind::connected || !session.remoteInfo ||
        session.remotePermissions.empty())
        return;
    d.browseTimer.cancel();
    const auto address = *std::exchange(d.linkedBrowse, std::nullopt);
    const auto& info = *session.remoteInfo;
    const bool control = remoteAllows("control");
    if (control && info.hasAppVersion(info.isWindows() ? "0.20.26" : "0.20.185")) return openRemoteBrowser(address);
    showNotice(kNoBrowser, std::chrono::seconds(8));
}

void ViewerController::openRemoteBrowser(const std::string& address) {
    if (services.openRemoteBrowser) services.openRemoteBrowser(*this, address.empty() ? std::nullopt : std::optional(address));
}

}  // namespace kn
