#pragma once
// The host's dispatcher of a technician's control messages: it checks each message against the control
// table, reads the row's keys, sends the few answers it gives itself, and hands the values to the
// row's handler, queued on the main queue in arrival order unless the row says otherwise. Input
// messages and unknown types take the input route: stamped with the display and the session, and
// handed to the input injector on the calling thread.
//
// Off the main queue it reads only the message and the plain snapshots in ControlFacts; it writes only
// the per-session time of the last answered health request.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/controller/controlled_session.h"
#include "host/dispatch/control_keys.h"
#include "host/dispatch/control_table.h"
#include "host/permissions/permission_profile.h"
#include "platform/base/json.h"
#include "platform/dispatch/dispatch.h"

namespace kn {

// Plain copies of the session's and the controller's facts, taken where the message arrived.
struct ControlFacts {
    ControlledSession::Mode mode = ControlledSession::Mode::screen;
    bool allowControl = false;  // the session's allow-control snapshot
    bool viewOnly = false;
    SessionPermissions permissions;  // the session's permissions snapshot
    bool screenHidden = false;       // the controller's privacy mode snapshot
    bool loginWindowAgent = false;
    bool unattendedAvailable = false;

    bool canControl() const { return allowControl && !viewOnly; }
    bool canControlOutsideFiles() const { return canControl() && mode != ControlledSession::Mode::files; }
    bool mayManage() const {
        return canControlOutsideFiles() && (mode != ControlledSession::Mode::terminal || permissions.terminal);
    }
    bool passes(std::uint32_t gate) const;
};

// One handler call: the row's type, the values read, the whole message and the session it came from.
struct ControlCall {
    std::string type;
    ControlValues values;
    std::shared_ptr<const Json> message;
    std::shared_ptr<ControlledSession> session;
    ControlFacts facts;
};

class ControlDispatcher {
public:
    using Handler = std::function<void(const ControlCall&)>;

    // Handler names beyond the table's types, for the work the dispatcher queues itself.
    static constexpr std::string_view kShowPointer = "pointer";          // x, y, click: a technician without control
    static constexpr std::string_view kDragBaseline = "drag-baseline";   // "md" of a technician with control
    static constexpr std::string_view kUpdateCheck = "updates";          // after the "checking" answer

    struct Services {
        // InputInjector::enqueue and pressKey; empty: input goes nowhere.
        std::function<void(Json)> inject;
        std::function<void(std::uint16_t code, std::uint64_t flags)> pressKey;
        // Adds "display" (the display the session's input refers to) to an input message; "src" is the
        // session's ID and is always added by the dispatcher. Empty: no display key.
        std::function<std::optional<std::uint32_t>(const ControlledSession&)> inputDisplay;
        // The keyboard shortcut of a Spaces action on this computer, when one is set and on.
        std::function<std::optional<std::pair<std::uint16_t, std::uint64_t>>(std::string_view action)> spaceHotKey;
        // Writes the technician's clipboard text (with the message's further kinds) and answers the
        // clipboard's change count; none when nothing was written. Runs on the main queue.
        std::function<std::optional<std::int64_t>(const std::string& text, const Json& message)> writeClipboard;
        // The queue of slow reads (health, system details, terminal history, diagnostics); none: its own.
        std::shared_ptr<dispatch::Queue> background;
    };

    explicit ControlDispatcher(Services services);
    ControlDispatcher(const ControlDispatcher&) = delete;
    ControlDispatcher& operator=(const ControlDispatcher&) = delete;

    // Sets the handler of a type (or of one of the names above). Set handlers before messages arrive.
    void on(std::string_view type, Handler handler);

    // One message of the technician. Never throws; a malformed or refused message is dropped.
    void handleControlMessage(const Json& message, const std::shared_ptr<ControlledSession>& session,
                              const ControlFacts& facts);

    // Forgets what the dispatcher kept of an ended session.
    void sessionEnded(const std::string& sessionID);

    // The input route: stamped with the display and the session's ID, then to the injector.
    void inject(Json message, const ControlledSession& session);

    // How long two answered health requests of one session lie apart at least.
    static constexpr auto kHealthSpacing = std::chrono::seconds(2);

private:
    void take(const ControlRow& row, const Json& message, const std::shared_ptr<ControlledSession>& session,
              const ControlFacts& facts);
    bool special(const ControlRow& row, const Json& message, const std::shared_ptr<ControlledSession>& session,
                 const ControlFacts& facts, ControlValues& values);
    void run(ControlRuns runs, std::string_view name, ControlCall call);
    void defaultRoute(const Json& message, const ControlledSession& session, const ControlFacts& facts);
    bool healthDue(const std::string& sessionID);

    Services services_;
    std::map<std::string, Handler, std::less<>> handlers_;
    std::mutex healthLock_;
    std::map<std::string, dispatch::TimePoint> healthAskedAt_;
};

// The log line of a tunnel request that was not taken.
std::string tunnelRefusalLine(const Json& message, const ControlFacts& facts);

}  // namespace kn
