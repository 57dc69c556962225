// The stored watch list comes from a settings file that anyone with the user's rights may edit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/mainwindow/online_watch.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto items = kn::OnlineWatch::decode(text);
    auto again = kn::OnlineWatch::decode(kn::OnlineWatch::encode(items));
    if (again.size() != items.size()) kn::fuzz::fail("a read watch list does not read again after storing");
    for (std::size_t i = 0; i < items.size(); ++i)
        if (again[i].remoteID != items[i].remoteID || again[i].connects != items[i].connects)
            kn::fuzz::fail("a watch entry changes on the way out and back");
    return 0;
}
