#pragma once
// Just enough netlink to ask the kernel questions and read its answers: messages, attributes
// (route netlink's rtattr and generic netlink's nlattr share one layout) and a socket that sends a
// request and collects the replies. Internal to this folder.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kn::netwatch::netlink {

using Bytes = std::span<const std::uint8_t>;

struct Attribute {
    std::uint16_t type = 0;  // without the nested and byte-order flags
    Bytes data;
};

// The attributes of a buffer. Reading stops at the first one whose length does not fit, so a
// malformed tail is ignored rather than read past.
class Attributes {
public:
    Attributes() = default;
    explicit Attributes(Bytes buffer);

    const std::vector<Attribute>& all() const { return list_; }
    const Attribute* find(std::uint16_t type) const;  // the first of the type
    bool has(std::uint16_t type) const { return find(type) != nullptr; }
    // Values of exactly their size (a string up to its first NUL); nullopt when missing or of another size.
    std::optional<std::uint8_t> u8(std::uint16_t type) const;
    std::optional<std::uint16_t> u16(std::uint16_t type) const;
    std::optional<std::uint32_t> u32(std::uint16_t type) const;
    std::optional<std::string> string(std::uint16_t type) const;
    Attributes nested(std::uint16_t type) const;  // empty when missing

private:
    std::vector<Attribute> list_;
};

struct Message {
    std::uint16_t type = 0;
    std::uint16_t flags = 0;
    std::uint32_t sequence = 0;
    Bytes payload;  // after the nlmsghdr
};

// The messages of one datagram; stops at the first whose length does not fit.
std::vector<Message> messages(Bytes datagram);

// Copies a fixed header (ifinfomsg, genlmsghdr ...) from the front of a payload; nullopt when shorter.
template <class T>
std::optional<T> fixedHeader(Bytes payload);

// Builds one request message.
class Request {
public:
    Request(std::uint16_t type, std::uint16_t flags);
    void append(const void* data, std::size_t size);  // a fixed header, padded to 4 bytes
    void attribute(std::uint16_t type, const void* data, std::size_t size);
    void attributeU32(std::uint16_t type, std::uint32_t value) { attribute(type, &value, sizeof value); }
    void attributeString(std::uint16_t type, const std::string& value) {
        attribute(type, value.c_str(), value.size() + 1);
    }
    // Sets the length and sequence number and hands out the bytes.
    std::vector<std::uint8_t> finish(std::uint32_t sequence);

private:
    std::vector<std::uint8_t> bytes_;
};

struct Reply {
    std::uint16_t type = 0;
    std::vector<std::uint8_t> payload;
};

class Socket {
public:
    // A socket of the netlink protocol, joined to the multicast groups (RTMGRP_* bits); nullopt when
    // the kernel or the sandbox offers none.
    static std::optional<Socket> open(int protocol, std::uint32_t groups = 0);
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket();

    int fd() const { return fd_; }

    // Sends the request and returns the replies: every message of a dump up to its end, or the one
    // answer of a plain request. nullopt when sending fails, the kernel answers with an error, the
    // dump was interrupted by a change, or nothing comes within a few seconds. Only the kernel's
    // messages are read; anything another process sends to this socket is dropped.
    std::optional<std::vector<Reply>> transact(Request request);

private:
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

}  // namespace kn::netwatch::netlink

#include <cstring>

template <class T>
std::optional<T> kn::netwatch::netlink::fixedHeader(Bytes payload) {
    if (payload.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, payload.data(), sizeof(T));
    return value;
}
