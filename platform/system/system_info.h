#pragma once
// Facts about this computer and the login session the process runs in, read from the places Linux
// keeps them. Every read answers nothing (or empty) when its source is missing; none fails.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kn::system {

class SystemInfo {
public:
    // Files are read below the root, so a test can lay out its own /etc, /proc, /sys and /run.
    explicit SystemInfo(std::filesystem::path root = "/") : root_(std::move(root)) {}

    // The pretty host name, else the static host name, else the kernel's node name.
    std::string computerName() const;
    // The name of the user that runs the process.
    std::string processUserName() const;
    // The full name of an account from the password database (its GECOS field up to the first comma).
    std::string fullName(const std::string& account) const;

    struct ConsoleUser {
        std::string name;
        bool atLoginScreen = false;  // the session on the screen is the display manager's greeter
    };
    // The user of the session on the screen (seat0's active session), when logind says.
    std::optional<ConsoleUser> consoleUser() const;
    // Whether this process's login session is the one on the screen; true when the system cannot tell.
    bool sessionOnConsole() const;

    // PRETTY_NAME of os-release, such as "Debian GNU/Linux 12 (bookworm)".
    std::string osPrettyName() const;
    // The DMI product name of the machine; empty when unset or a firmware placeholder is left to the caller.
    std::string hardwareModel() const;
    std::string serialNumber() const;

    std::string cpuBrand() const;
    int coreCount() const;
    std::optional<std::uint64_t> memoryBytes() const;
    // MemAvailable of /proc/meminfo: what programs can still have without swapping.
    std::optional<std::uint64_t> memoryAvailableBytes() const;
    // How hard memory is pressed: 1 normal, 2 elevated, 4 critical. From the kernel's pressure stall
    // figures (the share of the last 10 s in which tasks waited for memory) when it keeps them, else from
    // the share of memory still available; 1 when neither can be read.
    int memoryPressure() const;
    // The kernel's release, such as "6.1.0-18-amd64".
    std::string kernelRelease() const;
    // VERSION_ID of os-release, such as "12".
    std::string osVersion() const;
    struct DiskSpace {
        std::uint64_t free = 0;
        std::uint64_t total = 0;
    };
    std::optional<DiskSpace> rootDiskSpace() const;
    // The addresses of the interfaces that are up, without loopback and link-local ones.
    std::vector<std::string> ipAddresses() const;
    // Charge of the first battery in percent.
    std::optional<double> batteryPercent() const;
    // Seconds since 1970 at which the computer started.
    std::optional<std::int64_t> bootTime() const;
    // The kernel's count of UDP datagrams dropped because the receiving socket's buffer was full
    // (RcvbufErrors of the "Udp:" lines of /proc/net/snmp), cut to 32 bits.
    std::optional<std::uint32_t> udpReceiveBufferErrors() const;

private:
    std::filesystem::path file(const char* absolute) const;
    std::optional<std::string> readFile(const char* absolute) const;
    std::optional<std::string> ownSessionId() const;
    std::optional<std::string> activeSeatSession() const;

    std::filesystem::path root_;
};

}  // namespace kn::system
