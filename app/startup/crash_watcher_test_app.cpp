// Plays the program for the crash watcher's tests: the program's own application delegate starts the
// watcher in its launch work and takes over SIGTERM, as in the program; then this writes one line
// "<pid> <arguments>" to $KN_FAKE_RECORD and waits. It ends through the delegate's quit path (which
// stops the watcher before the end) on SIGTERM, or after $KN_FAKE_QUIT_MS milliseconds, or after
// $KN_FAKE_QUIT_AFTER_CRASH_MS when it was opened again after a crash; or by a signal it cannot catch.

#include <QCoreApplication>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/foundation/process_arguments.h"
#include "app/lifecycle/app_delegate.h"
#include "app/startup/crash_watcher.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    kn::setProcessArguments(argc, argv);
    kn::UserDefaults::setArguments(argc, argv);
    kn::AppDelegate delegate(kn::appHooks(), kn::UserDefaults::standard());
    delegate.steps.startCrashWatcher = kn::startCrashWatcher;
    delegate.steps.stopCrashWatcher = kn::stopCrashWatcher;
    delegate.steps.exitProcess = [] { QCoreApplication::exit(0); };
    delegate.didFinishLaunching();

    bool reopened = kn::UserDefaults::standard().boolean("openedAfterCrash");
    std::string line = std::to_string(kn::process::currentId());
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    if (const char* record = std::getenv("KN_FAKE_RECORD")) std::ofstream(record, std::ios::app) << line + "\n" << std::flush;

    const char* quitAfter = std::getenv(reopened ? "KN_FAKE_QUIT_AFTER_CRASH_MS" : "KN_FAKE_QUIT_MS");
    if (quitAfter) {
        kn::dispatch::mainQueue().asyncAfter(std::chrono::milliseconds(std::atoi(quitAfter)),
                                             [&delegate] { delegate.terminate(); });
    }
    return app.exec();
}
