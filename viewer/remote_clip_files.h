#pragma once
// One offer of the remote computer's copied files on this computer's clipboard. Nothing is copied when
// the offer is made: a program that pastes asks for the files, and only then does the session's file
// channel fetch them into a folder of their own. At most one offer is current in the process; a newer
// one from any viewer replaces it. Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

class ViewerController;

class RemoteClipFiles : public std::enable_shared_from_this<RemoteClipFiles> {
public:
    static std::shared_ptr<RemoteClipFiles> make(std::vector<std::string> paths, std::optional<std::int64_t> size,
                                                 bool keeps, std::weak_ptr<ViewerController> viewer,
                                                 std::string remoteID);

    std::vector<std::string> paths;  // on the remote computer, in clipboard order
    std::optional<std::int64_t> size;
    bool keeps = false;
    std::string remoteID;
    std::weak_ptr<ViewerController> viewer;
    dispatch::TimePoint writtenAt{};
    std::int64_t changeCount = -1;                  // the clipboard's right after writing
    std::optional<std::vector<std::string>> urls;  // local paths once fetched
    bool retired = false;
    bool fetching = false;
    std::filesystem::path dir;  // where the fetched files go

    // Clears the clipboard, offers one promised file per path and becomes the current offer.
    void write(clipboard::Clipboard& board);
    // Stops offering: forgets being current when the clipboard changed since, and cancels the fetch
    // under way unless the files already arrived. Once.
    void retire(clipboard::Clipboard& board);
    // Empties the clipboard when it still holds this offer and nothing was fetched.
    void clearIfOurs(clipboard::Clipboard& board);
    // What a pasting program gets now: the local paths, or nothing while they are on their way (the
    // first ask starts the fetch).
    std::vector<std::string> fetch();

    // Removes the offers' folders that earlier runs left in the temporary folder (`temp`; empty: the
    // system's, once per process).
    static void sweepLeftovers(const std::filesystem::path& temp = {});
    static constexpr const char* kFolderPrefix = "Kestrelon-clipboard-";

    // The offer on the clipboard now, of any viewer (main thread).
    static std::shared_ptr<RemoteClipFiles>& current();
    // The name a remote path gives a local file: its last component, for "/" and "\" separated paths;
    // none for an empty name, "." or "..", or one with NUL.
    static std::optional<std::string> localName(std::string_view remotePath);

private:
    RemoteClipFiles() = default;
};

}  // namespace kn
