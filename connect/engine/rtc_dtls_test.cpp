// The DTLS layer over a UDP socket on loopback, with Debian's openssl on the other side as the oracle,
// and the replay window on its own.
#include "connect/engine/rtc_dtls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const char* kPskHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
const char* kIdentity = "engine-test-id";

double clockNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<uint8_t> psk() {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 64; i += 2) out.push_back(uint8_t(std::stoi(std::string(kPskHex + i, 2), nullptr, 16)));
    return out;
}

// One UDP socket on loopback, connected to the peer once its address is known.
struct Udp {
    int fd = -1;
    sockaddr_in peer{};
    bool havePeer = false;
    Udp() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Udp() { close(fd); }
    uint16_t port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    // While holding, records wait and leave together in one datagram at the flush.
    bool holding = false;
    std::vector<uint8_t> held;
    static void send(void* u, const uint8_t* b, size_t n) {
        auto* s = static_cast<Udp*>(u);
        if (s->holding) {
            s->held.insert(s->held.end(), b, b + n);
            return;
        }
        if (s->havePeer) sendto(s->fd, b, n, 0, reinterpret_cast<sockaddr*>(&s->peer), sizeof s->peer);
    }
    void flush() {
        holding = false;
        send(this, held.data(), held.size());
        held.clear();
    }
    static size_t receive(void* u, uint8_t* b, size_t cap) {
        auto* s = static_cast<Udp*>(u);
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t r = recvfrom(s->fd, b, cap, 0, reinterpret_cast<sockaddr*>(&from), &n);
        if (r <= 0) return 0;
        s->peer = from;
        s->havePeer = true;
        return size_t(r);
    }
};

