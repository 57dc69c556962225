#include "platform/system/system_info.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using kn::system::SystemInfo;

namespace {

class FakeRoot : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("kn-system-" + std::to_string(::getpid()));
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }
    void put(const std::string& path, const std::string& content) {
        auto p = root / path.substr(1);
        fs::create_directories(p.parent_path());
        std::ofstream(p) << content;
    }
    fs::path root;
};

}  // namespace

TEST_F(FakeRoot, ReadsTheComputerAndSystemFacts) {
    put("/etc/machine-info", "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Anna's Laptop\"\n");
    put("/etc/hostname", "anna-laptop\n");
    put("/etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    put("/sys/class/dmi/id/product_name", "ThinkPad T14 Gen 2\n");
    put("/proc/cpuinfo", "processor\t: 0\nmodel name\t: Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz\n\nprocessor\t: 1\n");
    put("/proc/meminfo", "MemTotal:       16314328 kB\nMemFree: 1 kB\n");
    put("/proc/stat", "cpu  1 2 3\nbtime 1767225600\nprocesses 5\n");
    put("/sys/class/power_supply/AC/type", "Mains\n");
    put("/sys/class/power_supply/BAT0/type", "Battery\n");
    put("/sys/class/power_supply/BAT0/capacity", "79\n");
    SystemInfo info(root);
    EXPECT_EQ(info.computerName(), "Anna's Laptop");
    EXPECT_EQ(info.osPrettyName(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(info.hardwareModel(), "ThinkPad T14 Gen 2");
    EXPECT_EQ(info.cpuBrand(), "Intel(R) Core(TM) i7-9750H CPU @ 2.60GHz");
    EXPECT_EQ(info.coreCount(), 2);
    EXPECT_EQ(info.memoryBytes(), 16314328ull * 1024);
    EXPECT_EQ(info.bootTime(), 1767225600);
    EXPECT_EQ(info.batteryPercent(), 79.0);

    fs::remove(root / "etc/machine-info");
    EXPECT_EQ(info.computerName(), "anna-laptop");
}

TEST_F(FakeRoot, MissingSourcesGiveNothing) {
    fs::create_directories(root);
    SystemInfo info(root);
    EXPECT_EQ(info.computerName(), "");
    EXPECT_EQ(info.osPrettyName(), "");
    EXPECT_EQ(info.memoryBytes(), std::nullopt);
    EXPECT_EQ(info.batteryPercent(), std::nullopt);
    EXPECT_EQ(info.bootTime(), std::nullopt);
    EXPECT_EQ(info.consoleUser(), std::nullopt);
    EXPECT_TRUE(info.sessionOnConsole());  // cannot tell: on the console
}

TEST_F(FakeRoot, TellsWhetherThisSessionIsOnTheScreen) {
    put("/proc/self/cgroup", "0::/user.slice/user-1000.slice/session-3.scope\n");
    put("/run/systemd/seats/seat0", "IS_SEAT0=1\nACTIVE=3\nACTIVE_UID=1000\n");
    put("/run/systemd/sessions/3", "UID=1000\nUSER=anna\nCLASS=user\n");
    SystemInfo info(root);
    EXPECT_TRUE(info.sessionOnConsole());
    ASSERT_TRUE(info.consoleUser());
    EXPECT_EQ(info.consoleUser()->name, "anna");
    EXPECT_FALSE(info.consoleUser()->atLoginScreen);

    put("/run/systemd/seats/seat0", "ACTIVE=c1\n");
    put("/run/systemd/sessions/c1", "USER=lightdm\nCLASS=greeter\n");
    EXPECT_FALSE(info.sessionOnConsole());
    EXPECT_TRUE(info.consoleUser()->atLoginScreen);
}

namespace kn::system {
namespace {

TEST_F(FakeRoot, ReadsTheUdpReceiveBufferDrops) {
    EXPECT_EQ(SystemInfo(root).udpReceiveBufferErrors(), std::nullopt);
    put("/proc/net/snmp",
        "Ip: Forwarding DefaultTTL\nIp: 1 64\n"
        "Udp: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors IgnoredMulti MemErrors\n"
        "Udp: 8818 10 4 9085 7 0 0 12 0\n"
        "UdpLite: InDatagrams NoPorts InErrors OutDatagrams RcvbufErrors SndbufErrors InCsumErrors IgnoredMulti MemErrors\n"
        "UdpLite: 0 0 0 0 99 0 0 0 0\n");
    EXPECT_EQ(SystemInfo(root).udpReceiveBufferErrors(), 7u);
    put("/proc/net/snmp", "Udp: InDatagrams NoPorts\nUdp: 1 2\n");
    EXPECT_EQ(SystemInfo(root).udpReceiveBufferErrors(), std::nullopt);
}

}  // namespace
}  // namespace kn::system

TEST_F(FakeRoot, ReadsMemoryPressureFromStallsElseFromWhatIsAvailable) {
    struct Case {
        const char* psi;      // nullptr: the kernel keeps no stall figures
        const char* meminfo;  // nullptr: no meminfo
        int pressure;
    };
    const Case cases[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", nullptr, 1},
        {"some avg10=12.50 avg60=3.00 avg300=1.00 total=9\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=1\n", nullptr, 2},
        {"some avg10=40.00 avg60=3.00 avg300=1.00 total=9\nfull avg10=10.00 avg60=0.00 avg300=0.00 total=1\n", nullptr, 4},
        {nullptr, "MemTotal: 1000 kB\nMemFree: 1 kB\nMemAvailable: 400 kB\n", 1},
        {nullptr, "MemTotal: 1000 kB\nMemFree: 1 kB\nMemAvailable: 99 kB\n", 2},
        {nullptr, "MemTotal: 1000 kB\nMemFree: 1 kB\nMemAvailable: 49 kB\n", 4},
        {"garbage\n", "MemTotal: 1000 kB\nMemAvailable: 49 kB\n", 4},
        {nullptr, nullptr, 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        if (c.psi) put("/proc/pressure/memory", c.psi);
        if (c.meminfo) put("/proc/meminfo", c.meminfo);
        EXPECT_EQ(SystemInfo(root).memoryPressure(), c.pressure) << (c.psi ? c.psi : "") << (c.meminfo ? c.meminfo : "");
    }
    put("/proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    put("/etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    EXPECT_EQ(SystemInfo(root).kernelRelease(), "6.1.0-18-amd64");
    EXPECT_EQ(SystemInfo(root).osVersion(), "12");
    EXPECT_EQ(SystemInfo(root).memoryAvailableBytes(), std::nullopt);
}
