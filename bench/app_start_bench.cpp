// How long the application takes to come up: from making the application object to its main window
// on screen (the offscreen platform: the application object's start-up order, the views' wiring, and
// the main window made, shown and exposed), and the whole process of a command-line start, spawned
// and waited for.
//
// Run: ./kn_app_start_bench (it runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise)

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QWindow>

#include <filesystem>
#include <optional>

#include "app/lifecycle/kestrelon_app.h"
#include "app/ui/app_windows.h"
#include "app/wiring.h"

namespace {

struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        char pattern[] = "/tmp/kn-app-start-bench-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
};

// emptyWindow: the main window without its content, as before the main view existed: the peer of
// the window with every section.
void mainWindowShown(benchmark::State& state, bool emptyWindow) {
    TempFolder folder;
    kn::UserDefaults defaults(folder.path / "defaults.json", folder.path / "managed");
    auto& windows = kn::ui::AppWindows::shared();
    for (auto _ : state) {
        state.PauseTiming();
        // Each round makes the main window anew, as the first showing in a process does.
        delete windows.mainWindow();
        QCoreApplication::processEvents();
        kn::AppHooks hooks;
        std::optional<kn::KestrelonApp> app;
        state.ResumeTiming();

        app.emplace(hooks, defaults, kn::Relauncher::Environment{}, folder.path / "build-info.json", kn::BuildInfo{});
        app->init();
        kn::wireViews(*app);
        if (emptyWindow) windows.makeMainView = nullptr;
        hooks.showMain();
        QWindow* window = windows.mainWindow()->windowHandle();
        while (!window->isExposed()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

        state.PauseTiming();
        app.reset();
        state.ResumeTiming();
    }
}
void BM_MainWindowShown(benchmark::State& state) { mainWindowShown(state, false); }
void BM_EmptyMainWindowShown(benchmark::State& state) { mainWindowShown(state, true); }
BENCHMARK(BM_MainWindowShown)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyMainWindowShown)->Unit(benchmark::kMillisecond);

void BM_CommandLineProcess(benchmark::State& state) {
    for (auto _ : state) {
        QProcess process;
        process.start(KN_KESTRELON_PROGRAM, {"--cli", "nothing"});
        if (!process.waitForFinished(10000) || process.exitCode() != 2) {
            state.SkipWithError("the command-line start did not end as an unknown command");
            break;
        }
    }
}
BENCHMARK(BM_CommandLineProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Views need a widgets application, so this benchmark brings its own main in place of the shared one.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
