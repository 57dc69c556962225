// The chat's incoming files: announcements, Base64 pieces and ends in any order, with any fields.
// Input: records of a type byte (0 "chat-file", 1 "chat-chunk", 2 "chat-file-end", else another type),
// an id byte (0-2 one of three ids, else the next field as the id) and a JSON object whose members are
// added to the message.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "platform/text/uuid.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* ids[] = {"5C1D2E3F-0000-4000-8000-000000000001", "5c1d2e3f-0000-4000-8000-000000000002",
                                "5C1D2E3F-0000-4000-8000-000000000003"};
    static const char* types[] = {"chat-file", "chat-chunk", "chat-file-end"};
    fuzz::Input in(data, size);
    fuzz::Viewer v;
    while (!in.empty()) {
        auto type = in.byte();
        auto id = in.byte();
        Json message = Json::object();
        message["t"] = type < 3 ? types[type] : "chat-other";
        message["id"] = id < 3 ? std::string(ids[id]) : std::string(in.field());
        Json extra = parsePeerJson(in.field());
        if (extra.is_object())
            for (auto& [k, value] : extra.items()) message[k] = value;
        v.viewer->chatFileReceived(message);
    }
    for (auto& [id, size] : v.fx.chat->begun)
        if (!kn::text::isUuid(id)) fuzz::fail("a file begun under an id that is no UUID");
    for (auto& [id, file] : v.fx.chat->files)
        if (file.size < 0) fuzz::fail("a file of negative size reached the chat");
    return 0;
}
