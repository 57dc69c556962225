// The viewer's "codec-store" messages: summary chunks reassembled by offset and the tile-store ids of
// ledger requests. The input is JSON lines, each one message, fed to one session in order.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/session/host_session.h"
#include "platform/dispatch/dispatch.h"

namespace {
struct Owner : kn::HostSessionOwner {
    void sendSignal(const kn::SignalMessage&) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kn::dispatch::ManualClock clock;
  static auto owner = std::make_shared<Owner>();
  auto session = kn::HostSession::make("fuzz-codec-store", kn::HostSession::Mode::screen, true, owner);
  session->remoteID = "111222333";
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    auto message = kn::Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!message.is_discarded()) session->takeTileSummary(message);
    if (session->tileSummary && session->tileSummary->bytes.size() <= 7) __builtin_trap();
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  clock.runUntilIdle();
  return 0;
}
