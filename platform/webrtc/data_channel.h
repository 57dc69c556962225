#pragma once
// A WebRTC data channel. Made by PeerConnection::createDataChannel, or handed over by
// PeerConnection::onDataChannel when the peer opens one.
//
// Every callback runs on the main queue, in the order the library reported the events. Set the slots on
// the main queue; the other calls are safe from any thread. A channel that is already open when it is
// made or handed over (a connection that is up, a channel the peer opened) reports `open` once all the
// same, before its first message.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kn::webrtc {

struct DataChannelOptions {
    bool ordered = true;
    // Partial reliability: at most this many retransmissions (0 for "send once").
    std::optional<int> maxRetransmits;
    // A channel both sides make with the same id, announced by neither.
    std::optional<int> negotiatedId;
};

// A message: the bytes and whether they travel as binary (true) or as UTF-8 text (false).
struct DataBuffer {
    std::string data;
    bool binary = false;
    bool operator==(const DataBuffer&) const = default;
};

enum class DataChannelState { connecting = 0, open = 1, closing = 2, closed = 3 };

class DataChannel {
public:
    struct Impl;
    explicit DataChannel(std::unique_ptr<Impl> impl);
    ~DataChannel();
    DataChannel(const DataChannel&) = delete;
    DataChannel& operator=(const DataChannel&) = delete;

    std::string label() const;
    bool ordered() const;
    std::optional<int> maxRetransmits() const;
    bool negotiated() const;
    // The SCTP stream id, or -1 while none is assigned yet.
    int id() const;
    DataChannelState state() const;

    // Queues the message. False when the channel is not open or its send buffer is full; the library
    // closes a channel whose buffer overflows, so bulk senders watch bufferedAmount().
    bool send(const DataBuffer& buffer);
    // Bytes queued and not yet handed to the transport.
    std::uint64_t bufferedAmount() const;
    // onBufferedAmountLow fires each time the buffered amount falls from above this threshold to it or
    // below. 0 by default.
    void setBufferedAmountLowThreshold(std::uint64_t bytes);
    std::uint64_t bufferedAmountLowThreshold() const;

    void close();

    std::function<void(DataChannelState)> onStateChange;
    std::function<void(const DataBuffer&)> onMessage;
    std::function<void()> onBufferedAmountLow;

    // Takes every message on the library's own thread instead of onMessage on the main queue, so that
    // sound, screen data and probe answers never wait for the main queue. Only the viewer's channel
    // router uses it: whatever it touches must accept calls from that thread, and it must return soon.
    // Safe to set and clear from any thread; a message arrives at one slot or the other, never both.
    void setMessageHandlerOnNetworkThread(std::function<void(const DataBuffer&)> handler);


private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kn::webrtc
