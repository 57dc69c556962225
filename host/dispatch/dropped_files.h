#pragma once
// Files and documents a technician hands to this computer through the session's file transfer: a file
// dropped on a point of the picture goes into the desktop folder when the desktop is under the point
// (else Downloads); a file dropped where this computer shows a session window of its own is handed on to
// that window; a printed document becomes a print request to the person here, whose answer goes back
// to the technician. Main queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/controller/controlled_session.h"
#include "platform/base/error.h"
#include "platform/display/display.h"
#include "platform/windowlist/window_at_point.h"

namespace kn {

// The print requests shown to the person here, one at a time.
class PrintRequests {
public:
    struct Job {
        std::filesystem::path pdf;
        std::string title, from, peerID;
        // Whether it was printed, and on which printer.
        std::function<void(bool printed, std::optional<std::string> printer)> answer;
    };
    virtual ~PrintRequests() = default;
    // Queues the job and shows the next request.
    virtual void enqueue(Job job) = 0;
};

class DroppedFiles {
public:
    struct Parts {
        std::function<std::uint32_t()> capturedDisplay;
        // The part of a display the picture shows: the zoomed part when zoomed, else its bounds.
        std::function<display::Rect(std::uint32_t display)> pictureArea;
        // The window at a point, this process's own included.
        std::function<std::optional<windowlist::WindowAtPoint>(display::Point)> windowAt;
        // Where a drop at (x, y) of the session's picture goes (the host controller's drop target); none:
        // Downloads.
        std::function<std::optional<std::filesystem::path>(const ControlledSession&, double x, double y)> dropTarget;
        std::function<std::filesystem::path()> downloadsFolder;
        // This process, whose windows at a point may be session windows.
        int ownPID = 0;
        // The session window that is that window takes the file at the point; empty: no session windows.
        std::function<bool(std::uint32_t window, const std::filesystem::path& file, display::Point)> sessionWindowTakes;
        std::shared_ptr<PrintRequests> printer;  // none: print jobs are answered as not printed
        // Adds a text to the note of the session's log entry, once.
        std::function<void(const ControlledSession&, const std::string&)> noteOnce;
    };

    explicit DroppedFiles(Parts parts) : parts_(std::move(parts)) {}

    // Where a file dropped at (x, y) of the session's display goes; none: Downloads.
    std::optional<std::filesystem::path> dropFolder(const ControlledSession& session, double x, double y) const;
    // A file received for a drop at (x, y) of the captured display: to the session window there, else
    // into Downloads under a free name. Answers where it went (empty path: to a session window).
    Result<std::filesystem::path> passDroppedFile(const std::filesystem::path& file, double x, double y);
    // A file the technician dragged out of a session window here was fetched from the session below.
    void relayFetched(const std::optional<std::filesystem::path>& file, const std::string& name,
                      const std::function<void(std::optional<std::filesystem::path>)>& done);

    void enqueuePrintJob(const std::filesystem::path& pdf, const std::string& title,
                         const std::shared_ptr<ControlledSession>& session);
    void printJobAnswered(bool printed, const std::optional<std::string>& printer,
                          const std::weak_ptr<ControlledSession>& session, const std::string& title, const std::string& from);

    // "name.ext", "name (1).ext", ...: the first name not taken in the folder.
    static std::filesystem::path freeName(const std::filesystem::path& folder, const std::string& name);

private:
    std::optional<display::Point> pointOn(std::uint32_t display, double x, double y) const;

    Parts parts_;
};

}  // namespace kn
