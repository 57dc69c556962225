// JSON from peers and servers, and the facts of a remote computer read from it. The first byte picks
// the reader: the program's own JSON value, the remote-computer record, the "info" message, or the
// tests on a computer's name and version.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/foundation/json_value.h"
#include "app/foundation/remote_info.h"
#include "fuzz/fuzz_input.h"

using namespace kn;

namespace {

// Everything the windows show of a remote computer.
void show(const RemoteInfo& info) {
    (void)info.isWindows();
    (void)info.isMac();
    (void)info.hasAppVersion("1.0.0");
    (void)info.userLabel();
    (void)info.title();
    (void)info.displayName();
    (void)info.friendlyModelName();
    (void)info.processorLabel();
    (void)info.memoryLabel();
    (void)info.detailLines();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t selector = input.byte() % 4;
    auto text = input.rest();
    if (selector == 0) {
        auto value = JSONValue::parse(text);
        if (!value) return 0;
        // What was read must be written and read again to the same JSON.
        Json written = value->toJson();
        auto again = JSONValue::parse(written.dump());
        if (!again) fuzz::fail("a JSON value does not read back after writing");
        if (again->toJson() != written) fuzz::fail("a JSON value changes on its way out and back");
        return 0;
    }
    if (selector == 3) {
        (void)isGenericComputerName(text);
        RemoteInfo info;
        info.details["app_version"] = JSONValue(std::string(text));
        (void)info.hasAppVersion(text);
        return 0;
    }
    auto json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return 0;
    if (selector == 1) {
        auto info = RemoteInfo::fromJson(json);
        if (!info) return 0;
        show(*info);
        auto back = RemoteInfo::fromJson(Json::parse(info->toJson().dump()));
        if (!back) fuzz::fail("a remote computer's record does not read back after writing");
        return 0;
    }
    if (auto info = RemoteInfo::fromMessage(json)) {
        show(*info);
        (void)info->infoMessage().dump();
    }
    return 0;
}
