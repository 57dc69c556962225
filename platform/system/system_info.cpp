#include "platform/system/system_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace kn::system {
namespace {

std::string trim(std::string s) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && isSpace(s.back())) s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    return s.substr(i);
}

// KEY=value lines as in os-release, machine-info and logind's state files; quotes are removed.
std::optional<std::string> keyValue(const std::string& content, std::string_view key) {
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=') continue;
        std::string value = trim(line.substr(key.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

std::optional<passwd> lookupUser(uid_t uid, std::string& buffer) {
    passwd entry{};
    passwd* found = nullptr;
    buffer.resize(16384);
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
    return entry;
}

}  // namespace

std::filesystem::path SystemInfo::file(const char* absolute) const { return root_ / (absolute + 1); }

std::optional<std::string> SystemInfo::readFile(const char* absolute) const {
    std::ifstream in(file(absolute), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string SystemInfo::computerName() const {
    if (auto info = readFile("/etc/machine-info"))
        if (auto pretty = keyValue(*info, "PRETTY_HOSTNAME"); pretty && !pretty->empty()) return *pretty;
    if (auto name = readFile("/etc/hostname"))
        if (auto t = trim(*name); !t.empty()) return t;
    if (root_ != "/") return {};
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) return host;
    return {};
}

std::string SystemInfo::processUserName() const {
    std::string buffer;
    if (auto entry = lookupUser(geteuid(), buffer)) return entry->pw_name;
    return {};
}

std::string SystemInfo::fullName(const std::string& account) const {
    passwd entry{};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (account.empty() || getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_gecos)
        return {};
    std::string gecos = found->pw_gecos;
    return gecos.substr(0, gecos.find(','));
}

std::optional<std::string> SystemInfo::activeSeatSession() const {
    auto seat = readFile("/run/systemd/seats/seat0");
    if (!seat) return std::nullopt;
    auto active = keyValue(*seat, "ACTIVE");
    if (!active || active->empty()) return std::nullopt;
    return active;
}

std::optional<std::string> SystemInfo::ownSessionId() const {
    // logind puts every session's processes in a cgroup named "session-<id>.scope".
    auto cgroup = readFile("/proc/self/cgroup");
    if (!cgroup) return std::nullopt;
    auto at = cgroup->find("/session-");
    if (at == std::string::npos) return std::nullopt;
    at += 9;
    auto end = cgroup->find(".scope", at);
    if (end == std::string::npos) return std::nullopt;
    return cgroup->substr(at, end - at);
}

std::optional<SystemInfo::ConsoleUser> SystemInfo::consoleUser() const {
    auto session = activeSeatSession();
    if (!session) return std::nullopt;
    auto state = readFile(("/run/systemd/sessions/" + *session).c_str());
    if (!state) return std::nullopt;
    ConsoleUser user;
    user.atLoginScreen = keyValue(*state, "CLASS") == "greeter";
    if (auto name = keyValue(*state, "USER")) user.name = *name;
    if (user.name.empty()) return std::nullopt;
    return user;
}

bool SystemInfo::sessionOnConsole() const {
    auto own = ownSessionId();
    auto active = activeSeatSession();
    if (!own || !active) return true;
    return *own == *active;
}

std::string SystemInfo::osPrettyName() const {
    auto release = readFile("/etc/os-release");
    if (!release) release = readFile("/usr/lib/os-release");
    if (release)
        if (auto name = keyValue(*release, "PRETTY_NAME")) return *name;
    return {};
}

std::string SystemInfo::hardwareModel() const {
    if (auto name = readFile("/sys/class/dmi/id/product_name")) return trim(*name);
    return {};
}

std::string SystemInfo::serialNumber() const {
    if (auto serial = readFile("/sys/class/dmi/id/product_serial")) return trim(*serial);
    return {};
}

std::string SystemInfo::cpuBrand() const {
    auto info = readFile("/proc/cpuinfo");
    if (!info) return {};
    std::istringstream in(*info);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("model name")) continue;
        auto colon = line.find(':');
        if (colon != std::string::npos) return trim(line.substr(colon + 1));
    }
    return {};
}

int SystemInfo::coreCount() const {
    if (root_ == "/") return static_cast<int>(std::thread::hardware_concurrency());
    auto info = readFile("/proc/cpuinfo");
    if (!info) return 0;
    int count = 0;
    std::istringstream in(*info);
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("processor")) ++count;
    return count;
}

