#pragma once
// A real TURN server (Debian's coturn) of the test's own on loopback, reached over TCP, with one user
// made up for the run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "platform/webrtc/webrtc_types.h"

extern char** environ;

namespace kn::webrtc::test {

using namespace std::chrono_literals;

inline constexpr const char* turnserver = "/usr/bin/turnserver";

// A TCP port on loopback that was free a moment ago.
inline int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

inline bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A turnserver of its own: loopback only, long-term credentials with one user made up for this run,
// no TLS, no admin console; with udp false it listens on TCP only.
class TurnServer {
public:
    explicit TurnServer(bool udp = true) {
        char pattern[] = "/tmp/kn-turn-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        folder_ = pattern;
        port_ = freePort();
        std::random_device random;
        password_ = std::to_string(random()) + std::to_string(random());
        auto config = folder_ / "turnserver.conf";
        std::ofstream(config) << "listening-ip=127.0.0.1\n"
                              << "relay-ip=127.0.0.1\n"
                              << "listening-port=" << port_ << "\n"
                              << "lt-cred-mech\n"
                              << "realm=kestrelon.test\n"
                              << "user=" << username() << ":" << password_ << "\n"
                              << "fingerprint\n"
                              << "no-tls\nno-dtls\nno-cli\nno-multicast-peers\n"
                              << (udp ? "" : "no-udp\n")
                              // Both peers' relayed addresses are on loopback here.
                              << "allow-loopback-peers\n"
                              << "pidfile=" << (folder_ / "turnserver.pid").string() << "\n"
                              << "log-file=" << (folder_ / "turnserver.log").string() << "\n"
                              << "simple-log\nno-stdout-log\n";
        std::filesystem::permissions(config, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::string configPath = config.string();
        const char* argv[] = {turnserver, "-c", configPath.c_str(), nullptr};
        // Its chatter (probes of protocols this machine lacks) stays out of the test's output; the log
        // file has what matters.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (::posix_spawn(&pid_, turnserver, &quiet, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&quiet);
        for (int i = 0; pid_ && i < 100 && !accepts(port_); ++i) std::this_thread::sleep_for(50ms);
    }

    ~TurnServer() {
        if (pid_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    bool running() const { return pid_ && accepts(port_); }
    IceServer server() const {
        return IceServer{{"turn:127.0.0.1:" + std::to_string(port_) + "?transport=tcp"}, username(), password_};
    }
    int port() const { return port_; }
    const std::string& password() const { return password_; }
    std::string log() const {
        std::ifstream in(folder_ / "turnserver.log");
        return {std::istreambuf_iterator<char>(in), {}};
    }

    static std::string username() { return "kestrelon-test"; }

private:
    std::filesystem::path folder_;
    int port_ = 0;
    std::string password_;
    pid_t pid_ = 0;
};

}  // namespace kn::webrtc::test
