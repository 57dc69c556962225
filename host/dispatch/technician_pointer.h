#pragma once
// The pointer of a technician who may only watch: their mouse does not move the customer's pointer, so a
// labelled pointer of their own shows where they point, with a mark for a click. Also the drag question
// of a technician who drags files out of the picture. Main queue.

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"
#include "platform/display/display.h"

namespace kn {

// The technician's side has types of these names of its own; both sides are in one program, so this
// side's live in a namespace of their own.
namespace hostside {

// One labelled pointer per session on this computer's screen.
class PointerOverlay {
public:
    virtual ~PointerOverlay() = default;
    // Places the session's pointer at a point in global coordinates, showing it (made on first use).
    virtual void move(const std::string& sessionID, const std::string& label, display::Point point) = 0;
    // Shows a click where the session's pointer stands.
    virtual void click(const std::string& sessionID) = 0;
    // Hides the session's pointer, when it has one.
    virtual void hide(const std::string& sessionID) = 0;
    // Forgets the session's pointer.
    virtual void remove(const std::string& sessionID) = 0;
};

}  // namespace hostside

// A file a drag on this computer carries.
struct DraggedFile {
    std::string path;
    bool folder = false;
};

class TechnicianPointers {
public:
    struct Parts {
        std::shared_ptr<hostside::PointerOverlay> overlay;  // none: pointers are not shown
        // The area the picture shows: the zoomed part of the captured display, else its bounds.
        std::function<display::Rect()> pictureArea;
        // The change count of the drag selection, and the files a drag carries; empty: no drags here.
        std::function<std::int64_t()> dragChangeCount;
        std::function<std::vector<DraggedFile>()> draggedFiles;
        // The session's published control and its permission for files.
        std::function<bool(const ControlledSession&)> mayDragFiles;
        // A drag that began in a session window here that shows another computer: the first such window
        // with a pressed mouse button asks its computer ("drag-query") and hands the answer to the
        // callback; answers that window's number, none when no window holds a drag. Empty: no windows.
        std::function<std::optional<std::uint64_t>(std::function<void(std::vector<DraggedFile>)> answer)> relayDragQuestion;
    };

    explicit TechnicianPointers(Parts parts) : parts_(std::move(parts)) {}

    void install(ControlDispatcher& dispatcher);
    // The program sets its window overlay after the handlers exist.
    void setOverlay(std::shared_ptr<hostside::PointerOverlay> overlay) { parts_.overlay = std::move(overlay); }
    // And the session windows' side of a relayed drag question, which lives with the windows.
    void setRelayDragQuestion(decltype(Parts::relayDragQuestion) ask) { parts_.relayDragQuestion = std::move(ask); }

    // The pointer position of a move (x, y as fractions of the picture) in global coordinates.
    static display::Point pointIn(const display::Rect& area, double x, double y);

    // The handlers, for callers without a dispatcher.
    void show(const ControlledSession& session, double x, double y, bool click);
    void leave(const ControlledSession& session);
    void noteDragStart();
    Json dragFiles(const ControlledSession& session) const;
    void sessionEnded(const std::string& sessionID);

    std::int64_t dragBaseline() const { return dragBaseline_; }

    // At most this many files are named in one answer.
    static constexpr std::size_t kMaxDraggedFiles = 50;
    // How long a relayed drag question waits for the other computer.
    static constexpr auto kRelayWait = std::chrono::seconds(2);
    static constexpr std::string_view kRelayPrefix = "kestrelon-relay:";

    // Answers the session's drag question: this computer's files, else the question relayed once.
    void answerDragQuestion(const std::shared_ptr<ControlledSession>& session);

private:
    Parts parts_;
    std::int64_t dragBaseline_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kn