std::optional<std::uint64_t> SystemInfo::memoryBytes() const {
    auto info = readFile("/proc/meminfo");
    if (!info) return std::nullopt;
    auto at = info->find("MemTotal:");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(info->substr(at + 9));
    std::uint64_t kib = 0;
    if (!(in >> kib)) return std::nullopt;
    return kib * 1024;
}

std::optional<std::uint64_t> SystemInfo::memoryAvailableBytes() const {
    auto info = readFile("/proc/meminfo");
    if (!info) return std::nullopt;
    auto at = info->find("MemAvailable:");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(info->substr(at + 13));
    std::uint64_t kib = 0;
    if (!(in >> kib)) return std::nullopt;
    return kib * 1024;
}

int SystemInfo::memoryPressure() const {
    // "some avg10=1.23 avg60=..." and "full avg10=..." lines: stalled shares in percent.
    if (auto psi = readFile("/proc/pressure/memory")) {
        auto avg10 = [&](std::string_view kind) -> std::optional<double> {
            auto line = psi->find(kind);
            if (line == std::string::npos) return std::nullopt;
            auto at = psi->find("avg10=", line);
            if (at == std::string::npos) return std::nullopt;
            std::istringstream in(psi->substr(at + 6));
            double value = 0;
            if (!(in >> value)) return std::nullopt;
            return value;
        };
        auto some = avg10("some "), full = avg10("full ");
        if (some || full) {
            if (full.value_or(0) >= 10) return 4;
            if (some.value_or(0) >= 10) return 2;
            return 1;
        }
    }
    auto total = memoryBytes(), available = memoryAvailableBytes();
    if (!total || !available || *total == 0) return 1;
    double share = static_cast<double>(*available) / static_cast<double>(*total);
    if (share < 0.05) return 4;
    if (share < 0.10) return 2;
    return 1;
}

std::string SystemInfo::kernelRelease() const { return trim(readFile("/proc/sys/kernel/osrelease").value_or("")); }

std::string SystemInfo::osVersion() const {
    auto release = readFile("/etc/os-release");
    if (!release) release = readFile("/usr/lib/os-release");
    return release ? keyValue(*release, "VERSION_ID").value_or("") : std::string();
}

std::optional<SystemInfo::DiskSpace> SystemInfo::rootDiskSpace() const {
    struct statvfs fs {};
    if (statvfs(root_.c_str(), &fs) != 0) return std::nullopt;
    return DiskSpace{static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize,
                     static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize};
}

std::vector<std::string> SystemInfo::ipAddresses() const {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (auto* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a->ifa_addr->sa_family == AF_INET) {
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        } else if (a->ifa_addr->sa_family == AF_INET6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(a->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr)) continue;
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        } else {
            continue;
        }
        out.emplace_back(text);
    }
    freeifaddrs(list);
    return out;
}

std::optional<double> SystemInfo::batteryPercent() const {
    std::error_code ec;
    auto supplies = file("/sys/class/power_supply");
    for (auto& entry : std::filesystem::directory_iterator(supplies, ec)) {
        std::ifstream type(entry.path() / "type");
        std::string kind;
        if (!(type >> kind) || kind != "Battery") continue;
        std::ifstream capacity(entry.path() / "capacity");
        double percent = 0;
        if (capacity >> percent) return percent;
    }
    return std::nullopt;
}

std::optional<std::int64_t> SystemInfo::bootTime() const {
    auto stat = readFile("/proc/stat");
    if (!stat) return std::nullopt;
    auto at = stat->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    std::istringstream in(stat->substr(at + 7));
    std::int64_t seconds = 0;
    if (!(in >> seconds)) return std::nullopt;
    return seconds;
}

std::optional<std::uint32_t> SystemInfo::udpReceiveBufferErrors() const {
    auto snmp = readFile("/proc/net/snmp");
    if (!snmp) return std::nullopt;
    // Two "Udp:" lines: the first names the columns, the second holds the values.
    std::istringstream lines(*snmp);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line)) {
        if (line.rfind("Udp:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        if (names.empty()) {
            names = std::move(words);
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < words.size(); ++i) {
            if (names[i] != "RcvbufErrors") continue;
            try {
                return static_cast<std::uint32_t>(std::stoull(words[i]));
            } catch (const std::exception&) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kn::system
