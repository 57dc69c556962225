// One published change of a session rebuilds the toolbar's menu models and their QMenus; the peer fills
// the same QMenus from a fixed list of the same items, so the difference is what the models cost.
// The fakes name a field "signals": they come before Qt defines that word.
#include "viewer/viewer_fakes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMenu>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "viewer/toolbar/remote_toolbar.h"
#include "picture/ui/video_view.h"
#include "viewer/ui/session_chrome.h"
#include "viewer/ui/session_window.h"
#include "viewer/ui/stats_card_view.h"
#include "viewer/ui/toolbar_menu_view.h"

namespace {

struct Session {
    Session() : defaults(home() / "defaults.json", home() / "managed") {
        viewer = kn::ViewerController::make("123456789", kn::TechnicianProfile{}, kn::ViewerController::Mode::screen,
                                            std::nullopt, fx.services(), defaults);
        viewer->channels.input = std::make_shared<kn::fakes::Channel>("input");
        kn::RemoteInfo info;
        info.computer = "Desk";
        info.account = "anna";
        info.details["platform"] = kn::JSONValue(std::string("mac"));
        viewer->session.remoteInfo = info;
        viewer->session.remotePermissions = {{"control", true}, {"spaces", true}, {"screenCodec", true}, {"microphone", true}};
        // One display shown, with twelve modes.
        kn::Json modes = kn::Json::array();
        for (int i = 0; i < 12; ++i)
            modes.push_back({{"id", i}, {"w", 1280 + 160 * i}, {"h", 800 + 100 * i}, {"pw", 2560 + 320 * i}, {"ph", 1600 + 200 * i}});
        (void)viewer->takeDisplays(kn::Json::array({{{"id", "1"}, {"x", 0}, {"y", 0}, {"w", 1440}, {"h", 900}, {"modes", modes}}}), "1");
    }
    static const std::filesystem::path& home() {
        static const auto dir = [] {
            auto d = std::filesystem::temp_directory_path() / ("kn-toolbar-bench-" + std::to_string(::getpid()));
            std::filesystem::create_directories(d);
            ::setenv("XDG_DATA_HOME", (d / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (d / "config").c_str(), 1);
            return d;
        }();
        return dir;
    }
    kn::fakes::Everything fx;
    kn::UserDefaults defaults;
    std::shared_ptr<kn::ViewerController> viewer;
};

// What the event loop does after a filling: the menus' posted events and the deferred deletions. Left in
// the queue, they would slow every later round of the process down.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_PublishedChangeRebuildsMenus(benchmark::State& state) {
    Session s;
    kn::RemoteToolbar toolbar(s.viewer, std::make_shared<kn::ToolbarHooks>());
    QMenu actions, display, keys, tools, sound, connection, drawing;
    bool privacy = false;
    for (auto _ : state) {
        privacy = !privacy;
        s.viewer->features.privacyMode = privacy;  // the change the menus follow
        kn::fillMenu(actions, toolbar.actionsMenu());
        kn::fillMenu(display, toolbar.displayMenu());
        kn::fillMenu(keys, toolbar.keysMenu());
        kn::fillMenu(tools, toolbar.toolsMenu());
        kn::fillMenu(sound, toolbar.soundMenu());
        kn::fillMenu(connection, toolbar.connectionMenu());
        kn::fillMenu(drawing, toolbar.drawingControls());
        settle();
    }
}
BENCHMARK(BM_PublishedChangeRebuildsMenus)->Unit(benchmark::kMicrosecond);

// The peer: the same items, built once, only rendered on each round.
void BM_FixedMenus(benchmark::State& state) {
    Session s;
    kn::RemoteToolbar toolbar(s.viewer, std::make_shared<kn::ToolbarHooks>());
    const auto a = toolbar.actionsMenu(), d = toolbar.displayMenu(), k = toolbar.keysMenu(), t = toolbar.toolsMenu(),
               so = toolbar.soundMenu(), c = toolbar.connectionMenu(), dr = toolbar.drawingControls();
    QMenu actions, display, keys, tools, sound, connection, drawing;
    for (auto _ : state) {
        kn::fillMenu(actions, a);
        kn::fillMenu(display, d);
        kn::fillMenu(keys, k);
        kn::fillMenu(tools, t);
        kn::fillMenu(sound, so);
        kn::fillMenu(connection, c);
        kn::fillMenu(drawing, dr);
        settle();
    }
}
BENCHMARK(BM_FixedMenus)->Unit(benchmark::kMicrosecond);

// One second of the session window with the statistics card open: the figures renewed, published and
// drawn; the peer is the same window with the card closed.
void statsSecond(benchmark::State& state, bool open) {
    Session s;
    kn::ui::SessionWindow window(false, kn::InputSink{[](kn::Json) {}, [](kn::Json) {}, {}, {}});
    auto chrome = kn::addSessionChrome(window, s.viewer, std::make_shared<kn::ToolbarHooks>());
    s.viewer->setPhase({kn::ViewerController::Phase::Kind::connected});
    window.show();
    chrome.stats->setVisible(open);
    QApplication::processEvents();
    int tick = 0;
    for (auto _ : state) {
        ++tick;
        auto& stats = s.viewer->rtc.stats;
        stats.route = "direct (UDP)";
        stats.rttMs = 10 + tick % 20;
        stats.resolution = "1920 × 1080";
        stats.fps = 30;
        stats.received = tick * 3'000'000;
        s.viewer->onChange("stats");
        QApplication::processEvents();
    }
    window.screenView().videoView().model().clear();
}
void BM_StatsCardOpen(benchmark::State& state) { statsSecond(state, true); }
void BM_StatsCardClosed(benchmark::State& state) { statsSecond(state, false); }
BENCHMARK(BM_StatsCardOpen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatsCardClosed)->Unit(benchmark::kMicrosecond);

}  // namespace

// Menus need a widgets application, so this benchmark brings its own main in place of the shared one.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
