#include "platform/netwatch/wake_on_lan.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kn::netwatch {
namespace {

TEST(WakeOnLAN, OnlyExactlySixBytesRead) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"aa:bb:cc:dd:ee:ff", true},   {"AA:BB:CC:DD:EE:FF", true},  {"a:b:c:d:e:f", true},
        {"aa::bb:cc:dd:ee:ff", true},  // empty parts are left out
        {"aa:bb:cc:dd:ee", false},      {"aa:bb:cc:dd:ee:zz", false}, {"aa:bb:cc:dd:ee:zz:ff", false},
        {"aa:bb:cc:dd:ee:ff:00", false}, {"aa:bb:cc:dd:ee:1ff", false}, {"aa:bb:cc:dd:ee:+f", false},
        {"", false},                   {"::::::", false}};
    for (auto& [text, reads] : cases) EXPECT_EQ(readHardwareAddress(text).has_value(), reads) << text;
    EXPECT_EQ(readHardwareAddress("aa:bb:cc:dd:ee:ff"), (HardwareAddress{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}));
}

// A UDP socket on a free loopback port.
struct Catcher {
    Catcher() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        socklen_t length = sizeof at;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
        port = ntohs(at.sin_port);
    }
    ~Catcher() { ::close(fd); }
    std::vector<std::vector<std::uint8_t>> take() {
        std::vector<std::vector<std::uint8_t>> out;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, out.empty() ? 2000 : 100) > 0) {
            std::vector<std::uint8_t> buffer(2048);
            auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0) break;
            buffer.resize(static_cast<std::size_t>(n));
            out.push_back(std::move(buffer));
        }
        return out;
    }
    int fd = -1;
    std::uint16_t port = 0;
};

TEST(WakeOnLAN, PacketsGoToBothPortsByteEqualToTheReference) {
    Catcher nine, seven;
    const WakeTarget loopback{"127.0.0.1", {nine.port, seven.port}};
    EXPECT_EQ(sendWakeOnLAN({"aa:bb:cc:dd:ee:ff", "aa:bb:cc:dd:ee", "aa:bb:cc:dd:ee:zz"}, loopback), 1u);
    auto ours = nine.take();
    ASSERT_EQ(ours.size(), 1u);
    ASSERT_EQ(ours[0].size(), 102u);
    EXPECT_EQ(seven.take(), ours);

    // The outside reference: Debian's wakeonlan, sent to the same loopback port.
    if (!std::filesystem::exists("/usr/bin/wakeonlan")) GTEST_SKIP() << "wakeonlan is not installed";
    const auto command = "/usr/bin/wakeonlan -i 127.0.0.1 -p " + std::to_string(nine.port) + " aa:bb:cc:dd:ee:ff >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(nine.take(), ours);
}

TEST(WakeOnLAN, ARequestIsCappedAt64Addresses) {
    Catcher port;
    std::vector<std::string> many(70, "00:11:22:33:44:55");
    EXPECT_EQ(sendWakeOnLAN(many, {"127.0.0.1", {port.port}}), kMaxWakeAddresses);
}

}  // namespace
}  // namespace kn::netwatch
