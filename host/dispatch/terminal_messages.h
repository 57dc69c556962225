#pragma once
// The technician's terminal messages: opening, resuming and joining shells, their input, size,
// acknowledgements, directory and history, and closing them. The shells themselves belong to the
// controller's terminal part; this side keeps which shell each session holds under which key.
// Main queue only, except the history, which is read on the dispatcher's background queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/dispatch/control_dispatcher.h"

namespace kn {

// One shell as the terminal messages use it.
class HostShell {
public:
    virtual ~HostShell() = default;
    virtual const std::string& key() const = 0;
    virtual const std::string& ownerID() const = 0;
    virtual const std::string& ownerName() const = 0;
    // The owner lets go: the shell ends and every guest is told.
    virtual void close() = 0;
    // The session watches the shell under its own key.
    virtual void addGuest(const std::string& sessionID, const std::string& key, const std::string& name, int cols,
                          int rows) = 0;
    // False when the session was no guest.
    virtual bool removeGuest(const std::string& sessionID) = 0;
    virtual bool setGuestSize(const std::string& sessionID, int cols, int rows) = 0;
    virtual void setOwnSize(int cols, int rows) = 0;
    // The smallest columns and rows among owner and guests.
    virtual void updateSize() = 0;
    struct Resumed {
        bool restarted = false;  // the output stream starts afresh
        bool lost = false;       // part of the output since the position was no longer kept
    };
    virtual Resumed resume(std::optional<std::int64_t> position) = 0;
    virtual void acknowledge(std::int64_t bytes) = 0;
    virtual void write(const crypto::Bytes& bytes) = 0;
    virtual std::string currentDirectory() = 0;
};

class TerminalMessages {
public:
    // Terminals one session holds at most; replacing one under a held key is always allowed.
    static constexpr std::size_t kMaxTerminals = 8;
    // Columns and rows a shell takes, at most (a terminal's screen is allocated from them).
    static constexpr std::int64_t kMaxCells = 1000;
    static constexpr std::size_t kHistoryItems = 2000;

    struct Parts {
        // Makes a shell owned by the session, numbered for people, with its output sent under the key.
        std::function<std::shared_ptr<HostShell>(ControlledSession&, const std::string& key, int cols, int rows,
                                                 int number)>
            openShell;
        // The shells this session's terminal list offers, in list order (those it may join or take over).
        std::function<std::vector<std::shared_ptr<HostShell>>(const ControlledSession&)> offeredShells;
        std::function<bool(const std::shared_ptr<HostShell>&)> isParked;
        // A parked shell leaves the parking; the session becomes its owner under its key.
        std::function<void(const std::shared_ptr<HostShell>&, ControlledSession&, const std::string& key)>
            takeParkedTerminal;
        std::function<void(ControlledSession&)> sendTerminalList;
        // The customer's mirror window lets the technician type (false without one).
        std::function<bool(const ControlledSession&)> typingAllowed;
        std::function<void(const ControlledSession&, bool shown)> showMirror;
        std::function<bool(const std::string& path)> writable;
        std::function<std::vector<std::string>()> shellHistory;
        std::function<void(const ControlledSession&, const std::string& text)> addToNote;
        // A shell the session holds under the key without having opened it here (handed back to a
        // technician who returned); none when there is none.
        std::function<std::shared_ptr<HostShell>(const ControlledSession&, const std::string& key)> handedBack;
        // The session's output packer of a key starts a new stream.
        std::function<void(ControlledSession&, const std::string& key)> restartPacker;
    };

    explicit TerminalMessages(Parts parts) : parts_(std::move(parts)) {}

    void openTerminal(ControlledSession& session, const ControlValues& values, const Json& message);
    void terminalAck(ControlledSession& session, const std::string& key, std::int64_t bytes);
    void sendTerminalDirectory(ControlledSession& session, const std::string& key);
    void openFullDiskAccessSetting(const std::shared_ptr<ControlledSession>& session, const std::string& key);
    void sendTerminalHistory(ControlledSession& session, const std::string& key);
    void terminalInput(ControlledSession& session, const std::string& key, const crypto::Bytes& data);
    void terminalSize(ControlledSession& session, const std::string& key, std::int64_t cols, std::int64_t rows);
    void closeTerminal(ControlledSession& session, const std::string& key);
    // Forgets the session's keys (its shells are parked or closed by the controller).
    void sessionEnded(const std::string& sessionID);

    std::shared_ptr<HostShell> held(const ControlledSession& session, const std::string& key) const;
    std::size_t heldCount(const ControlledSession& session) const;

    // The shell's number from its key: "tab7" gives 7; otherwise the count held plus one.
    static int shellNumber(const std::string& key, std::size_t held);

    void install(ControlDispatcher& dispatcher);

private:
    void letGo(ControlledSession& session, const std::shared_ptr<HostShell>& shell);
    void sendTerminalOpened(ControlledSession& session, bool resumed, const std::string& key);
    void join(ControlledSession& session, const std::string& key, const std::string& joinKey, int cols, int rows);

    Parts parts_;
    // Forgets the keys of sessions that no longer exist.
    void prune();

    // By session ID, then key, with the session they belong to. Main queue only.
    std::map<std::string, std::map<std::string, std::shared_ptr<HostShell>>> terminals_;
    std::map<std::string, std::weak_ptr<ControlledSession>> sessions_;
};

}  // namespace kn
