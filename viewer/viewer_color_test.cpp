#include "viewer/viewer_color_test.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fmt/chrono.h>
#include <fmt/format.h>

#include "connect/signaling_client.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "viewer/viewer_controller.h"

namespace kn {

using ColorTest::Channels;
using Reading = ColorTestKit::Reading;
using Kind = ColorTest::State::Kind;

namespace {

constexpr int kMaxAttempt = 10;  // at most 11 readings
constexpr double kFirstRead = 2, kReadAgain = 1, kSampleWait = 2, kPointShown = 0.25, kPointRemote = 2;

// Both readings exist, have the same patches and no channel moved by more than 1.
bool unchanged(const Reading& a, const Reading& b) {
    if (!a || !b || a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if ((*a)[i].size() != (*b)[i].size() || ColorTest::difference((*a)[i], (*b)[i]) > 1) return false;
    return true;
}

std::optional<Channels> integers3(const Json& m, const char* key) {
    auto it = m.find(key);
    if (it == m.end() || !it->is_array() || it->size() != 3) return std::nullopt;
    Channels out;
    for (const auto& n : *it) {
        if (!n.is_number_integer()) return std::nullopt;
        out.push_back(n.get<std::int64_t>());
    }
    return out;
}

std::string jsonText(const Json& m, const char* key) {
    auto it = m.find(key);
    return it != m.end() && it->is_string() && it->get_ref<const std::string&>().size() <= 1024 ? it->get<std::string>() : std::string();
}

}  // namespace

std::int64_t ColorTest::difference(const Channels& a, const Channels& b) {
    std::int64_t most = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        // Channels are 0…255 values; far larger ones from a host are held so the subtraction cannot overflow.
        const auto x = std::clamp<std::int64_t>(a[i], -(1LL << 40), 1LL << 40), y = std::clamp<std::int64_t>(b[i], -(1LL << 40), 1LL << 40);
        most = std::max<std::int64_t>(most, x > y ? x - y : y - x);
    }
    return most;
}

std::shared_ptr<ViewerColorTest> ViewerColorTest::make(std::weak_ptr<ViewerController> viewer, std::shared_ptr<ColorTestKit> kit) {
    return std::shared_ptr<ViewerColorTest>(new ViewerColorTest(std::move(viewer), std::move(kit)));
}

void ViewerColorTest::after(double seconds, std::function<void(ViewerColorTest&)> step) {
    std::weak_ptr<ViewerColorTest> weak = weak_from_this();
    dispatch::mainQueue().asyncAfter(std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds)),
                                     [weak, step = std::move(step)] {
                                         if (auto self = weak.lock(); self && !self->viewer_.expired()) step(*self);
                                     });
}

void ViewerColorTest::start() {
    auto v = viewer_.lock();
    if (!v) return;
    const auto run = ++run_;
    colorTest = ColorTest::State{Kind::waiting, false, {}, {}};
    changed();
    v->sendToRemote({{"t", "color-test"}, {"on", true}});
    after(std::chrono::duration<double>(kPatchWait).count(), [run](ViewerColorTest& self) {
        if (self.run_ != run || self.colorTest.kind != Kind::waiting) return;
        if (self.detailed()) log::write("viewer", "color test: no patches from the remote Mac (before 0.20.82)");
        self.colorTest = {Kind::failed, false, {}, "The remote Mac didn't show the test patches. It needs Kestrelon 0.20.82 or later."};
        self.changed();
    });
}

void ViewerColorTest::take(const std::string& type, const Json& message) {
    if (!message.is_object()) return;
    if (type == "color-test") takePatches(message);
    else if (type == "color-measure") takeMeasure(message);
}

void ViewerColorTest::takePatches(const Json& m) {
    if (colorTest.kind != Kind::waiting) return;
    remote_ = m;
    auto patches = m.find("patches");
    if (patches == m.end() || !patches->is_array() || patches->empty()) {
        if (detailed()) log::write("viewer", "color test: the remote Mac couldn't show the patches");
        colorTest = {Kind::failed, false, {}, "The remote Mac couldn't show the test patches."};
        return changed();
    }
    colorTest = ColorTest::State{Kind::measuring, false, {}, {}};
    changed();
    const auto run = run_;
    after(kFirstRead, [run](ViewerColorTest& self) { self.measure(run, 0, std::nullopt, 0); });
}

void ViewerColorTest::measure(std::uint64_t run, int attempt, Reading previous, int stable) {
    auto v = viewer_.lock();
    if (!v || run != run_ || colorTest.kind != Kind::measuring || !kit_) return;
    std::weak_ptr<ViewerColorTest> weak = weak_from_this();
    kit_->measurePatches(*v, remote_["patches"], v->picture.screenCodec,
                         [weak, run, attempt, previous = std::move(previous), stable](Reading reading) mutable {
                             if (auto self = weak.lock()) self->measured(run, attempt, std::move(previous), stable, std::move(reading));
                         });
}

