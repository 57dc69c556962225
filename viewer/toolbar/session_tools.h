#pragma once
// The tools a technician uses on a computer without looking at its screen, and the process-wide count
// of the tools that use each session: a session that only serves tools (its window hidden) ends when
// its last tool closes. What a tool window shows for its session's state is decided here as well, so
// the window itself only draws it. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kn {

class ViewerController;

enum class SessionTool { tunnels, vpn, browser, health, telnet, mail };

std::string toolKey(SessionTool tool);
std::string toolTitle(SessionTool tool);
// The window's title: the computer's name, " — ", the tool's title.
std::string toolWindowTitle(const std::string& label, SessionTool tool);

class SessionTools {
public:
    static SessionTools& shared();

    void toolOpened(ViewerController& viewer, const std::string& key);
    // The last key of a session whose window is hidden ends it ("technician-ended") and closes that window.
    void toolClosed(ViewerController& viewer, const std::string& key);
    bool hasOpenTools(const ViewerController& viewer);

    // Closes the hidden session window of the viewer (set by whoever keeps session windows).
    std::function<void(ViewerController&)> closeSessionWindow;

private:
    struct Entry {
        std::weak_ptr<const ViewerController> viewer;  // an entry of a viewer that is gone counts for nothing
        std::set<std::string> keys;
    };
    std::set<std::string>* keysOf(const ViewerController& viewer);
    std::map<const ViewerController*, Entry> open_;
};

// What a tool window shows after a change of its session.
struct ToolWindowStep {
    enum class Kind {
        nothing,
        close,        // the session is gone
        progress,     // a spinner and the text, with Cancel
        problem,      // the text alone, with Close
        showTool,     // the panel here, or the tool's own window
    };
    Kind kind = Kind::nothing;
    std::string text;
    bool revealSessionWindow = false;  // a two-factor prompt or a password waits in the hidden window
};
ToolWindowStep toolWindowStep(const ViewerController* viewer, bool showsTool, bool isWindows, const std::string& label);
// Whether the session is connected and knows the remote permissions and facts.
bool sessionReady(const ViewerController& viewer);

// What showing the tool means for this session: a refusal or version text, or none to go ahead.
std::optional<std::string> toolRefusal(const ViewerController& viewer, SessionTool tool, bool isWindows);

}  // namespace kn
