// What a technician sends a host session: any bytes on any of its channels, or over the own transport.
// The first byte picks the path (channel and text or binary, or the own transport's kind); the rest is
// the buffer. Every handler behind the routing is a stub that only counts.
#include <cstddef>
#include <cstdint>

#include "host/session/host_session.h"
#include "platform/dispatch/dispatch.h"

namespace {

struct CountingOwner : kn::HostSessionOwner {
    void sendSignal(const kn::SignalMessage&) override {}
    void handleControlMessage(const kn::Json& message, kn::HostSession&) override { handled += message.is_object(); }
    std::size_t handled = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kn::dispatch::ManualClock clock;
  static auto owner = std::make_shared<CountingOwner>();
  if (size == 0) return 0;
  auto session = kn::HostSession::make("fuzz-session", kn::HostSession::Mode::screen, true, owner);
  session->noticeState = (data[0] & 0x40) ? kn::HostSession::Notice::held : kn::HostSession::Notice::shown;
  session->voicePackets = [](const kn::webrtc::DataBuffer&) { return true; };
  session->screenCodec = [](const kn::webrtc::DataBuffer&) { return true; };
  static const char* labels[] = {"input", "pointer", "audio", "screen"};
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) {
    session->receiveOwn(body, data[0] & 3);
  } else {
    session->receive(labels[data[0] & 3], {body, (data[0] & 4) != 0});
  }
  clock.advance(std::chrono::milliseconds(200));  // the input queue's gap flush
  return 0;
}
