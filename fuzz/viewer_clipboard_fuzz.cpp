// The host's "clipboard" and "clipfiles" messages as the viewer takes them, one after another on one
// viewer. Input: JSON texts split at 0xFF, each tried as both kinds.
// Properties: nothing throws; an offer names only files whose local name is a plain last component;
// a refused list changes neither the clipboard nor the offer; a JSON text is also read as a pasted
// item's index.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fuzz/fuzz_input.h"
#include "fuzz/viewer_fuzz.h"
#include "viewer/remote_clip_files.h"

using namespace kn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    fuzz::Viewer v;
    v.viewer->setPhase({ViewerController::Phase::Kind::connected});
    // A paste waits on the manual clock: each slice moves it on.
    auto pump = std::exchange(RemoteClipFiles::pumpEvents(), [&v](dispatch::Duration slice) { v.clock.advance(slice); });
    auto& board = *v.fx.board;
    while (!in.empty()) {
        auto json = parsePeerJson(in.field());
        if (json.is_discarded()) continue;
        auto before = board.changeCount();
        auto offerBefore = v.viewer->clip.remoteClip;
        bool readable = ViewerController::readClipFiles(json).has_value();
        v.viewer->takeRemoteClipFiles(json);
        if (!readable && (board.changeCount() != before || v.viewer->clip.remoteClip != offerBefore))
            fuzz::fail("a refused file list changed the clipboard");
        if (auto& offer = v.viewer->clip.remoteClip)
            for (auto& path : offer->paths) {
                auto name = RemoteClipFiles::localName(path);
                if (!name || name->find('/') != std::string::npos || *name == "..")
                    fuzz::fail("an offered file without a plain local name");
            }
        v.viewer->takeRemoteClipboard(json);
        // The item index as a pasting program's request carries it.
        if (json.is_string()) {
            const auto& text = json.get_ref<const std::string&>();
            auto index = RemoteClipFiles::readIndex(text);
            if (index && (text.empty() || text.size() > 21)) fuzz::fail("an index read from an impossible text");
            board.pastePromised({text});
        }
        board.pastePromised();
        v.settle();
    }
    RemoteClipFiles::current().reset();
    RemoteClipFiles::pumpEvents() = std::move(pump);
    return 0;
}