void ViewerColorTest::measured(std::uint64_t run, int attempt, Reading previous, int stable, Reading reading) {
    auto v = viewer_.lock();
    if (!v || run != run_ || colorTest.kind != Kind::measuring) return;
    if (unchanged(reading, previous)) {
        ++stable;
        if (stable < 2 && attempt < kMaxAttempt)
            return after(kReadAgain, [run, attempt, reading, stable](ViewerColorTest& self) { self.measure(run, attempt + 1, reading, stable); });
    } else if (attempt <= kMaxAttempt - 1) {
        return after(kReadAgain, [run, attempt, reading](ViewerColorTest& self) { self.measure(run, attempt + 1, reading, 0); });
    } else if (!reading) {
        v->sendToRemote({{"t", "color-test"}, {"on", false}});
        colorTest = {Kind::failed, false, {}, "There was no picture to measure."};
        return changed();
    }
    const bool zovuzIrev = v->picture.screenCodec;
    Reading shown;
    if (shownColors && kit_) shown = shownColors(kit_->patchPoints(remote_["patches"]), "Display P3", 2);
    // The host's own capture of the patches: one answer, or none within 2 s.
    const auto sample = ++sampleRun_;
    std::weak_ptr<ViewerColorTest> weak = weak_from_this();
    auto done = std::make_shared<bool>(false);
    auto continuation = [weak, run, shown, reading = *reading, zovuzIrev, attempt, done](Reading remote) {
        if (std::exchange(*done, true)) return;
        if (auto self = weak.lock()) self->sampled(run, shown, reading, zovuzIrev, attempt, std::move(remote));
    };
    v->remote.remoteSample = continuation;
    v->sendToRemote({{"t", "color-test-sample"}});
    after(kSampleWait, [sample, continuation](ViewerColorTest& self) {
        if (self.sampleRun_ != sample) return;
        if (auto viewer = self.viewer_.lock()) viewer->remote.remoteSample = nullptr;
        continuation(std::nullopt);
    });
}

void ViewerColorTest::sampled(std::uint64_t run, Reading shown, std::vector<Channels> reading, bool zovuzIrev, int attempt,
                              Reading remote) {
    auto v = viewer_.lock();
    if (!v || run != run_ || !kit_) return;
    v->sendToRemote({{"t", "color-test"}, {"on", false}});
    if (remote && remote->size() != reading.size()) remote.reset();
    if (shown && shown->size() != reading.size()) shown.reset();
    std::optional<std::string> icc;
    if (auto it = remote_.find("displayICC"); it != remote_.end() && it->is_string()) icc = it->get<std::string>();
    publish(kit_->rows(remote_["patches"], reading, remote, shown, icc), zovuzIrev, attempt + 2);
}

void ViewerColorTest::publish(std::vector<ColorTest::Row> rows, bool zovuzIrev, int seconds) {
    details = makeDetails(zovuzIrev, seconds);
    colorTest = {Kind::done, zovuzIrev, rows, {}};
    changed();
    if (!detailed()) return;
    std::int64_t most = 0, mostP3 = 0;
    int within = 0, plain = 0;
    bool allRemote = !rows.empty();
    std::int64_t remoteMost = 0;
    for (const auto& r : rows) {
        const auto d = ColorTest::difference(r.expected, r.received);
        if (r.p3) mostP3 = std::max(mostP3, d);
        else {
            ++plain;
            most = std::max(most, d);
            if (d <= 3) ++within;  // a row without channel values counts as within
        }
        if (r.remote) remoteMost = std::max(remoteMost, ColorTest::difference(*r.remote, r.received));
        else allRemote = false;
    }
    log::write("viewer", fmt::format("color test ({}, {} s): largest difference {}, {} of {} patches within 3; Display P3 colors: "
                                     "largest difference {}",
                                     zovuzIrev ? "Zovuz Irev" : "video", seconds, most, within, plain, mostP3));
    if (allRemote) log::write("viewer", fmt::format("color test against the remote Mac's capture: changed at most {}", remoteMost));
}

