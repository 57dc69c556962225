#include "platform/netwatch/netlink.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace kn::netwatch::netlink {
namespace {

constexpr std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t(3); }

std::uint16_t readU16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

Attributes::Attributes(Bytes buffer) {
    std::size_t at = 0;
    while (buffer.size() - at >= 4) {
        std::size_t length = readU16(buffer.data() + at);
        std::uint16_t type = readU16(buffer.data() + at + 2) & NLA_TYPE_MASK;
        if (length < 4 || length > buffer.size() - at) break;
        list_.push_back({type, buffer.subspan(at + 4, length - 4)});
        at += align4(length);
        if (at > buffer.size()) break;
    }
}

const Attribute* Attributes::find(std::uint16_t type) const {
    for (auto& a : list_)
        if (a.type == type) return &a;
    return nullptr;
}

std::optional<std::uint8_t> Attributes::u8(std::uint16_t type) const {
    auto a = find(type);
    if (!a || a->data.size() != 1) return std::nullopt;
    return a->data[0];
}

std::optional<std::uint16_t> Attributes::u16(std::uint16_t type) const {
    auto a = find(type);
    if (!a || a->data.size() != 2) return std::nullopt;
    return readU16(a->data.data());
}

std::optional<std::uint32_t> Attributes::u32(std::uint16_t type) const {
    auto a = find(type);
    if (!a || a->data.size() != 4) return std::nullopt;
    std::uint32_t v;
    std::memcpy(&v, a->data.data(), sizeof v);
    return v;
}

std::optional<std::string> Attributes::string(std::uint16_t type) const {
    auto a = find(type);
    if (!a) return std::nullopt;
    std::string s(reinterpret_cast<const char*>(a->data.data()), a->data.size());
    if (auto nul = s.find('\0'); nul != std::string::npos) s.resize(nul);
    return s;
}

Attributes Attributes::nested(std::uint16_t type) const {
    auto a = find(type);
    return a ? Attributes(a->data) : Attributes();
}

std::vector<Message> messages(Bytes datagram) {
    std::vector<Message> out;
    std::size_t at = 0;
    while (datagram.size() - at >= sizeof(nlmsghdr)) {
        nlmsghdr h;
        std::memcpy(&h, datagram.data() + at, sizeof h);
        if (h.nlmsg_len < sizeof h || h.nlmsg_len > datagram.size() - at) break;
        out.push_back({h.nlmsg_type, h.nlmsg_flags, h.nlmsg_seq,
                       datagram.subspan(at + sizeof h, h.nlmsg_len - sizeof h)});
        at += align4(h.nlmsg_len);
        if (at > datagram.size()) break;
    }
    return out;
}

Request::Request(std::uint16_t type, std::uint16_t flags) : bytes_(sizeof(nlmsghdr)) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    std::memcpy(bytes_.data(), &h, sizeof h);
}

void Request::append(const void* data, std::size_t size) {
    auto p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    bytes_.resize(align4(bytes_.size()));
}

void Request::attribute(std::uint16_t type, const void* data, std::size_t size) {
    nlattr a{};
    a.nla_len = static_cast<std::uint16_t>(sizeof a + size);
    a.nla_type = type;
    append(&a, sizeof a);
    append(data, size);
}

std::vector<std::uint8_t> Request::finish(std::uint32_t sequence) {
    nlmsghdr h;
    std::memcpy(&h, bytes_.data(), sizeof h);
    h.nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
    h.nlmsg_seq = sequence;
    std::memcpy(bytes_.data(), &h, sizeof h);
    return std::move(bytes_);
}

std::optional<Socket> Socket::open(int protocol, std::uint32_t groups) {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0) return std::nullopt;
    Socket socket(fd);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
    // The kernel answers at once; the limit only keeps a wedged kernel from holding a thread forever.
    timeval timeout{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
}

Socket::Socket(Socket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sequence_(other.sequence_) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        sequence_ = other.sequence_;
    }
    return *this;
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::vector<Reply>> Socket::transact(Request request) {
    auto sequence = ++sequence_;
    auto bytes = request.finish(sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;

    std::vector<Reply> replies;
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
        sockaddr_nl from{};
        iovec io{buffer.data(), buffer.size()};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        ssize_t n = ::recvmsg(fd_, &msg, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (msg.msg_flags & MSG_TRUNC) return std::nullopt;
        if (from.nl_pid != 0) continue;
        for (auto& m : messages(Bytes(buffer.data(), static_cast<std::size_t>(n)))) {
            if (m.sequence != sequence) continue;  // a late answer to an earlier request
            if (m.flags & NLM_F_DUMP_INTR) return std::nullopt;
            if (m.type == NLMSG_DONE) return replies;
            if (m.type == NLMSG_ERROR) {
                auto error = fixedHeader<std::int32_t>(m.payload);
                if (!error || *error != 0) return std::nullopt;
                return replies;  // an acknowledgement
            }
            replies.push_back({m.type, std::vector<std::uint8_t>(m.payload.begin(), m.payload.end())});
            if (!(m.flags & NLM_F_MULTI)) return replies;
        }
    }
}

}  // namespace kn::netwatch::netlink
