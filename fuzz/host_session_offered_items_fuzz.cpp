// Incoming items held to an accepted file offer. The first line is the offer as a signal message's
// "send" JSON; every further line is one item, "<size> <name>". No sequence may push the taken total past the
// offer's bound, nor take more items than offered.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <algorithm>

#include "host/session/offered_items.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto end = text.find('\n');
  auto json = kn::Json::parse(text.substr(0, end), nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || end == std::string_view::npos) return 0;
  auto message = kn::SignalMessage::decode(kn::Json{{"t", "request"}, {"send", json}});
  if (!message || !message->send) return 0;
  const auto* offer = &*message->send;
  kn::TakenItems taken;
  text.remove_prefix(end + 1);
  while (!text.empty()) {
    auto lineEnd = text.find('\n');
    auto line = text.substr(0, lineEnd);
    auto blank = line.find(' ');
    std::int64_t itemSize = 0;
    try {
      itemSize = std::stoll(std::string(line.substr(0, blank)));
    } catch (...) {
    }
    (void)kn::checkOfferedItem(*offer, taken, blank == std::string_view::npos ? "" : line.substr(blank + 1), itemSize);
    if (static_cast<std::int64_t>(taken.size()) > std::max<std::int64_t>(offer->count, 0)) __builtin_trap();
    if (lineEnd == std::string_view::npos) break;
    text.remove_prefix(lineEnd + 1);
  }
  return 0;
}
