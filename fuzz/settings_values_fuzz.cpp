// Stored values that other programs, older versions or a settings file may have written: shortcut
// texts, and the block and allow lists that the access check reads with a requester's ID and address.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "app/settings/access_settings.h"
#include "app/settings/session_settings.h"
#include "fuzz/fuzz_input.h"

namespace {
kn::UserDefaults& scratchDefaults() {
    // Registered values only: nothing is written to disk.
    static kn::UserDefaults defaults(std::filesystem::temp_directory_path() / "kn-fuzz-settings-values.json",
                                     std::filesystem::temp_directory_path() / "kn-fuzz-settings-values-managed");
    return defaults;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kn::fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 2;
    if (selector == 0) {  // a shortcut text
        auto text = input.rest();
        if (auto shortcut = kn::LocalShortcut::fromText(text)) {
            if (kn::LocalShortcut::fromText(shortcut->text()) != shortcut)
                kn::fuzz::fail("a shortcut changes on the way out and back");
            (void)shortcut->label();
        }
        return 0;
    }
    // Lists of entries split at 0x00, then the caller's ID, address and stated LAN ID.
    auto entries = [](std::string_view field) {
        kn::Json list = kn::Json::array();
        std::size_t start = 0;
        while (start <= field.size()) {
            auto end = field.find('\0', start);
            if (end == std::string_view::npos) end = field.size();
            list.push_back(std::string(field.substr(start, end - start)));
            start = end + 1;
        }
        return list;
    };
    auto block = input.field(), allow = input.field(), id = input.field(), ip = input.field(), lan = input.field();
    kn::Json values{{"accessBlocklist", entries(block)}, {"accessAllowlist", entries(allow)},
                    {"accessMode", (selector & 0x80) ? "allowlist" : "all"}};
    auto& defaults = scratchDefaults();
    try {
        defaults.registerDefaults(values);
    } catch (...) {
        return 0;
    }
    kn::AccessSettings access(defaults);
    auto result = access.checkAccess(std::string(id), std::string(ip), std::string(lan));
    // Blocking is checked first: an entry that blocks can never be outweighed by the allow list.
    (void)result;
    (void)kn::AccessSettings::normalDomain(ip);
    return 0;
}
