// Data channels: the library reports on its signalling thread; the caller hears on the main queue.

#include <fmt/format.h>

#include <algorithm>

#include "platform/log/trace.h"
#include "platform/webrtc/internal.h"

namespace kn::webrtc {

std::shared_ptr<DataChannel> wrapDataChannel(rtc::scoped_refptr<::webrtc::DataChannelInterface> channel,
                                             const std::function<void(const std::shared_ptr<DataChannel>&)>& handOver) {
    auto impl = std::make_unique<DataChannel::Impl>(std::move(channel));
    auto* observer = impl.get();
    auto wrapped = std::make_shared<DataChannel>(std::move(impl));
    observer->self = wrapped;
    if (handOver) handOver(wrapped);
    // A channel made on a connection that is already up, or announced by the peer, is open before
    // anyone listens; its caller still hears the state once, as a browser's channel says "open". Read
    // here on the signalling thread, nothing can change it before the observer is in place, and it goes
    // out before any message that registering delivers.
    if (observer->channel->state() != ::webrtc::DataChannelInterface::kConnecting) observer->OnStateChange();
    observer->channel->RegisterObserver(observer);
    return wrapped;
}

void DataChannel::Impl::OnStateChange() {
    auto state = static_cast<DataChannelState>(channel->state());
    postTo(self, [state](DataChannel& dc) {
        if (dc.onStateChange) dc.onStateChange(state);
    });
}

void DataChannel::Impl::OnMessage(const ::webrtc::DataBuffer& buffer) {
    DataBuffer message{std::string(buffer.data.cdata<char>(), buffer.size()), buffer.binary};
    std::shared_ptr<const std::function<void(const DataBuffer&)>> handler;
    {
        std::lock_guard lock(directMutex);
        handler = direct;
    }
    if (handler) return (*handler)(message);
    postTo(self, [message = std::move(message)](DataChannel& dc) {
        if (dc.onMessage) dc.onMessage(message);
    });
}

// The library says how much just left the queue; what was queued before is that plus what is left.
void DataChannel::Impl::OnBufferedAmountChange(uint64_t sentDataSize) {
    std::uint64_t threshold = lowThreshold.load();
    std::uint64_t now = channel->buffered_amount();
    if (sentDataSize == 0 || now + sentDataSize <= threshold || now > threshold) return;
    postTo(self, [](DataChannel& dc) {
        if (dc.onBufferedAmountLow) dc.onBufferedAmountLow();
    });
}

DataChannel::DataChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DataChannel::~DataChannel() { impl_->channel->UnregisterObserver(); }

std::string DataChannel::label() const { return impl_->channel->label(); }
bool DataChannel::ordered() const { return impl_->channel->ordered(); }
std::optional<int> DataChannel::maxRetransmits() const {
    auto value = impl_->channel->maxRetransmitsOpt();
    return value ? std::optional<int>(*value) : std::nullopt;
}
bool DataChannel::negotiated() const { return impl_->channel->negotiated(); }
int DataChannel::id() const { return impl_->channel->id(); }
DataChannelState DataChannel::state() const { return static_cast<DataChannelState>(impl_->channel->state()); }

namespace {

// The trace's words for a message: its channel, size and type ("t" of a JSON text, else the first byte).
std::string traceWords(const std::string& label, const DataBuffer& buffer) {
    std::string kind;
    const std::string& d = buffer.data;
    if (!buffer.binary) {
        auto at = d.find("\"t\":\"");
        if (at != std::string::npos) {
            auto end = d.find('"', at + 5);
            kind = d.substr(at + 5, end == std::string::npos ? 0 : std::min<std::size_t>(end - at - 5, 40));
        } else {
            kind = "text";
        }
    } else {
        kind = d.empty() ? "binary" : fmt::format("binary-{:02x}", static_cast<unsigned char>(d[0]));
    }
    return fmt::format("dc-send {} {} {}", label, kind, d.size());
}

}  // namespace

bool DataChannel::send(const DataBuffer& buffer) {
    if (trace::on()) trace::write(traceWords(label(), buffer));
    return impl_->channel->Send(::webrtc::DataBuffer(rtc::CopyOnWriteBuffer(buffer.data.data(), buffer.data.size()), buffer.binary));
}

std::uint64_t DataChannel::bufferedAmount() const { return impl_->channel->buffered_amount(); }
void DataChannel::setBufferedAmountLowThreshold(std::uint64_t bytes) { impl_->lowThreshold = bytes; }
std::uint64_t DataChannel::bufferedAmountLowThreshold() const { return impl_->lowThreshold.load(); }

void DataChannel::setMessageHandlerOnNetworkThread(std::function<void(const DataBuffer&)> handler) {
    auto shared = handler ? std::make_shared<const std::function<void(const DataBuffer&)>>(std::move(handler)) : nullptr;
    std::lock_guard lock(impl_->directMutex);
    impl_->direct = std::move(shared);
}

void DataChannel::close() { impl_->channel->Close(); }

}  // namespace kn::webrtc