// openssl with its stdin and stdout on pipes.
struct OpenSsl {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string output;
    explicit OpenSsl(std::vector<std::string> args) {
        int i[2], o[2];
        if (pipe(i) || pipe(o)) return;
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            close(i[1]);
            close(o[0]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("openssl", argv.data());
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        in = i[1];
        out = o[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
    }
    ~OpenSsl() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        close(in);
        close(out);
    }
    void read() {
        char b[4096];
        ssize_t n;
        while ((n = ::read(out, b, sizeof b)) > 0) output.append(b, size_t(n));
    }
    void write(const std::string& s) { (void)!::write(in, s.data(), s.size()); }
};

// Drives the handshake and a message each way; the returned text is what the engine side read.
std::string exchange(rtc_dtls* d, OpenSsl& ssl, bool& done) {
    std::string got;
    double end = clockNow() + 10;
    bool sentOurs = false, sentTheirs = false;
    while (clockNow() < end) {
        ssl.read();
        double now = clockNow();
        if (!done) {
            int r = rtc_dtls_handshake(d, now);
            EXPECT_GE(r, 0) << "handshake error " << r << "; openssl said: " << ssl.output;
            if (r < 0) return got;
            done = r == 1;
        } else {
            if (!sentOurs) {
                const std::string m = "engine says hello\n";
                EXPECT_EQ(rtc_dtls_write(d, reinterpret_cast<const uint8_t*>(m.data()), m.size(), now), 0);
                sentOurs = true;
            }
            if (!sentTheirs) {
                ssl.write("openssl says hello\n");
                sentTheirs = true;
            }
            uint8_t b[1200];
            uint16_t epoch = 0;
            uint64_t seq = 0;
            int n = rtc_dtls_read(d, b, sizeof b, now, &epoch, &seq);
            if (n > 0) {
                EXPECT_EQ(epoch, 1);
                got.append(reinterpret_cast<char*>(b), size_t(n));
            }
            if (got.find("openssl says hello") != std::string::npos &&
                ssl.output.find("engine says hello") != std::string::npos)
                return got;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return got;
}

TEST(RtcDtls, ViewerSideAgainstOpensslServer) {
    Udp udp;
    // A free port for the server: bind one, note it, let it go.
    uint16_t port;
    {
        Udp probe;
        port = probe.port();
    }
    OpenSsl server({"openssl", "s_server", "-dtls1_2", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert",
                    "-psk", kPskHex, "-psk_identity", kIdentity, "-cipher", "PSK-AES128-GCM-SHA256", "-quiet"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    udp.peer.sin_family = AF_INET;
    udp.peer.sin_port = htons(port);
    udp.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    udp.havePeer = true;
    auto key = psk();
    rtc_dtls_params p{};
    p.psk = key.data();
    p.identity = reinterpret_cast<const uint8_t*>(kIdentity);
    p.identity_length = strlen(kIdentity);
    p.send = Udp::send;
    p.receive = Udp::receive;
    p.io_user = &udp;
    rtc_dtls* d = rtc_dtls_create(&p, nullptr);
    ASSERT_NE(d, nullptr);
    bool done = false;
    std::string got = exchange(d, server, done);
    EXPECT_TRUE(done);
    EXPECT_STREQ(rtc_dtls_suite(d), "TLS-PSK-WITH-AES-128-GCM-SHA256");
    EXPECT_NE(got.find("openssl says hello"), std::string::npos);
    EXPECT_NE(server.output.find("engine says hello"), std::string::npos) << server.output;
    rtc_dtls_free(d);
}

struct IdentityCheck {
    std::string expected;
    int calls = 0;
    static int check(void* u, const uint8_t* id, size_t n, uint8_t out[32]) {
        auto* self = static_cast<IdentityCheck*>(u);
        self->calls++;
        if (std::string(reinterpret_cast<const char*>(id), n) != self->expected) return -1;
        auto key = psk();
        memcpy(out, key.data(), 32);
        return 0;
    }
};

rtc_dtls* hostSide(Udp& udp, IdentityCheck& check) {
    rtc_dtls_params p{};
    p.server = 1;
    p.check_identity = IdentityCheck::check;
    p.check_user = &check;
    p.transport_id = reinterpret_cast<const uint8_t*>("peer");
    p.transport_id_length = 4;
    p.send = Udp::send;
    p.receive = Udp::receive;
    p.io_user = &udp;
    return rtc_dtls_create(&p, nullptr);
}

TEST(RtcDtls, HostSideWithCookiesAgainstOpensslClient) {
    Udp udp;
    IdentityCheck check{kIdentity};
    rtc_dtls* d = hostSide(udp, check);
    ASSERT_NE(d, nullptr);
    OpenSsl client({"openssl", "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(udp.port()), "-psk",
                    kPskHex, "-psk_identity", kIdentity, "-cipher", "PSK-AES256-GCM-SHA384", "-quiet"});
    bool done = false;
    std::string got = exchange(d, client, done);
    EXPECT_TRUE(done);
    EXPECT_EQ(check.calls, 1);
    EXPECT_STREQ(rtc_dtls_suite(d), "TLS-PSK-WITH-AES-256-GCM-SHA384");
    EXPECT_NE(got.find("openssl says hello"), std::string::npos);
    EXPECT_NE(client.output.find("engine says hello"), std::string::npos) << client.output;
    rtc_dtls_free(d);
}

// Two records in one datagram, as the session sends a data packet with the acknowledgement beside it:
// a DTLS stack of another make reads both.
TEST(RtcDtls, OpensslReadsTwoRecordsSharingOneDatagram) {
    Udp udp;
    uint16_t port;
    {
        Udp probe;
        port = probe.port();
    }
    OpenSsl server({"openssl", "s_server", "-dtls1_2", "-accept", "127.0.0.1:" + std::to_string(port), "-nocert",
                    "-psk", kPskHex, "-psk_identity", kIdentity, "-cipher", "PSK-AES256-GCM-SHA384", "-quiet"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    udp.peer.sin_family = AF_INET;
    udp.peer.sin_port = htons(port);
    udp.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    udp.havePeer = true;
    auto key = psk();
    rtc_dtls_params p{};
    p.psk = key.data();
    p.identity = reinterpret_cast<const uint8_t*>(kIdentity);
    p.identity_length = strlen(kIdentity);
    p.send = Udp::send;
    p.receive = Udp::receive;
    p.io_user = &udp;
    rtc_dtls* d = rtc_dtls_create(&p, nullptr);
    ASSERT_NE(d, nullptr);
    bool done = false;
    exchange(d, server, done);
    ASSERT_TRUE(done);
    EXPECT_EQ(rtc_dtls_expansion(d), 37u);  // 13-byte header, 8-byte explicit nonce, 16-byte tag
    udp.holding = true;
    const std::string first = "first record\n", second = "second record\n";
    double now = clockNow();
    EXPECT_EQ(rtc_dtls_write(d, reinterpret_cast<const uint8_t*>(first.data()), first.size(), now), 0);
    EXPECT_EQ(rtc_dtls_write(d, reinterpret_cast<const uint8_t*>(second.data()), second.size(), now), 0);
    EXPECT_EQ(udp.held.size(), first.size() + second.size() + 2 * 37);
    udp.flush();
    double end = clockNow() + 5;
    while (server.output.find("second record") == std::string::npos && clockNow() < end) {
        server.read();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_NE(server.output.find("first record\nsecond record"), std::string::npos) << server.output;
    rtc_dtls_free(d);
}

// Datagrams between two connections in memory, one queue each way.
struct MemoryLink {
    std::vector<std::vector<uint8_t>> queue[2];
    bool holding = false;
    std::vector<uint8_t> held;
    struct End {
        MemoryLink* link;
        int side;
    } ends[2] = {{this, 0}, {this, 1}};
    static void send(void* u, const uint8_t* b, size_t n) {
        auto* e = static_cast<End*>(u);
        if (e->link->holding) e->link->held.insert(e->link->held.end(), b, b + n);
        else e->link->queue[1 - e->side].emplace_back(b, b + n);
    }
    static size_t receive(void* u, uint8_t* b, size_t cap) {
        auto* e = static_cast<End*>(u);
        auto& q = e->link->queue[e->side];
        if (q.empty()) return 0;
        size_t n = std::min(cap, q.front().size());
        memcpy(b, q.front().data(), n);
        q.erase(q.begin());
        return n;
    }
};

TEST(RtcDtls, ReadsEachRecordOfADatagramWithItsOwnSequenceNumber) {
    MemoryLink link;
    IdentityCheck check{kIdentity};
    auto key = psk();
    rtc_dtls_params hp{};
    hp.server = 1;
    hp.check_identity = IdentityCheck::check;
    hp.check_user = &check;
    hp.transport_id = reinterpret_cast<const uint8_t*>("peer");
    hp.transport_id_length = 4;
    hp.send = MemoryLink::send;
    hp.receive = MemoryLink::receive;
    hp.io_user = &link.ends[0];
    rtc_dtls_params vp{};
    vp.psk = key.data();
    vp.identity = reinterpret_cast<const uint8_t*>(kIdentity);
    vp.identity_length = strlen(kIdentity);
    vp.send = MemoryLink::send;
    vp.receive = MemoryLink::receive;
    vp.io_user = &link.ends[1];
    rtc_dtls* host = rtc_dtls_create(&hp, nullptr);
    rtc_dtls* viewer = rtc_dtls_create(&vp, nullptr);
    ASSERT_TRUE(host && viewer);
    int h = 0, v = 0;
    for (int i = 0; i < 50 && (h != 1 || v != 1); i++) {
        if (v != 1) v = rtc_dtls_handshake(viewer, 0);
        if (h != 1) h = rtc_dtls_handshake(host, 0);
        ASSERT_GE(h, 0);
        ASSERT_GE(v, 0);
    }
    ASSERT_EQ(h, 1);
    ASSERT_EQ(v, 1);
    link.queue[0].clear();  // the handshake's last flight, seen already
    link.holding = true;
    const uint8_t ack[12] = {10}, data[20] = {9, 1};
    ASSERT_EQ(rtc_dtls_write(viewer, ack, sizeof ack, 0), 0);
    ASSERT_EQ(rtc_dtls_write(viewer, data, sizeof data, 0), 0);
    link.holding = false;
    link.queue[0].push_back(std::exchange(link.held, {}));
    uint8_t b[1200];
    uint16_t epoch = 0;
    uint64_t first = 0, second = 0;
    EXPECT_FALSE(rtc_dtls_pending(host));
    ASSERT_EQ(rtc_dtls_read(host, b, sizeof b, 0, &epoch, &first), 12);
    EXPECT_EQ(b[0], 10);
    EXPECT_TRUE(rtc_dtls_pending(host));  // the second record waits in the same datagram
    ASSERT_EQ(rtc_dtls_read(host, b, sizeof b, 0, &epoch, &second), 20);
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(rtc_dtls_pending(host));
    EXPECT_EQ(rtc_dtls_read(host, b, sizeof b, 0, &epoch, &second), 0);
    rtc_dtls_free(host);
    rtc_dtls_free(viewer);
}

TEST(RtcDtls, HostRefusesAnIdentityItsCheckDoesNotKnow) {
    Udp udp;
    IdentityCheck check{"someone-else"};
    rtc_dtls* d = hostSide(udp, check);
    ASSERT_NE(d, nullptr);
    OpenSsl client({"openssl", "s_client", "-dtls1_2", "-connect", "127.0.0.1:" + std::to_string(udp.port()), "-psk",
                    kPskHex, "-psk_identity", kIdentity, "-quiet"});
    int result = 0;
    double end = clockNow() + 10;
    while (result == 0 && clockNow() < end) {
        result = rtc_dtls_handshake(d, clockNow());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_LT(result, 0);
    EXPECT_EQ(check.calls, 1);
    rtc_dtls_free(d);
}

TEST(RtcDtls, RefusesMissingKeyMaterial) {
    rtc_dtls_params p{};
    p.send = Udp::send;
    p.receive = Udp::receive;
    EXPECT_EQ(rtc_dtls_create(&p, nullptr), nullptr);  // client without a PSK
    p.server = 1;
    p.check_identity = IdentityCheck::check;
    EXPECT_EQ(rtc_dtls_create(&p, nullptr), nullptr);  // server without a transport id
}

TEST(RtcReplayWindow, AcceptsEachRecordOnceWithinTheWindowAndEpoch) {
    rtc_replay_window w{};
    struct Case {
        uint16_t epoch;
        uint64_t seq;
        int accepted;
    } cases[] = {
        {1, 10, 1},   {1, 10, 0},        // a repeat
        {1, 9, 1},    {1, 12, 1},   {1, 11, 1}, {1, 11, 0},
        {1, 4107, 1},                    // highest 4107: 12 is 4095 below, 11 is 4096 below
        {1, 12, 0},   {1, 11, 0},   {1, 4106, 1},
        {1, 100000, 1}, {1, 99999, 1},   // a jump clears the map
        {0, 100001, 0},                  // older epoch
        {2, 0, 1},    {2, 0, 0},    {1, 100002, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtc_replay_accept(&w, c.epoch, c.seq), c.accepted) << c.epoch << "/" << c.seq;
}

}  // namespace
