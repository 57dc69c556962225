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
    sweepLeftovers();
    offer->dir = std::filesystem::temp_directory_path() / (std::string(kFolderPrefix) + text::newUuidText());
    return offer;
}

void RemoteClipFiles::sweepLeftovers(const std::filesystem::path& temp) {
    static bool swept = false;
    if (swept && temp.empty()) return;
    swept = true;
    // Only folders made before this process's first offer: a copy running beside it keeps its newer ones.
    static const auto started = std::filesystem::file_time_type::clock::now();
    std::error_code error;
    const auto root = temp.empty() ? std::filesystem::temp_directory_path(error) : temp;
    if (error) return;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        std::error_code entryError;
        if (!name.starts_with(kFolderPrefix) || !it->is_directory(entryError) || it->is_symlink(entryError)) continue;
        if (std::filesystem::last_write_time(it->path(), entryError) >= started || entryError) continue;
        std::filesystem::remove_all(it->path(), entryError);
    }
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
    auto v = viewer.lock();
    if (v && v->services.files && fetching && !urls) v->services.files->cancelReceivingIn(dir);
    // The offer's folder goes with it, fetched files and parts alike: nothing else would ever remove it.
    urls.reset();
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
