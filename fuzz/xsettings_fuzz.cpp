// The desktop's XSETTINGS property is bytes that another X client wrote.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/input/x11_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)kn::input::xsettingsInteger(bytes, "Net/DoubleClickTime");
    return 0;
}
