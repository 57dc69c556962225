// A host's "drag-files" items as the drag out offers them: each path's promised local name.
// Input: the message's JSON text. Properties: nothing throws; a name offered is one component (no "/"),
// never "", "." or "..", and holds no control character; the drag only starts with offered files.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "platform/base/json.h"
#include "viewer/screen/drag_out.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    auto json = parsePeerJson(in.rest());
    if (json.is_discarded() || !json.is_object()) return 0;
    auto items = json.find("items");
    if (items == json.end() || !items->is_array()) return 0;
    std::vector<RemoteDragFile> files;
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        auto path = item.find("path");
        if (path == item.end() || !path->is_string()) continue;
        const auto& p = path->get_ref<const std::string&>();
        if (auto name = promisedName(p)) {
            if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos)
                fuzz::fail("a name outside the drag's folder");
            for (unsigned char c : *name)
                if (c < 0x20 || c == 0x7f) fuzz::fail("a control character in a name");
        }
        auto dir = item.find("dir");
        files.push_back({p, dir != item.end() && dir->is_boolean() && dir->get<bool>()});
    }
    DragOut drag;
    drag.moved(false, false);
    drag.answered(files);
    for (const auto& f : drag.moved(false, false).start)
        if (!promisedName(f.path)) fuzz::fail("a drag of a file without a name");
    return 0;
}
