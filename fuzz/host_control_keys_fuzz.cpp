// The control messages' key readers on any JSON: a kind byte, then the message. A value read must be of
// its kind and within its bounds; the terminal name reader takes only 1 to 16 letters and digits.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "host/dispatch/control_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input in(data, size);
    auto kind = static_cast<kn::ControlKind>(in.byte() % (static_cast<int>(kn::ControlKind::tid) + 1));
    auto message = kn::parsePeerJson(in.rest());
    if (message.is_discarded()) return 0;
    auto read = kn::readControlKey(message, "k", kind);
    if (read.state == kn::ControlRead::State::value) {
        if (kind == kn::ControlKind::uint16) {
            auto v = std::get<std::int64_t>(read.value);
            if (v < 0 || v > 65535) kn::fuzz::fail("port out of range");
        }
        if (kind == kn::ControlKind::strings && std::get<std::vector<std::string>>(read.value).size() > kn::kMaxControlArray)
            kn::fuzz::fail("array past its cap");
    }
    if (auto tid = kn::readTerminalID(message)) {
        if (!kn::isTerminalID(*tid) || tid->size() > 16 || tid->empty()) kn::fuzz::fail("bad terminal name taken");
    }
    return 0;
}
