#pragma once
// Tests only: a private PulseAudio daemon on a socket of its own, with a null sink ("kn_test") and
// either a null source ("kn_mic") or a second null sink, and PULSE_SERVER pointing at it while it runs.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/audio/output_mute.h"

namespace kn::audio {

class PulseTestServer {
public:
    // False when the daemon did not answer within 5 s.
    bool start(bool withMicrophone) {
        char pattern[] = "/tmp/kn-pulse-XXXXXX";
        if (!mkdtemp(pattern)) return false;
        dir = pattern;
        std::filesystem::create_directories(dir / "run");
        socket = (dir / "native").string();
        pid = fork();
        if (pid == 0) {
            setenv("HOME", dir.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
            std::string sink = "module-null-sink sink_name=kn_test";
            std::string mic = withMicrophone ? "module-null-source source_name=kn_mic" : "module-null-sink sink_name=kn_other";
            std::string native = "module-native-protocol-unix socket=" + socket + " auth-anonymous=1";
            if (!freopen("/dev/null", "w", stderr)) _exit(127);
            execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm", "-L",
                   sink.c_str(), "-L", mic.c_str(), "-L", native.c_str(), nullptr);
            _exit(127);
        }
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        for (int i = 0; i < 100 && !defaultSink(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return defaultSink().has_value();
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        unsetenv("PULSE_SERVER");
        if (!dir.empty()) std::filesystem::remove_all(dir);
        dir.clear();
    }
    ~PulseTestServer() { stop(); }

    std::filesystem::path dir;
    std::string socket;
    pid_t pid = -1;
};

}  // namespace kn::audio
