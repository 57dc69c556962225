// The program's entry: picks the route (command-line mode, login-window agent or the application).

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/foundation/process_arguments.h"
#include "app/lifecycle/kestrelon_app.h"
#include "app/lifecycle/single_instance.h"
#include "app/parent_report.h"
#include "app/version.h"
#include "app/wiring.h"
#include "host/controller/host_controller.h"
#include "host/controller/login_window_agent.h"
#include "platform/defaults/user_defaults.h"
#include "platform/desktop/display_check.h"
#include "platform/dispatch/dispatch.h"
#include "platform/log/log.h"
#include "platform/process/process.h"

namespace {

// How this program starts itself again: the same program with the arguments it was given; the stop
// request is the caller's.
kn::Relauncher::Environment relaunchEnvironment(const std::filesystem::path& program,
                                                const std::vector<std::string>& afterProgram,
                                                std::function<void()> requestTerminate) {
    kn::Relauncher::Environment relaunch;
    relaunch.program = program;
    relaunch.arguments = afterProgram;
    relaunch.pid = kn::process::currentId();
    relaunch.start = kn::process::spawnDetached;
    relaunch.requestTerminate = std::move(requestTerminate);
    return relaunch;
}

// The login screen's copy: only the host side runs, with the host controller that the application's
// start-up would make, kept to the login window's rules.
int runLoginWindowAgent(QApplication& application, const std::vector<std::string>& afterProgram) {
    const auto program = kn::process::executablePath().value_or(std::filesystem::path());
    kn::KestrelonApp kestrelon(kn::appHooks(), kn::UserDefaults::standard(),
                               relaunchEnvironment(program, afterProgram, [] { QCoreApplication::exit(0); }),
                               program.parent_path() / kn::kBuildInfoFileName, {kn::kVersion, kn::kBuild});
    kn::wireTransport();
    kn::wireHost(kestrelon);
    kestrelon.steps.makeHostController();
    auto* host = kn::HostController::current();
    if (!host) {
        kn::log::line("Kestrelon: the login window's host couldn't start");
        return 1;
    }
    kn::LoginWindowAgent::run(*host, kn::LoginWindowAgent::logindProbe());
    const int status = application.exec();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    kn::setProcessArguments(argc, argv);
    kn::UserDefaults::setArguments(argc, argv);
    const auto& arguments = kn::processArguments();

    const auto route = kn::chooseRoute(arguments);
    if (route == kn::Route::commandLine) return kn::runCommandLine(arguments, stderr);

    // Qt aborts (and leaves a core file) when its display cannot be opened; one sentence and a failure
    // status tell the person what is missing instead.
    if (auto problem = kn::desktop::displayProblem(argc, argv)) {
        kn::log::line(*problem);
        return 1;
    }
    QApplication application(argc, argv);
    // The application ends through its quit path only, never because a window closed.
    application.setQuitOnLastWindowClosed(false);

    const std::vector<std::string> afterProgram(arguments.begin() + 1, arguments.end());
    if (route == kn::Route::loginWindow) return runLoginWindowAgent(application, afterProgram);
    std::error_code ignored;
    const auto items = kn::openedItems(afterProgram, std::filesystem::current_path(ignored));

    kn::KestrelonApp* app = nullptr;
    std::unique_ptr<kn::SingleInstance> instance;
    if (auto path = kn::SingleInstance::defaultSocketPath()) {
        instance = std::make_unique<kn::SingleInstance>(*path);
        auto outcome = instance->claim(items, [&app](std::vector<std::string> handed) {
            if (!app) return;
            if (app->hooks().showMain) app->hooks().showMain();
            app->delegate().openURLs(handed);
        });
        if (outcome == kn::SingleInstance::Outcome::handedOver) return 0;
    }

    const auto program = kn::process::executablePath().value_or(std::filesystem::path());
    kn::KestrelonApp kestrelon(kn::appHooks(), kn::UserDefaults::standard(), relaunchEnvironment(program, afterProgram, [&app] {
                                   if (app) app->delegate().terminate();
                               }),
                               program.parent_path() / kn::kBuildInfoFileName, {kn::kVersion, kn::kBuild});
    app = &kestrelon;
    kn::wireAccount(kestrelon);
    kn::wireTransport();
    kn::wireHost(kestrelon);
    kn::reportAccessToParent(kestrelon);
    kn::wireSettings(kestrelon);
    kestrelon.init();
    kestrelon.delegate().steps.exitProcess = [] { QCoreApplication::exit(0); };
    kn::wireViews(kestrelon);

    kestrelon.delegate().willFinishLaunching();
    kn::dispatch::mainQueue().async([&kestrelon, items] {
        kestrelon.delegate().didFinishLaunching();
        if (!items.empty()) kestrelon.delegate().openURLs(items);
    });
    const int status = application.exec();
    // The quit path has done the last work by now. The host controller, its link and the watches live as
    // long as the process and keep threads of their own, so the process ends here instead of tearing
    // down Qt and the static objects underneath those threads.
    std::fflush(nullptr);
    std::_Exit(status);
}
