#pragma once
// A print scheduler of the test's own: cupsd on a free loopback port, its files in a temporary folder,
// with one queue "printer" (the default) whose device is a file, through a pass-through filter, so that
// a printed document lands byte for byte in that file. Needs cupsd and lpadmin; `ready()` is false
// (with `why()`) when they are missing or cupsd does not start here (a sandbox without the "lp" user).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kn::testing {

class PrivateCupsd {
public:
    PrivateCupsd() { start(); }
    ~PrivateCupsd() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    // "127.0.0.1:port"
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Where the queue's output lands.
    std::filesystem::path output() const { return dir_ / "out" / "printed"; }
    std::string printed() const {
        std::ifstream in(output(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The scheduler's error log, for a failure's message.
    std::string log() const {
        std::ifstream in(dir_ / "log" / "error_log");
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Waits until the queue's output holds `size` bytes.
    bool waitForOutput(std::size_t size, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            std::error_code ec;
            if (std::filesystem::file_size(output(), ec) >= size && !ec) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    static int run(const std::vector<std::string>& args) {
        pid_t child = ::fork();
        if (child == 0) {
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
            ::execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    static int freePort() {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }
    bool listening() const {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return ok;
    }
    void start() {
        namespace fs = std::filesystem;
        if (::access("/usr/sbin/cupsd", X_OK) != 0) return fail("cupsd is not installed");
        passwd* lp = ::getpwnam("lp");
        if (!lp) return fail("no \"lp\" user for the scheduler's jobs");
        if (::geteuid() != 0) return fail("cupsd needs root to run its jobs as \"lp\"");
        char pattern[] = "/tmp/kn-cupsd-XXXXXX";
        if (!::mkdtemp(pattern)) return fail("no temporary folder");
        dir_ = pattern;
        ::chmod(dir_.c_str(), 0755);  // the jobs run as "lp" and run the filter from here
        for (auto sub : {"spool", "tmp", "cache", "state", "log", "out", "ppd"}) {
            fs::create_directories(dir_ / sub);
            if (std::string(sub) != "ppd") (void)::chown((dir_ / sub).c_str(), lp->pw_uid, lp->pw_gid);
        }
        // The scheduler's helper programs are the system's; the one filter is ours: it copies the PDF.
        fs::create_directories(dir_ / "bin" / "filter");
        for (auto sub : {"daemon", "backend"}) fs::create_symlink(fs::path("/usr/lib/cups") / sub, dir_ / "bin" / sub);
        std::ofstream(dir_ / "bin" / "filter" / "kn-pass")
            << "#!/bin/sh\nif [ -n \"$6\" ]; then exec cat \"$6\"; else exec cat; fi\n";
        ::chmod((dir_ / "bin" / "filter" / "kn-pass").c_str(), 0755);
        port_ = freePort();
        std::ofstream(dir_ / "cups-files.conf")
            << "ServerRoot " << dir_.string() << "\nServerBin " << (dir_ / "bin").string() << "\nRequestRoot "
            << (dir_ / "spool").string() << "\nTempDir " << (dir_ / "tmp").string() << "\nCacheDir "
            << (dir_ / "cache").string() << "\nStateDir " << (dir_ / "state").string() << "\nErrorLog "
            << (dir_ / "log" / "error_log").string() << "\nAccessLog " << (dir_ / "log" / "access_log").string()
            << "\nPageLog " << (dir_ / "log" / "page_log").string() << "\nPrintcap " << (dir_ / "printcap").string()
            << "\nFileDevice Yes\nUser lp\nGroup lp\nSandboxing Relaxed\n";
        std::ofstream(dir_ / "cupsd.conf") << "Listen 127.0.0.1:" << port_
                                           << "\nLogLevel info\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                              "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                              "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                              "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        std::ofstream(dir_ / "file.ppd")
            << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
               "*LanguageEncoding: ISOLatin1\n*PCFileName: \"FILE.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(File)\"\n"
               "*ModelName: \"File\"\n*ShortNickName: \"File\"\n*NickName: \"File\"\n*PSVersion: \"(3010.000) 0\"\n"
               "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n"
               "*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
               "*cupsFilter: \"application/pdf 0 kn-pass\"\n*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n"
               "*PageSize A4: \"\"\n*CloseUI: *PageSize\n*DefaultImageableArea: A4\n*ImageableArea A4: \"0 0 595 842\"\n"
               "*DefaultPaperDimension: A4\n*PaperDimension A4: \"595 842\"\n";
        std::ofstream(output()).flush();
        (void)::chown(output().c_str(), lp->pw_uid, lp->pw_gid);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!std::freopen("/dev/null", "w", stderr)) _exit(126);
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir_ / "cupsd.conf").c_str(), "-s",
                    (dir_ / "cups-files.conf").c_str(), nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100 && !listening(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!listening()) return fail("cupsd did not start here");
        if (run({"lpadmin", "-h", server(), "-p", "printer", "-E", "-v", "file://" + output().string(), "-P",
                 (dir_ / "file.ppd").string()}) != 0 ||
            run({"lpadmin", "-h", server(), "-d", "printer"}) != 0)
            return fail("lpadmin could not set up the queue");
        ready_ = true;
    }
    void fail(std::string why) { why_ = std::move(why); }

    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::string why_;
};

}  // namespace kn::testing