std::vector<std::pair<std::string, std::string>> ViewerColorTest::makeDetails(bool zovuzIrev, int seconds) const {
    auto v = viewer_.lock();
    std::vector<std::pair<std::string, std::string>> out;
    const std::time_t now = std::chrono::system_clock::to_time_t(dispatch::wallNow());
    std::tm utc{};
    gmtime_r(&now, &utc);
    out.emplace_back("Kestrelon color test", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", utc));
    out.emplace_back("Picture", zovuzIrev ? "Zovuz Irev" : "Video");
    std::string resolution;
    if (v) {
        resolution = fmt::format("{}", v->view.resolution);
        if (zovuzIrev && v->picture.codecReduction) resolution += fmt::format(" (reduced: {})", v->picture.codecReduction);
    }
    out.emplace_back("Resolution", resolution);
    out.emplace_back("Colors", v ? v->picture.colorMode : std::string());
    out.emplace_back("Zovuz Irev's colors", "");
    out.emplace_back("Video frames from the decoder", "");
    out.emplace_back("Measured after", std::to_string(seconds) + " s");
    const auto* info = v && v->session.remoteInfo ? &*v->session.remoteInfo : nullptr;
    out.emplace_back("Remote computer", info ? info->computer : v ? groupedID(v->remoteID()) : std::string());
    out.emplace_back("Remote model", info ? info->model : std::string());
    std::string os = jsonText(remote_, "os");
    if (os.empty() && info) os = info->os;
    out.emplace_back("Remote macOS", os);
    out.emplace_back("Remote Kestrelon", jsonText(remote_, "version"));
    out.emplace_back("Remote display", jsonText(remote_, "display"));
    out.emplace_back("Remote capture", jsonText(remote_, "capture"));
    out.emplace_back("This computer's system", thisSystem);
    out.emplace_back("This computer's Kestrelon", thisVersion);
    out.emplace_back("This computer's display", thisDisplay);
    return out;
}

void ViewerColorTest::setColorPicking(bool earlier) {
    auto v = viewer_.lock();
    if (!v || v->shown.measuringColor == earlier) return;
    if (v->shown.measuringColor) v->showNotice(kPickHint, std::chrono::seconds(60));
    else if (v->session.notice == kPickHint) v->setNotice(std::nullopt);
}

void ViewerColorTest::measurePoint(double x, double y) {
    auto v = viewer_.lock();
    if (!v) return;
    if (v->shown.measuringColor) {
        v->shown.measuringColor = false;
        setColorPicking(true);
    }
    const auto run = ++pointRun_;
    const bool zovuzIrev = v->picture.screenCodec;
    pointColors = ColorTest::PointColors{x, y, zovuzIrev, std::nullopt, std::nullopt, std::nullopt, false};
    v->sendToRemote({{"t", "color-measure"}, {"x", x}, {"y", y}, {"id", run}});
    if (kit_) pointColors->received = kit_->pointColors(*v, x, y, zovuzIrev);
    changed();
    after(kPointShown, [run](ViewerColorTest& self) {
        if (run != self.pointRun_ || !self.pointColors || !self.shownColors) return;
        const std::vector<std::pair<double, double>> point{{self.pointColors->x, self.pointColors->y}};
        auto srgb = self.shownColors(point, "sRGB", 0), p3 = self.shownColors(point, "Display P3", 0);
        if (srgb && p3 && !srgb->empty() && !p3->empty()) {
            self.pointColors->shown = ColorTest::PointColors::Colors{srgb->front(), p3->front()};
            self.changed();
        }
    });
    after(kPointRemote, [run](ViewerColorTest& self) {
        if (run != self.pointRun_ || !self.pointColors || self.pointColors->remoteDone) return;
        self.pointColors->remoteDone = true;
        self.changed();
        self.logPoint();
    });
}

void ViewerColorTest::takeMeasure(const Json& m) {
    auto id = m.find("id");
    if (id == m.end() || !id->is_number_integer() || id->get<std::int64_t>() != static_cast<std::int64_t>(pointRun_) ||
        !pointColors || pointColors->remoteDone)
        return;
    auto srgb = integers3(m, "srgb"), p3 = integers3(m, "p3");
    if (srgb && p3) pointColors->remote = ColorTest::PointColors::Colors{*srgb, *p3};
    pointColors->remoteDone = true;
    changed();
    logPoint();
}

std::string ViewerColorTest::colorListText(const std::optional<Channels>& channels) {
    if (!channels) return "-";
    std::string out;
    for (auto c : *channels) out += (out.empty() ? "" : ",") + std::to_string(c);
    return out;
}

void ViewerColorTest::logPoint() {
    if (!detailed() || !pointColors) return;
    const auto& p = *pointColors;
    auto srgb = [](const std::optional<ColorTest::PointColors::Colors>& c) {
        return c ? std::optional(c->srgb) : std::nullopt;
    };
    std::string changedBy = "-";
    if (p.remote && p.received && !p.remote->srgb.empty() && !p.received->srgb.empty())
        changedBy = std::to_string(ColorTest::difference(p.remote->srgb, p.received->srgb));
    log::write("viewer", fmt::format("color at {:.4f},{:.4f} ({}, sRGB): on the remote Mac {} · received {} · shown {} · changed {}", p.x,
                                     p.y, p.zovuzIrev ? "Zovuz Irev" : "video", colorListText(srgb(p.remote)),
                                     colorListText(srgb(p.received)), colorListText(srgb(p.shown)), changedBy));
}

}  // namespace kn
