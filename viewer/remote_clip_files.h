#pragma once
// One offer of the remote computer's copied files on this computer's clipboard. Nothing is copied when
// the offer is made: a program that pastes asks for the files, and only then does the session's file
// channel fetch them into a folder of their own. The paste waits for them inside the program's request,
// keeping this program's events turning 50 ms at a time; when the files would take too long, the paste
// gets nothing and the files go on the clipboard once they are here. At most one offer is current in
// the process; a newer one from any viewer replaces it. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "platform/dispatch/dispatch.h"
#include "platform/notify/notification_center.h"
#include "viewer/viewer_services.h"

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
    std::int64_t changeCount = -1;  // the clipboard's right after writing
    std::filesystem::path dir;      // where the fetched files go (made when the fetch starts)
    std::optional<dispatch::TimePoint> fetchStarted;
    // The local copies, one slot per path (none for a file that failed); none until every file answered.
    std::optional<std::vector<std::optional<std::string>>> urls;
    bool waiting = false;   // a paste waits for the files now
    bool later = false;     // the paste gave up: the files go on the clipboard when they are here
    bool renewing = false;  // a renewal is queued
    bool retired = false;
    // The fetched files were put on the clipboard as they are: their folder stays when the offer retires
    // (the next start's sweep removes it), or the clipboard would name files that are gone.
    bool handedOver = false;

    // Clears the clipboard, offers one promised file per path and becomes the current offer.
    void write(clipboard::Clipboard& board);
    // Stops offering: forgets being current when the clipboard changed since, cancels the fetch under
    // way and removes the offer's folder. Once.
    void retire(clipboard::Clipboard& board);
    // Empties the clipboard when it still holds this offer and nothing was fetched.
    void clearIfOurs(clipboard::Clipboard& board);
    // What a pasting program gets: the local paths of the items asked for (every item when `items` is
    // empty), waiting for the files first when they have not arrived.
    std::vector<std::string> provide(const std::vector<std::string>& items = {});
    // The clipboard no longer needs the offer: on the next turn of the main queue, retired when
    // something else was copied since.
    void finishedWithProvider();

    // The steps of a paste.
    void waitForFiles();
    void startFetch();
    bool shouldStopWaiting(double elapsed) const;
    void filesArrived(std::vector<std::optional<std::string>> slots);
    void lateCheck();
    void renew();
    std::vector<FileChannel::ReceivingTransfer> transfersInFolder() const;
    std::string displayName() const;

    // An item's index as its private type carries it: an optional sign, then decimal digits only; none
    // when unreadable or beyond a long.
    static std::optional<long> readIndex(std::string_view text);

    // Removes the offers' folders that earlier runs left in the temporary folder (`temp`; empty: the
    // system's, once per process).
    static void sweepLeftovers(const std::filesystem::path& temp = {});
    static constexpr const char* kFolderPrefix = "Kestrelon-clipboard-";

    // The offer on the clipboard now, of any viewer (main thread).
    static std::shared_ptr<RemoteClipFiles>& current();
    // The name a remote path gives a local file: its last component, for "/" and "\" separated paths;
    // none for an empty name, "." or "..", or one with NUL.
    static std::optional<std::string> localName(std::string_view remotePath);
    // The application began to quit: no offer waits or fetches any more.
    static bool& quitting();
    // Lets this program's events run for up to the slice while a paste waits (the platform's event loop;
    // tests step their clock).
    static std::function<void(dispatch::Duration)>& pumpEvents();

    static constexpr auto kSlice = std::chrono::milliseconds(50);
    static constexpr auto kNoticeAfter = std::chrono::milliseconds(1500);
    static constexpr auto kLateCheck = std::chrono::seconds(30);
    static constexpr auto kNoticeClears = std::chrono::seconds(8);
    static constexpr const char* kCouldNotCopy = "Could not copy the remote files.";

private:
    RemoteClipFiles() = default;
    clipboard::Clipboard* board() const;
    std::shared_ptr<ViewerController> liveViewer() const;
    void post(const std::string& title, const std::string& body) const;
    void noticeForAWhile(const std::string& text);
    void failed();
    std::optional<std::string> provideItem(long index);

    NotificationCenter::Observation quitObservation_;
};

}  // namespace kn
