#pragma once
// Dragging remote files out of the session view: when a left drag leaves the view, the remote computer
// is asked which files it drags ("drag-query"); with files, the next move outside starts a local drag of
// them and the remote computer's own drag is cancelled ("drag-cancel"). Plain rules; the view runs the
// drag and the messages.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kn {

struct RemoteDragFile {
    std::string path;
    bool isDirectory = false;
};

// The local name a remote file is offered under: its path's last component; none for "", "." and ".."
// or one that holds a control character, so a host's path can never name a place outside the drag's
// own folder.
std::optional<std::string> promisedName(const std::string& remotePath);

class DragOut {
public:
    enum class State { idle, asking, none, ready, dragging };
    struct Step {
        bool ask = false;                    // send "drag-query" (and wait for the answer)
        std::vector<RemoteDragFile> start;   // start the local drag of these, send "drag-cancel"
    };
    // A left-drag move, inside the view or not. Nothing while the remote computer refuses files.
    Step moved(bool inside, bool filesRefused);
    // The host's answer: the files it drags (those whose names can be offered), while asking.
    void answered(const std::vector<RemoteDragFile>& files);
    // A new press or release, or the end of the local drag.
    void reset() { state_ = State::idle, files_.clear(); }
    State state() const { return state_; }

private:
    State state_ = State::idle;
    std::vector<RemoteDragFile> files_;
};

}  // namespace kn
