#include "viewer/remote_clip_files.h"

#include "platform/text/uuid.h"
#include "viewer/viewer_controller.h"

namespace kn {

std::shared_ptr<RemoteClipFiles> RemoteClipFiles::make(std::vector<std::string> paths,
                                                       std::optional<std::int64_t> size, bool keeps,
                                                       std::weak_ptr<ViewerController> viewer,
                                                       std::string remoteID) {
    std::shared_ptr<RemoteClipFiles> offer(new RemoteClipFiles());
    offer->paths = std::move(paths);
    offer->size = size;
    offer->keeps = keeps;
    offer->viewer = std::move(viewer);
    offer->remoteID = std::move(remoteID);
    offer->dir = std::filesystem::temp_directory_path() / ("Kestrelon-clipboard-" + text::newUuidText());
    return offer;
}

std::shared_ptr<RemoteClipFiles>& RemoteClipFiles::current() {
    static std::shared_ptr<RemoteClipFiles> offer;
    return offer;
}

std::optional<std::string> RemoteClipFiles::localName(std::string_view remotePath) {
    if (remotePath.find('\0') != std::string_view::npos) return std::nullopt;
    while (!remotePath.empty() && (remotePath.back() == '/' || remotePath.back() == '\\')) remotePath.remove_suffix(1);
    auto cut = remotePath.find_last_of("/\\");
    auto name = cut == std::string_view::npos ? remotePath : remotePath.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

void RemoteClipFiles::write(clipboard::Clipboard& board) {
    std::weak_ptr<RemoteClipFiles> weak = weak_from_this();
    changeCount = board.offerFiles(paths.size(), [weak] {
        auto offer = weak.lock();
        return offer ? offer->fetch() : std::vector<std::string>{};
    });
    writtenAt = dispatch::now();
    current() = shared_from_this();
}

std::vector<std::string> RemoteClipFiles::fetch() {
    if (urls) return *urls;
    if (fetching || retired) return {};
    auto v = viewer.lock();
    if (!v || !v->services.files) return {};
    fetching = true;
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) return {};
    std::weak_ptr<RemoteClipFiles> weak = weak_from_this();
    v->services.files->fetchClipFiles(paths, dir, [weak](std::vector<std::string> local) {
        auto offer = weak.lock();
        if (!offer || offer->retired) return;
        offer->fetching = false;
        offer->urls = std::move(local);
    });
    return {};
}

void RemoteClipFiles::retire(clipboard::Clipboard& board) {
    if (retired) return;
    auto self = shared_from_this();  // current() may hold the last reference
    retired = true;
    if (current().get() == this && board.changeCount() != changeCount) current().reset();
    if (urls) return;
    auto v = viewer.lock();
    if (v && v->services.files && fetching) v->services.files->cancelReceivingIn(dir);
    // Nothing arrived for a paste: what came in part goes with the folder.
    std::error_code error;
    std::filesystem::remove_all(dir, error);
}

void RemoteClipFiles::clearIfOurs(clipboard::Clipboard& board) {
    if (board.changeCount() != changeCount || urls) return;
    auto self = shared_from_this();
    board.clear();
    if (current().get() == this) current().reset();
}

}  // namespace kn
